// Stored and bzip2 member bodies.
#include "archive/body.h"

#include "archive/prefetch.h"
#include "platform/runtime.h"
#include "platform/win32.h"
#include "support/flushgroup.h"

#include <bzlib.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>

#include <atomic>

namespace {

int Fail(int* error, int code) {
    *error = code;
    return 0;
}

size_t Emit(FILE* out, const char* data, size_t size) {
    return out ? fwrite(data, 1, size, out) : size;
}

// The restored file must survive a power loss once the removal commits:
// its data reaches the disk before the close, or with its volume's before
// the commit (flushgroup.h). A failure there lost bytes.
int CloseOutput(FILE* out) {
    return out ? FlushGroupClose(out) : 1;
}

// Stored bodies are copied in pieces this large, straight from the
// archive's stream to the file: a member of up to a megabyte takes one read
// and one write.
constexpr size_t kStoredPiece = 1 << 20;

// One per thread, kept for the thread's life. A plain pointer, not an
// object with a destructor: a thread_local that needs one makes the Windows
// runtime import GetModuleHandleExW, which Windows 2000 and 98 lack, and the
// program would not start there. Null when it cannot be allocated.
char* StoredBuffer() {
    thread_local char* buffer = nullptr;
    if (!buffer) buffer = static_cast<char*>(malloc(kStoredPiece));
    return buffer;
}

// Members stored one after the other need no seek: the stream is there.
int SeekToBody(ArchiveHandle* handle, const ArchiveEntry* entry) {
    if (entry->dataOffset < 0 || (int64_t)entry->dataOffset > (int64_t)LONG_MAX) return 0;
    if (ftell(handle->file) == (long)entry->dataOffset) return 1;
    return fseek(handle->file, (long)entry->dataOffset, SEEK_SET) == 0;
}

// Copies `length` bytes. A body that ends before its length is a short read
// (68): the member would otherwise be reported whole while it is cut.
int CopyStored(FILE* in, FILE* out, int32_t length, int* error) {
    char* buffer = StoredBuffer();
    if (!buffer) return Fail(error, ArchiveErrorDecoder);
    // The pieces are large already: the stream's own buffer would only copy
    // them once more and split their writes.
    if (out) setvbuf(out, nullptr, _IONBF, 0);
    int32_t remaining = length;
    while (remaining > 0) {
        size_t want = (size_t)remaining < kStoredPiece ? (size_t)remaining : kStoredPiece;
        size_t got = fread(buffer, 1, want, in);
        if (got == 0) return Fail(error, ArchiveErrorRead);
        if (Emit(out, buffer, got) != got) return Fail(error, ArchiveErrorWrite);
        remaining -= (int32_t)got;
    }
    return 1;
}

int WriteStored(ArchiveHandle* handle, const ArchiveEntry* entry, FILE* out, int* error) {
    if (!SeekToBody(handle, entry)) return Fail(error, ArchiveErrorSeek);
    return CopyStored(handle->file, out, entry->length, error);
}

// A bzip2 body must decode to the length its entry declares. Decoding stops
// one byte past it, and nothing past it reaches the output: a few hundred
// bytes of stream can decode to gigabytes, and a full disk would be the
// first sign of it.
int WriteCompressed(ArchiveHandle* handle, const ArchiveEntry* entry, FILE* out, char* buffer,
                    int* error) {
    if (!SeekToBody(handle, entry)) return Fail(error, ArchiveErrorSeek);
    int status = BZ_OK;
    BZFILE* stream =
        BZ2_bzReadOpen(&status, handle->file, 0 /*verbosity*/, ArchiveDecoderSmall(), nullptr, 0);
    if (status != BZ_OK || !stream) {
        if (stream) BZ2_bzReadClose(&status, stream);
        return Fail(error, ArchiveErrorDecoder);
    }
    const int64_t declared = entry->length;
    int64_t total = 0;
    int written = 1;
    int got;
    do {
        int64_t room = declared + 1 - total;
        got = BZ2_bzRead(&status, stream, buffer,
                         room < ArchiveChunkSize ? (int)room : ArchiveChunkSize);
        if (status != BZ_OK && status != BZ_STREAM_END) break;
        size_t keep = got > 0 ? (size_t)(total + got > declared ? declared - total : got) : 0;
        if (keep > 0 && Emit(out, buffer, keep) != keep) {
            written = 0;
            break;
        }
        if (got > 0) total += got;
    } while (got > 0 && status == BZ_OK && total <= declared);
    int ended = written && status == BZ_STREAM_END && total == declared;
    int closeStatus;
    BZ2_bzReadClose(&closeStatus, stream);
    if (ended) return 1;
    // A full disk is no damaged archive: the backup itself is sound.
    return Fail(error, written ? ArchiveErrorBad : ArchiveErrorWrite);
}

} // namespace

int ArchiveDecoderSmallFor(uint32_t version, uint64_t physical, int streams) {
    constexpr uint64_t kSmallMachine = uint64_t(1) << 30;
    constexpr uint64_t kNormalStream = 3700u << 10;
    if (version & 0x80000000u) return 1;
    if (physical < kSmallMachine) return 1;
    return (uint64_t)(streams < 1 ? 1 : streams) * kNormalStream > physical / 16;
}

int ArchiveDecoderSmall() {
    // Constant-initialised, so no guard: -1 until asked. Threads that ask
    // at once find the same answer.
    static std::atomic<int> mode{-1};
    int known = mode.load();
    if (known >= 0) return known;
    MEMORYSTATUS status;
    status.dwLength = sizeof status;
    GlobalMemoryStatus(&status);
    known = ArchiveDecoderSmallFor(GetVersion(), (uint64_t)status.dwTotalPhys,
                                   ArchivePrefetchWorkers() + 1);
    mode.store(known);
    return known;
}

int ArchiveBodyWrite(ArchiveHandle* handle, const ArchiveEntry* entry, FILE* out, int* error) {
    *error = 0;
    if (!handle || !handle->file || !entry) {
        CloseOutput(out);
        return Fail(error, ArchiveErrorArgument);
    }
    int ok;
    if (entry->length < 0) {
        ok = Fail(error, ArchiveErrorBad);
    } else if (entry->flags & ArchiveFlagStored) {
        ok = WriteStored(handle, entry, out, error);
    } else {
        char buffer[ArchiveChunkSize];
        ok = WriteCompressed(handle, entry, out, buffer, error);
    }
    if (!CloseOutput(out) && ok) ok = Fail(error, ArchiveErrorWrite);
    return ok;
}
