// The locked-target replacement. Every reboot operation and aside file made
// here is reported to the journal, so that a rollback can withdraw them.
#include "archive/replace.h"

#include "archive/archive.h"
#include "journal/journal.h"
#include "platform/win32.h"
#include "support/fileutil.h"
#include "support/pathsyntax.h"
#include "support/log.h"
#include "winsys/lockedlog.h"
#include "winsys/pending.h"

#include <errno.h>
#include <string.h>

#include <map>
#include <string>

namespace {

constexpr int kReplaceBufferSize = 1024;
constexpr int kReplaceCandidates = 10;
// A target's key: its path made absolute against the current directory.
constexpr size_t kKeySize = 2 * kReplaceBufferSize;

// The replacements this process left waiting for the reboot: the target's
// key, and the aside the reboot moves over it. One per target: a later
// extraction of the same target writes that aside again.
std::map<std::string, std::string>& Waiting() {
    static std::map<std::string, std::string> waiting;
    return waiting;
}

std::string KeyOf(const char* path) {
    char key[kKeySize];
    return PathCanonicalKey(path, key, sizeof key) ? key : "";
}

// The log sits where the member's name begins in the target: for a target
// joined from a directory, inside that directory.
int BuildLogPath(const char* target, const char* memberName, char* out) {
    size_t targetLength = strlen(target);
    size_t nameLength = strlen(memberName);
    int prefix = targetLength > nameLength ? (int)(targetLength - nameLength) : 0;
    int written = snprintf(out, kReplaceBufferSize, "%.*sInstallORV\\locked.log", prefix, target);
    return written >= 0 && written < kReplaceBufferSize;
}

int BuildCandidate(const char* target, int xCount, char* out) {
    int written = snprintf(out, kReplaceBufferSize, "%s%.*s", target, xCount, "XXXXXXXXXX");
    return written >= 0 && written < kReplaceBufferSize;
}

void AppendLockedLog(const char* logPath, const char* lines) {
    if (LockedLogAppend(logPath, lines)) return;
    // Console only: the product's log is not the place for this.
    printf("Can't append to file: %s\n", logPath);
    fflush(stdout);
}

// A target moved aside that cannot be reopened: without this it would be
// missing now and its old content deleted at the reboot. The deletion is
// withdrawn and the old file moved back, keeping the errno of the failed
// open, which chooses the error code.
void MoveBack(const char* target, const char* candidate, int scheduled) {
    int saved = errno;
    if (scheduled && !PendingWithdraw(candidate, nullptr)) {
        // Recorded already: left to a rollback to try again.
        LogWrite("Cannot withdraw the deletion of %s at the next reboot.\n", candidate);
    }
    if (RuntimeRename(candidate, target) != 0)
        LogWrite("Cannot move %s back to %s.\n", candidate, target);
    errno = saved;
}

// The target moved aside: the old content waits under the candidate name
// for deletion at the reboot, the new content goes to the target at once.
// The journal learns of the deletion before it is scheduled, so that none
// is pending it does not know of; one it cannot record is not scheduled, and
// the target is moved back.
FILE* ReplaceByRename(const char* target, const char* candidate, const char* logPath) {
    if (!JournalRememberReboot(candidate, nullptr)) {
        errno = EIO;
        MoveBack(target, candidate, 0);
        return nullptr;
    }
    // Not looked at otherwise: the new content is in place either way.
    int scheduled = PendingSchedule(candidate, nullptr);
    FILE* out = RuntimeFopen(target, "wb");
    if (!out) {
        MoveBack(target, candidate, scheduled);
        return nullptr;
    }
    char lines[2 * kReplaceBufferSize];
    snprintf(lines, sizeof lines, "Delete: %s\n", candidate);
    AppendLockedLog(logPath, lines);
    return out;
}

// Schedules the target's deletion and the candidate's move over it; 1 when
// both are pending. Half of it would delete the target at the reboot with
// nothing to replace it (the removal may still succeed: the "fixwright"
// component passes over a failed extraction, -f over a failed commit), so
// a deletion without its move is withdrawn at once. The journal learns of
// both before they are scheduled (a rollback's withdrawal of one that never
// got scheduled is no error); nothing is scheduled when it cannot.
int ScheduleBeside(const char* target, const char* candidate) {
    if (!JournalRememberReboot(target, nullptr) || !JournalRememberReboot(candidate, target)) {
        errno = EIO;
        return 0;
    }
    if (!PendingSchedule(target, nullptr)) return 0;
    if (PendingSchedule(candidate, target)) return 1;
    // Recorded already: left to a rollback to try again.
    if (!PendingWithdraw(target, nullptr))
        LogWrite("Cannot withdraw the deletion of %s at the next reboot.\n", target);
    return 0;
}

// The target stays in place: the new content waits in the candidate, which
// the reboot moves over the deleted target.
FILE* ReplaceBeside(const char* target, const char* candidate, const char* logPath, FILE* out) {
    if (!ScheduleBeside(target, candidate)) {
        // Nothing will ever move the empty aside file into place: drop it,
        // keeping the errno that chooses the error code.
        int saved = errno;
        fclose(out);
        RuntimeRemove(candidate);
        errno = saved;
        return nullptr;
    }
    std::string key = KeyOf(target);
    if (!key.empty()) Waiting()[key] = candidate;
    char lines[4 * kReplaceBufferSize];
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
    char logPath[kReplaceBufferSize];
    char candidate[kReplaceBufferSize];
    if (!BuildLogPath(target, memberName, logPath)) {
        *error = ArchiveErrorStringLength;
        return nullptr;
    }
    for (int xCount = 1; xCount <= kReplaceCandidates; ++xCount) {
        if (!BuildCandidate(target, xCount, candidate)) {
            *error = ArchiveErrorStringLength;
            return nullptr;
        }
        if (FileExists(candidate)) continue;
        if (RuntimeRename(target, candidate) == 0) {
            FILE* out = ReplaceByRename(target, candidate, logPath);
            return out ? out : ReplaceFailed(error);
        }
        // Held as new, so that a rollback deletes it, and so that writing it
        // again for a later extraction of the target takes no copy of it.
        if (!JournalRemember(candidate)) continue;
        FILE* out = RuntimeFopen(candidate, "wb");
        if (!out) continue;
        out = ReplaceBeside(target, candidate, logPath, out);
        return out ? out : ReplaceFailed(error);
    }
    return ReplaceFailed(error);
}

FILE* ArchiveReplaceAgain(const char* target, int* waiting, int* error) {
    *waiting = 0;
    // No key is made (nor the current directory read) while none waits.
    if (Waiting().empty()) return nullptr;
    auto found = Waiting().find(KeyOf(target));
    if (found == Waiting().end()) return nullptr;
    const char* aside = found->second.c_str();
    // A rollback may have withdrawn it, or a deferred deletion come after it.
    int replacing = PendingIsReplacing(aside, target);
    if (replacing == 0) {
        Waiting().erase(found);
        return nullptr;
    }
    *waiting = 1;
    // Unknown: either way of writing could leave an aside behind for good.
    if (replacing < 0) {
        *error = ArchiveErrorOpen;
        return nullptr;
    }
    // Held already when this removal made the aside; else its content is
    // an earlier removal's, which a rollback of this one puts back.
    if (!JournalRemember(aside)) {
        *error = ArchiveErrorOpen;
        return nullptr;
    }
    FILE* out = RuntimeFopen(aside, "wb");
    return out ? out : ReplaceFailed(error);
}
