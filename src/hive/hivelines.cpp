// Lines in large reads: a million-line manifest costs a few hundred reads of
// the stream, not one call per line.
#include "hive/hivelines.h"

#include "platform/win32.h"

#include <stdlib.h>
#include <string.h>

namespace {

const size_t kReadSize = 1 << 18;
const size_t kStreamBuffer = 1 << 16;

} // namespace

void HiveLinesFindNul(HiveLineReader* reader) {
    const char* at = reader->buffer + reader->start;
    const char* nul = (const char*)memchr(at, '\0', reader->end - reader->start);
    reader->nul = nul ? (size_t)(nul - reader->buffer) : reader->end;
}

// Tops the buffer up until a whole piece is there or the stream is drained.
void HiveLinesFill(HiveLineReader* reader) {
    size_t kept = reader->end - reader->start;
    memmove(reader->buffer, reader->buffer + reader->start, kept);
    reader->start = 0;
    reader->end = kept;
    while (reader->end < kHiveLinePiece && !reader->drained) {
        size_t room = reader->size - reader->end;
        size_t got = fread(reader->buffer + reader->end, 1, room, reader->stream);
        reader->end += got;
        // fread comes back short only at the end of the stream or on an error.
        if (got < room) reader->drained = 1;
    }
    HiveLinesFindNul(reader);
}

void HiveLinesBegin(HiveLineReader* reader, FILE* stream) {
    reader->stream = stream;
    reader->owned = 0;
    reader->buffer = (char*)malloc(kReadSize + kStreamBuffer);
    reader->size = kReadSize;
    if (!reader->buffer) {
        reader->buffer = reader->fallback;
        reader->size = sizeof reader->fallback;
    }
    reader->start = 0;
    reader->end = 0;
    reader->drained = 0;
    reader->nul = 0;
}

int HiveLinesOpen(HiveLineReader* reader, const char* path) {
    FILE* stream = RuntimeFopen(path, "r");
    if (!stream) return 0;
    HiveLinesBegin(reader, stream);
    reader->owned = 1;
    // The stream may come unbuffered (the simulated machine's text streams
    // do): it is given a large buffer, or each read would fetch a byte.
    if (reader->buffer != reader->fallback)
        setvbuf(stream, reader->buffer + kReadSize, _IOFBF, kStreamBuffer);
    return 1;
}

int HiveLinesFailed(const HiveLineReader* reader) {
    return ferror(reader->stream) != 0;
}

void HiveLinesEnd(HiveLineReader* reader) {
    // The stream is closed first: its buffer lies in ours.
    if (reader->owned) fclose(reader->stream);
    if (reader->buffer != reader->fallback) free(reader->buffer);
    reader->buffer = nullptr;
    reader->stream = nullptr;
}
