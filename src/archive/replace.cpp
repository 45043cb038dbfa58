// The locked-target replacement. Every reboot operation and aside file made
// here is reported to the journal, so that a rollback can withdraw them.
#include "archive/replace.h"

#include "archive/archive.h"
#include "journal/journal.h"
#include "platform/win32.h"
#include "support/fileutil.h"
#include "winsys/lockedlog.h"

#include <errno.h>
#include <string.h>

namespace {

constexpr int ReplaceBufferSize = 1024;
constexpr int ReplaceCandidates = 10;

// The log sits where the member's name begins in the target: for a target
// joined from a directory, inside that directory.
int BuildLogPath(const char* target, const char* memberName, char* out) {
    size_t targetLength = strlen(target);
    size_t nameLength = strlen(memberName);
    int prefix = targetLength > nameLength ? (int)(targetLength - nameLength) : 0;
    int written = snprintf(out, ReplaceBufferSize, "%.*sInstallORV\\locked.log", prefix, target);
    return written >= 0 && written < ReplaceBufferSize;
}

int BuildCandidate(const char* target, int xCount, char* out) {
    int written = snprintf(out, ReplaceBufferSize, "%s%.*s", target, xCount, "XXXXXXXXXX");
    return written >= 0 && written < ReplaceBufferSize;
}

void AppendLockedLog(const char* logPath, const char* lines) {
    if (LockedLogAppend(logPath, lines)) return;
    // Console only: the product's log is not the place for this.
    printf("Can't append to file: %s\n", logPath);
    fflush(stdout);
}

// The target moved aside: the old content waits under the candidate name
// for deletion at the reboot, the new content goes to the target at once.
FILE* ReplaceByRename(const char* target, const char* candidate, const char* logPath) {
    MoveFileExA(candidate, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    JournalRememberReboot(candidate, nullptr);
    FILE* out = RuntimeFopen(target, "wb");
    if (!out) return nullptr;
    char lines[2 * ReplaceBufferSize];
    snprintf(lines, sizeof lines, "Delete: %s\n", candidate);
    AppendLockedLog(logPath, lines);
    return out;
}

// The target stays in place: the new content waits in the candidate, which
// the reboot moves over the deleted target.
FILE* ReplaceBeside(const char* target, const char* candidate, const char* logPath, FILE* out) {
    int scheduled = 0;
    if (MoveFileExA(target, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
        JournalRememberReboot(target, nullptr);
        if (MoveFileExA(candidate, target, MOVEFILE_DELAY_UNTIL_REBOOT)) {
            JournalRememberReboot(candidate, target);
            scheduled = 1;
        }
    }
    if (!scheduled) {
        // Nothing will ever move the empty aside file into place: drop it,
        // keeping the errno that chooses the error code.
        int saved = errno;
        fclose(out);
        RuntimeRemove(candidate);
        errno = saved;
        return nullptr;
    }
    char lines[4 * ReplaceBufferSize];
    snprintf(lines, sizeof lines, "Delete: %s\nRename: %s to %s\n", target, candidate, target);
    AppendLockedLog(logPath, lines);
    return out;
}

FILE* ReplaceFailed(int* error) {
    *error = errno == EPERM || errno == EACCES ? ArchiveErrorAccess : ArchiveErrorOpen;
    return nullptr;
}

} // namespace

FILE* ArchiveReplaceLocked(const char* target, const char* memberName, int* error) {
    char logPath[ReplaceBufferSize];
    char candidate[ReplaceBufferSize];
    if (!BuildLogPath(target, memberName, logPath)) {
        *error = ArchiveErrorStringLength;
        return nullptr;
    }
    for (int xCount = 1; xCount <= ReplaceCandidates; ++xCount) {
        if (!BuildCandidate(target, xCount, candidate)) {
            *error = ArchiveErrorStringLength;
            return nullptr;
        }
        if (FileExists(candidate)) continue;
        if (RuntimeRename(target, candidate) == 0) {
            FILE* out = ReplaceByRename(target, candidate, logPath);
            return out ? out : ReplaceFailed(error);
        }
        FILE* out = RuntimeFopen(candidate, "wb");
        if (!out) continue;
        out = ReplaceBeside(target, candidate, logPath, out);
        return out ? out : ReplaceFailed(error);
    }
    return ReplaceFailed(error);
}
