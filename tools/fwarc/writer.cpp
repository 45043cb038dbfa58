// Writing archives: member bodies at the current position, entries on the
// created handle, and the directory written by ArchiveClose.
#include "fwarc.h"

#include "platform/win32.h"

#include <bzlib.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Streams each source file into the archive, plain or as a bzip2 stream, then records an entry
// with the offset where that body began. The two body copiers return 0 or an archive error code,
// while the functions below them return 1, or 0 after a message on standard error.
// FwarcWriteArchive drives the whole run and keeps the file only if every member and the final
// close succeed.
constexpr size_t WriterChunk = 65536;

// Bodies are addressed by signed 32-bit offsets and lengths.
int PositionFits(FILE* file, int32_t* position) {
    // ftell gives -1 on failure, so a negative value is refused along with positions above
    // 2147483647.
    long at = ftell(file);
    if (at < 0 || (long long)at > (long long)INT32_MAX) return 0;
    *position = (int32_t)at;
    return 1;
}

int CopyStored(FILE* in, FILE* archive, int64_t* length) {
    char buffer[WriterChunk];
    *length = 0;
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, in)) > 0) {
        if (fwrite(buffer, 1, got, archive) != got) return ArchiveErrorWrite;
        *length += (int64_t)got;
    }
    // fread returns 0 both at the end of the file and on an error, and only ferror tells them
    // apart.
    return ferror(in) ? ArchiveErrorRead : 0;
}

int Compress(FILE* in, FILE* archive, int64_t* length) {
    int status;
    BZFILE* stream = BZ2_bzWriteOpen(&status, archive, 9, 0, 0);
    if (status != BZ_OK) return ArchiveErrorWrite;
    char buffer[WriterChunk];
    size_t got;
    int failure = 0;
    while (!failure && (got = fread(buffer, 1, sizeof buffer, in)) > 0) {
        BZ2_bzWrite(&status, stream, buffer, (int)got);
        if (status != BZ_OK) failure = ArchiveErrorWrite;
    }
    if (!failure && ferror(in)) failure = ArchiveErrorRead;
    unsigned int inLow, inHigh, outLow, outHigh;
    // An earlier failure sets the abandon flag, which drops pending data. Otherwise the close
    // flushes the last block, so a write error may show up only in this status.
    BZ2_bzWriteClose64(&status, stream, failure ? 1 : 0, &inLow, &inHigh, &outLow, &outHigh);
    if (!failure && status != BZ_OK) failure = ArchiveErrorWrite;
    *length = (int64_t)(((uint64_t)inHigh << 32) | inLow);
    return failure;
}

} // namespace

// Returning 0 lets a caller report and fail in one return statement.
int FwarcFail(const char* subject, const char* what) {
    fprintf(stderr, "fwarc: %s: %s\n", subject, what);
    return 0;
}

int FwarcFailCode(const char* archive, int code) {
    fprintf(stderr, "fwarc: %s: error %d (%s)\n", archive, code, ArchiveErrorText(code));
    return 0;
}

int FwarcFailMember(const char* archive, int code, const char* member) {
    fprintf(stderr, "fwarc: %s: error %d (%s) in member %s\n", archive, code,
            ArchiveErrorText(code), member);
    return 0;
}

// The archive must stand where the body is to begin. On 0 part of a body may already be written,
// so the caller has to discard the archive.
int FwarcWriteMember(ArchiveHandle* archive, const char* archivePath, const FwarcMember& member) {
    if (member.name.size() >= (size_t)ArchiveStringCapacity)
        return FwarcFail(member.name.c_str(), "member name longer than 255 bytes");
    int32_t offset;
    if (!PositionFits(archive->file, &offset)) return FwarcFail(archivePath, "archive too large");
    FILE* in = RuntimeFopen(member.source.c_str(), "rb");
    if (!in) return FwarcFail(member.source.c_str(), "cannot read");
    int64_t length = 0;
    int failure = (member.flags & ArchiveFlagStored) ? CopyStored(in, archive->file, &length)
                                                     : Compress(in, archive->file, &length);
    fclose(in);
    if (failure == ArchiveErrorRead) return FwarcFail(member.source.c_str(), "cannot read");
    if (failure) return FwarcFailCode(archivePath, failure);
    int32_t end;
    // Both limits matter: a 3 GB source may compress to a small body, yet its length does not fit
    // the entry.
    if (length > INT32_MAX || !PositionFits(archive->file, &end))
        return FwarcFail(archivePath, "archive too large");
    int error;
    // The second value carries nothing this system reads: always 0.
    if (!ArchiveAppendEntry(archive, member.name.c_str(), (int32_t)length, 0, offset, member.flags,
                            &error))
        return FwarcFailCode(archivePath, error);
    return 1;
}

int FwarcWriteArchive(const char* archivePath, const std::vector<FwarcMember>& members,
                      const char* comment) {
    if (comment && strlen(comment) >= (size_t)ArchiveStringCapacity)
        return FwarcFail(archivePath, "comment longer than 255 bytes");
    int error;
    ArchiveHandle* archive = ArchiveOpen(archivePath, ArchiveModeCreate, 0, &error);
    if (!archive) return FwarcFailCode(archivePath, error);
    if (comment && *comment) {
        archive->comment = (char*)malloc(strlen(comment) + 1);
        if (archive->comment) strcpy(archive->comment, comment);
    }
    for (const FwarcMember& member : members) {
        if (FwarcWriteMember(archive, archivePath, member)) continue;
        // A half-written archive is worse than none.
        ArchiveClose(archive, 0, &error);
        RuntimeRemove(archivePath);
        return 0;
    }
    // The archive is complete only once this close succeeds, so a failed close removes the file as
    // well.
    if (!ArchiveClose(archive, 1, &error)) {
        RuntimeRemove(archivePath);
        return FwarcFailCode(archivePath, error);
    }
    return 1;
}
