// Lines in large reads: a million-line manifest costs a few hundred reads of
// the stream, not one call per line.
#include "hive/hivelines.h"

#include "platform/win32.h"

#include <stdlib.h>
#include <string.h>

namespace {

const size_t kReadSize = 1 << 18;
const size_t kStreamBuffer = 1 << 16;

// CR LF becomes LF in place; the new length. A CR that ends the bytes
// stays (its caller holds it back while more may follow).
size_t CollapseCrLf(char* data, size_t size) {
    char* in = (char*)memchr(data, '\r', size);
    if (!in) return size;
    char* end = data + size;
    char* out = in;
    while (in < end) { // `in` is at a CR
        if (in + 1 < end && in[1] == '\n')
            ++in;
        else
            *out++ = *in++;
        char* next = in < end ? (char*)memchr(in, '\r', (size_t)(end - in)) : nullptr;
        if (!next) next = end;
        memmove(out, in, (size_t)(next - in));
        out += next - in;
        in = next;
    }
    return (size_t)(out - data);
}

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
        char* at = reader->buffer + reader->end;
        size_t held = (size_t)reader->heldCr;
        if (held) *at = '\r';
        size_t room = reader->size - reader->end - held;
        size_t got = fread(at + held, 1, room, reader->stream);
        // fread comes back short only at the end of the stream or on an error.
        if (got < room) reader->drained = 1;
        size_t length = held + got;
        reader->heldCr = 0;
        if (reader->translates) {
            if (!reader->drained && length && at[length - 1] == '\r') {
                reader->heldCr = 1;
                --length;
            }
            length = CollapseCrLf(at, length);
        }
        reader->end += length;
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
    reader->translates = 0;
    reader->heldCr = 0;
    reader->nul = 0;
}

int HiveLinesOpen(HiveLineReader* reader, const char* path) {
    FILE* stream = RuntimeFopen(path, "rb");
    if (!stream) return 0;
    HiveLinesBegin(reader, stream);
    reader->owned = 1;
    reader->translates = 1;
    // The stream is given a large buffer: it may come with a small one or
    // none, and each read would then go to the system in small pieces.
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
