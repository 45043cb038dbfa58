// Reading a hive file's lines in large pieces: the hive reader's source of
// lines, not part of the module's interface.
#pragma once

#include <stddef.h>
#include <stdio.h>

// A line is handed out in pieces of at most this many characters, its line
// end included, as a read with a buffer of 1023 characters would give it.
const size_t kHiveLinePiece = 1022;

struct HiveLineReader {
    FILE* stream;
    int owned;    // the reader opened the stream and closes it
    char* buffer; // the pieces being handed out, then the stream's own buffer
    size_t size;  // room for pieces in `buffer`
    size_t start; // the first byte not yet handed out
    size_t end;   // the end of the bytes read so far
    int drained;  // the stream has ended, or failed
    // Files are read in binary (a text-mode read would end at a Ctrl-Z in a
    // value) and their CR LF line ends made LF here, as text mode would.
    int translates;
    int heldCr; // a CR ended the last read: its LF may come with the next
    // Where the first NUL at or after `start` lies in `buffer`, or `end`
    // when there is none: found once for every fill, not once per line.
    size_t nul;
    // Used when no large buffer can be had: the reading goes on, in
    // smaller reads.
    char fallback[2 * kHiveLinePiece];
};

// Opens the file for reading, every byte read and CR LF taken as LF; 0
// when it does not open.
int HiveLinesOpen(HiveLineReader* reader, const char* path);
// Reads a stream the caller owns (the standard input), leaving it open.
void HiveLinesBegin(HiveLineReader* reader, FILE* stream);
// Tops the buffer up until a whole piece is there or the stream is drained
// (for HiveLinesPeek).
void HiveLinesFill(HiveLineReader* reader);
// Finds the first NUL from `start` on (for HiveLinesTake).
void HiveLinesFindNul(HiveLineReader* reader);

// The bytes not yet handed out, in `*text` (valid until the next call):
// at least kHiveLinePiece of them unless the input ends sooner; 0 at the
// end of the input or after an error. The caller finds where its piece
// ends (the reader does not look for line ends: the caller's own scan of
// the line does) and hands it out with HiveLinesTake. Inline, as
// HiveLinesTake: a load calls both on every line.
inline size_t HiveLinesPeek(HiveLineReader* reader, char** text) {
    if (reader->end - reader->start < kHiveLinePiece && !reader->drained) HiveLinesFill(reader);
    *text = reader->buffer + reader->start;
    return reader->end - reader->start;
}
// Hands out the next `length` bytes (at most what HiveLinesPeek showed); 1
// when a NUL lies in them.
inline int HiveLinesTake(HiveLineReader* reader, size_t length) {
    reader->start += length;
    int hasNul = reader->nul < reader->start;
    // Past a NUL, the next one is looked for.
    if (hasNul) HiveLinesFindNul(reader);
    return hasNul;
}
// 1 when the stream failed rather than ended.
int HiveLinesFailed(const HiveLineReader* reader);
// Closes what HiveLinesOpen opened and releases the buffers.
void HiveLinesEnd(HiveLineReader* reader);
