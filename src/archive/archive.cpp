// Opening and closing backup archives.
#include "archive/archive.h"

#include "platform/win32.h"
#include "support/fileutil.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Frees all that a half-opened handle owns and returns null, so a caller can return its result
// directly. The handle comes zeroed from calloc, so a file or list not reached yet is null here.
// The comment needs no free: it is read after the last step that can fail.
ArchiveHandle* OpenFailed(ArchiveHandle* handle, int* error, int code) {
    if (handle->file) fclose(handle->file);
    ArchiveFreeEntries(handle->entries);
    free(handle);
    *error = code;
    return nullptr;
}

// fseek takes a long, which is 32 bits on Windows: an offset it cannot
// express is a failed seek, never a wrapped one.
int SeekTo(FILE* file, int64_t offset) {
    if (offset < 0 || offset > (int64_t)LONG_MAX) return 0;
    return fseek(file, (long)offset, SEEK_SET) == 0;
}

// The comment is optional: one that cannot be read leaves the handle without.
void ReadComment(ArchiveHandle* handle) {
    // The stream must stand just past the directory, where reading the entries leaves it. The
    // error stays local, so a bad comment never fails the open.
    char comment[ArchiveStringCapacity];
    int error;
    if (!ArchiveReadString(handle->file, comment, sizeof comment, &error)) return;
    if (!comment[0]) return;
    size_t size = strlen(comment) + 1;
    handle->comment = (char*)malloc(size);
    if (handle->comment) memcpy(handle->comment, comment, size);
}

ArchiveHandle* OpenCreated(ArchiveHandle* handle, const char* path, int* error) {
    // This mode empties an existing file. `directoryOffset` stays 0, which later tells
    // ArchiveClose that the directory is still to be written.
    handle->file = RuntimeFopen(path, "w+b");
    if (!handle->file) return OpenFailed(handle, error, ArchiveErrorOpen);
    return handle;
}

ArchiveHandle* OpenExisting(ArchiveHandle* handle, const char* path, uint32_t size, int readOnly,
                            int* error) {
    if (!readOnly) handle->file = RuntimeFopen(path, "r+b");
    // A file that cannot be opened for writing can still be read, so the open falls back to
    // reading.
    if (!handle->file) handle->file = RuntimeFopen(path, "rb");
    if (!handle->file) return OpenFailed(handle, error, ArchiveErrorOpen);

    // A size given by the caller puts the archive's end there rather than at the file's end. Below
    // 4 bytes the offset of the trailer is negative and SeekTo refuses it.
    handle->size = size > 0 ? size : (uint32_t)FileSize(path);
    if (!SeekTo(handle->file, (int64_t)handle->size - 4))
        return OpenFailed(handle, error, ArchiveErrorSeek);
    int32_t trailer;
    if (!ArchiveReadInt(handle->file, &trailer, error))
        return OpenFailed(handle, error, ArchiveErrorRead);

    // Unsigned on purpose: a trailer beyond the file wraps to a huge offset.
    uint32_t directory = handle->size - (uint32_t)trailer;
    // With size 1000, a trailer of 100 gives directory 900, which passes. A trailer of 4 gives
    // 996, the trailer itself, and 1200 wraps past four billion; both are refused.
    if (!(directory < handle->size - 4)) return OpenFailed(handle, error, ArchiveErrorBad);
    if (!SeekTo(handle->file, directory)) return OpenFailed(handle, error, ArchiveErrorBad);
    if (!ArchiveReadDirectory(handle->file, &handle->entries, &handle->tail, error))
        return OpenFailed(handle, error, ArchiveErrorBad);
    handle->directoryOffset = directory;
    ReadComment(handle);
    return handle;
}

// The directory, the comment and the trailer, at the current position.
int WriteDirectoryAndTrailer(ArchiveHandle* handle, int* error) {
    int32_t directory = ArchiveWriteDirectory(handle->file, handle->entries, error);
    if (!directory) return 0;
    int32_t comment = handle->comment ? ArchiveWriteString(handle->file, handle->comment, error)
                                      : (ArchiveWriteInt(handle->file, 0, error) ? 4 : 0);
    if (!comment) return 0;
    // The distance counts the trailer's own 4 bytes, as OpenExisting subtracts it from the full
    // size. An empty list without comment gives 4 + 4 + 4 = 12.
    if (!ArchiveWriteInt(handle->file, directory + comment + 4, error)) return 0;
    // Buffered bytes that never reach the disk are a short write too.
    if (fflush(handle->file) != 0) {
        *error = ArchiveErrorWrite;
        return 0;
    }
    return 1;
}

} // namespace

ArchiveHandle* ArchiveOpen(const char* path, int mode, uint32_t size, int* error) {
    *error = 0;
    if (!path) {
        *error = ArchiveErrorArgument;
        return nullptr;
    }
    ArchiveHandle* handle = (ArchiveHandle*)calloc(1, sizeof(ArchiveHandle));
    if (!handle) {
        *error = ArchiveErrorOpen;
        return nullptr;
    }
    if (mode & ArchiveModeCreate) return OpenCreated(handle, path, error);
    return OpenExisting(handle, path, size, (mode & ArchiveModeReadOnly) != 0, error);
}

int ArchiveClose(ArchiveHandle* handle, int write, int* error) {
    *error = 0;
    if (!handle) {
        *error = ArchiveErrorArgument;
        return 0;
    }
    if (write && handle->directoryOffset == 0 && handle->file) {
        if (!WriteDirectoryAndTrailer(handle, error)) *error = ArchiveErrorWrite;
    }
    if (handle->file && fclose(handle->file) != 0 && write && handle->directoryOffset == 0)
        *error = ArchiveErrorWrite;
    ArchiveIndexFree(handle);
    ArchiveFreeEntries(handle->entries);
    free(handle->comment);
    free(handle);
    return *error == 0;
}
