// Accounts and reparse points of the simulated machine (see security.h).
#include "platform/posix/security.h"

#include "platform/posix/machine.h"
#include "platform/links.h"
#include "platform/security.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Holds no data here: only its address is used, handed out by SimPrivateDescriptor to mark a
// directory as private.
char privateDescriptor;

// `host` without the separators that end it (a trailing "/" makes lstat
// follow the link).
void Trimmed(const char* host, char* out, size_t size) {
    snprintf(out, size, "%s", host);
    size_t length = strlen(out);
    // Stopping at one character keeps the root: "/a//" becomes "/a", but "/" stays "/".
    while (length > 1 && out[length - 1] == '/')
        out[--length] = '\0';
}

// A drive of the machine: <machine>/dosdevices/x:
bool IsDriveLink(const char* trimmed) {
    size_t length = strlen(trimmed);
    static const char kDevices[] = "/dosdevices/";
    size_t devices = sizeof kDevices - 1;
    // The length test keeps the comparison inside the string. For "/m/dosdevices/c:" (16
    // characters) it starts at 16 - 2 - 12 = 2, just where "/dosdevices/" begins.
    return length >= devices + 2 && trimmed[length - 1] == ':' &&
           strncmp(trimmed + length - 2 - devices, kDevices, devices) == 0;
}

// An account that the program trusts as it trusts itself: the one it runs
// as, and root (SYSTEM and Administrators).
bool Trusted(uid_t owner) {
    return owner == geteuid() || owner == 0;
}

int HostOfPath(const char* path, char* host, size_t size) {
    if (!path || !*path) return 0;
    SimPathStatus status;
    if (!SimHostPathStatus(path, host, size, &status)) return 0;
    char trimmed[PATH_MAX];
    Trimmed(host, trimmed, sizeof trimmed);
    // Copied back from a second buffer because snprintf must not read from the buffer it writes.
    snprintf(host, size, "%s", trimmed);
    return 1;
}

} // namespace

LPVOID SimPrivateDescriptor(void) {
    return &privateDescriptor;
}

void SimInheritAccess(const char* host) {
    char trimmed[PATH_MAX];
    Trimmed(host, trimmed, sizeof trimmed);
    char* slash = strrchr(trimmed, '/');
    if (!slash) return;
    // The parent of "/x" is "/" itself, so its slash is kept.
    if (slash == trimmed)
        slash[1] = '\0';
    else
        *slash = '\0';
    struct stat parent;
    // With a parent of mode 0755 the directory keeps the mode mkdir gave it; with 1777 it becomes
    // 1777, whatever the umask took away.
    if (stat(trimmed, &parent) != 0 || !(parent.st_mode & S_IWOTH)) return;
    chmod(host, parent.st_mode & 07777);
}

int SimIsReparsePoint(const char* host) {
    char trimmed[PATH_MAX];
    Trimmed(host, trimmed, sizeof trimmed);
    struct stat st;
    return lstat(trimmed, &st) == 0 && S_ISLNK(st.st_mode) && !IsDriveLink(trimmed);
}

DWORD SimReparseAttributes(const char* host) {
    struct stat target;
    // stat follows the link, so one whose target is gone is reported as a file.
    bool directory = stat(host, &target) == 0 && S_ISDIR(target.st_mode);
    return FILE_ATTRIBUTE_REPARSE_POINT |
           (directory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE);
}

int PlatformCreatePrivateDirectory(const char* path) {
    SECURITY_ATTRIBUTES security = {sizeof security, SimPrivateDescriptor(), FALSE};
    return CreateDirectoryA(path, &security) ? 1 : 0;
}

int PlatformCheckPrivateDirectory(const char* path) {
    char host[PATH_MAX];
    if (!HostOfPath(path, host, sizeof host)) return PlatformTrustMissing;
    struct stat st;
    if (lstat(host, &st) != 0) return PlatformTrustMissing;
    // Tested before the directory check: lstat describes the link itself, so even a link to a
    // directory stops here.
    if (S_ISLNK(st.st_mode)) return PlatformTrustLink;
    if (!S_ISDIR(st.st_mode)) return PlatformTrustMissing;
    if (SimOlderFamily()) return PlatformTrusted; // no access lists at all
    if (!Trusted(st.st_uid)) return PlatformTrustOwner;
    // Any group or other bit counts: 0700 passes, while 0750 leaves 050 and is reported as open.
    if (st.st_mode & 077) return PlatformTrustOpen;
    return PlatformTrusted;
}

// Takes entries of any type but a link, and judges them by owner alone; the mode bits are not
// looked at.
int PlatformCheckOwnEntry(const char* path) {
    char host[PATH_MAX];
    if (!HostOfPath(path, host, sizeof host)) return PlatformTrustMissing;
    struct stat st;
    if (lstat(host, &st) != 0) return PlatformTrustMissing;
    if (S_ISLNK(st.st_mode)) return PlatformTrustLink;
    if (SimOlderFamily()) return PlatformTrusted;
    if (!Trusted(st.st_uid)) return PlatformTrustOwner;
    return PlatformTrusted;
}

int PlatformCreateSymbolicLink(const char* link, const char* target, int) {
    if (SimOlderFamily()) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return FALSE;
    }
    char from[PATH_MAX], to[PATH_MAX];
    if (!HostOfPath(link, from, sizeof from) || !HostOfPath(target, to, sizeof to)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    // symlink takes the target first, and fails with EEXIST rather than replace an existing entry.
    if (symlink(to, from) != 0) {
        SetLastError(errno == EEXIST ? ERROR_ALREADY_EXISTS : SimErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}
