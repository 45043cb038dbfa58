// Deferred deletion: a file that cannot be deleted now is deleted at the
// next reboot, and the deferral is listed in the locked-file log.
#include "winsys/defer.h"

#include "journal/journal.h"
#include "support/log.h"
#include "support/runstate.h"
#include "winsys/lockedlog.h"
#include "winsys/pending.h"

#include "platform/win32.h"
#include "support/pathsyntax.h"

#include <stdio.h>
#include <string.h>

#include <map>
#include <string>

namespace {

const int kLogPathSize = 1024;
const int kMaxAsideSuffix = 10;

bool IsMissingError(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

int BuildLogPath(char* out) {
    const char* installDir = RunSettings.InstallDir ? RunSettings.InstallDir : "";
    int n = snprintf(out, kLogPathSize, "%s\\InstallORV\\locked.log", installDir);
    return RunSettings.InstallDir && n >= 0 && n < kLogPathSize;
}

// Moves the file to the first free name made of its path and one to ten
// "X" (a loaded library, a read-only file can be renamed though not
// deleted). Returns 1 with the aside's path in `aside`, or 0 when it cannot
// be moved (also when the journal cannot record it). The journal learns of the aside's deletion
// before the move: a removal that dies in between leaves an aside its recovery can put back.
int MoveAside(const char* path, char* aside) {
    int n = snprintf(aside, kLogPathSize, "%s", path);
    if (n < 0 || n + kMaxAsideSuffix >= kLogPathSize) return 0;
    for (int i = 0; i < kMaxAsideSuffix; ++i) {
        strcat(aside, "X");
        if (GetFileAttributesA(aside) != INVALID_FILE_ATTRIBUTES) continue;
        if (!JournalRememberReboot(aside, nullptr)) return 0;
        if (MoveFileExA(path, aside, 0)) return 1;
        DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) return 0;
    }
    return 0;
}

int Schedule(const char* path) {
    if (PendingSchedule(path, nullptr)) return 1;
    LogWrite("Unable to update Windows Registry: %lu\n", (unsigned long)GetLastError());
    return 0;
}

// Only the file that is really scheduled is listed: the aside when the file
// could be moved out of the way, else the file itself. The journal learns of
// the file's own deletion before it is scheduled: a removal that dies in
// between leaves nothing pending its recovery does not know of (withdrawing
// a deletion never scheduled is no error). One it cannot record is not made.
int Defer(const char* path, char* scheduled) {
    if (PendingOnNetwork(path)) {
        // Refused before anything is moved: no aside is left on the share.
        LogWrite("Unable to update Windows Registry: %lu\n", (unsigned long)ERROR_NOT_SUPPORTED);
        LogWrite("Cannot defer the deletion of %s: it is on a network share, which Windows' "
                 "reboot operations cannot reach\n",
                 path);
        return 0;
    }
    if (MoveAside(path, scheduled)) {
        if (Schedule(scheduled)) return 1;
        // Unscheduled, the aside would stay for good: put the file back.
        MoveFileExA(scheduled, path, 0);
        return 0;
    }
    snprintf(scheduled, kLogPathSize, "%s", path);
    if (!JournalRememberReboot(path, nullptr)) return 0;
    return Schedule(path);
}

// A deletion that waits already (another spelling of the file, an earlier
// patch of this run, an earlier run) is neither scheduled nor journalled
// nor listed again: its owner withdraws it, and the lists name it once.
int AlreadyWaits(const char* path) {
    return PendingWillDelete(path) == 1;
}

const DWORD kKeptAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

std::string KeyOf(const char* path) {
    char key[kLogPathSize * 2];
    return PathCanonicalKey(path, key, sizeof key) ? key : "";
}

// The kept attributes of the files taken away, by key.
std::map<std::string, DWORD>& Taken() {
    static std::map<std::string, DWORD> taken;
    return taken;
}

PlatformLock takenLock;

void NoteTaken(const char* path, DWORD attributes) {
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & kKeptAttributes)) return;
    std::string key = KeyOf(path);
    if (key.empty()) return;
    PlatformLockHold guard(takenLock);
    Taken()[key] = attributes & kKeptAttributes;
}

// A read-only file is not in use: Windows refuses its deletion (5) until
// the attribute is cleared. Cleared and deleted now (the journal holds the
// file with its attributes); when it still cannot go, it gets its
// attribute back and waits for the reboot like any file in use.
int DeleteReadOnly(const char* path, DWORD error) {
    if (error != ERROR_ACCESS_DENIED) return 0;
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        !(attributes & FILE_ATTRIBUTE_READONLY))
        return 0;
    DWORD writable = attributes & ~(DWORD)(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_NORMAL);
    if (!SetFileAttributesA(path, writable ? writable : FILE_ATTRIBUTE_NORMAL)) return 0;
    if (DeleteFileA(path)) {
        LogWrite("Deleted %s once its read-only attribute was cleared\n", path);
        return 1;
    }
    SetFileAttributesA(path, attributes);
    return 0;
}

} // namespace

unsigned long FileDeletedAttributes(const char* path) {
    if (!path) return 0;
    PlatformLockHold guard(takenLock);
    if (Taken().empty()) return 0;
    auto found = Taken().find(KeyOf(path));
    return found == Taken().end() ? 0 : found->second;
}

int FileDeleteOrDefer(const char* path) {
    if (!path) return 1;
    LogWrite("Deleting: %s\n", path);
    NoteTaken(path, GetFileAttributesA(path));
    if (DeleteFileA(path)) return 1;
    DWORD error = GetLastError();
    LogWrite("Delete failed due to win32 error %lu\n", (unsigned long)error);
    if (DeleteReadOnly(path, error)) return 1;
    // Already gone. A deletion scheduled now would take whatever is put at
    // this path later (an extraction that follows restores it).
    if (IsMissingError(error)) return 1;
    char logPath[kLogPathSize];
    if (!BuildLogPath(logPath)) {
        LogWrite("Cannot defer the deletion of %s: no usable path for the locked-file log\n", path);
        return 0;
    }
    LogWrite("Add Registry entry to remove on reboot.\n");
    if (AlreadyWaits(path)) return 1;
    char scheduled[kLogPathSize];
    if (!Defer(path, scheduled)) return 0;
    char line[kLogPathSize + 16];
    snprintf(line, sizeof line, "Delete: %s\n", scheduled);
    if (!LockedLogAppend(logPath, line)) LogWrite("Can't append to file: %s\n", logPath);
    return 1;
}
