// Files and directories of the simulated machine.
#include "platform/posix/attributes.h"
#include "platform/posix/durable.h"
#include "platform/posix/machine.h"
#include "platform/posix/reboot.h"
#include "platform/posix/security.h"
#include "platform/posix/share.h"
#include "platform/links.h"
#include "platform/posix/syscalls.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

BOOL FailErrno() {
    return Fail(SimErrorFromErrno(errno));
}

// The host path of a path a call names; FALSE, with the error Windows
// gives, for an empty path or one that does not fit.
BOOL HostOf(LPCSTR path, char* host, size_t size, SimPathStatus* status) {
    if (!path || !*path) return Fail(ERROR_PATH_NOT_FOUND);
    if (!SimHostPathStatus(path, host, size, status)) return Fail(ERROR_FILENAME_EXCED_RANGE);
    return TRUE;
}

// The Windows error for a status call on `host` that failed with errno: a
// missing file or a missing directory on the way are told apart.
DWORD StatError(const char* host) {
    return errno == ENOENT ? SimMissingError(host) : SimErrorFromErrno(errno);
}

// The Windows read-only attribute is the absence of every write bit; root's
// override of permissions must not hide it.
bool IsReadOnly(const struct stat& st) {
    return !S_ISDIR(st.st_mode) && !(st.st_mode & 0222);
}

// A host device (/dev/full, /dev/null) is no file: Windows cannot delete,
// move or replace a device, and the host's must survive the tests.
bool IsDevice(const struct stat& st) {
    return S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode);
}

int CopyHostFile(const char* from, const char* to) {
    int in = open(from, O_RDONLY);
    if (in < 0) return 0;
    int out = open(to, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0) {
        close(in);
        return 0;
    }
    char buffer[65536];
    ssize_t n;
    int ok = 1;
    while ((n = read(in, buffer, sizeof buffer)) > 0) {
        if (write(out, buffer, (size_t)n) != n) {
            ok = 0;
            break;
        }
    }
    if (n < 0) ok = 0;
    close(in);
    if (close(out) != 0) ok = 0;
    return ok;
}

} // namespace

BOOL SimDeleteFileA(LPCSTR path) {
    char host[PATH_MAX];
    SimPathStatus status;
    if (!HostOf(path, host, sizeof host, &status)) return FALSE;
    struct stat st;
    if (SimLstat(host, status, &st) != 0) return Fail(StatError(host));
    if (S_ISLNK(st.st_mode)) {
        // The link goes, never its target; a link to a directory is one,
        // which only RemoveDirectoryA removes.
        if (SimReparseAttributes(host) & FILE_ATTRIBUTE_DIRECTORY) return Fail(ERROR_ACCESS_DENIED);
        if (unlink(host) != 0) return FailErrno();
        return TRUE;
    }
    if (S_ISDIR(st.st_mode) || IsReadOnly(st) || IsDevice(st)) return Fail(ERROR_ACCESS_DENIED);
    if (DWORD conflict = SimShareConflict(host, SimShareDelete)) return Fail(conflict);
    if (unlink(host) != 0) return FailErrno();
    return TRUE;
}

BOOL SimCreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES security) {
    char host[PATH_MAX];
    SimPathStatus status;
    if (!HostOf(path, host, sizeof host, &status)) return FALSE;
    struct stat st;
    if (SimLstat(host, status, &st) != 0)
        if (DWORD error = SimNameError(host)) return Fail(error);
    // A private access list is the owner's alone (the older family has
    // none); without one the directory inherits its parent's.
    bool isPrivate =
        security && security->lpSecurityDescriptor == SimPrivateDescriptor() && !SimOlderFamily();
    if (mkdir(host, isPrivate ? 0700 : 0777) != 0) {
        if (errno == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
        if (errno == ENOENT || errno == ENOTDIR) return Fail(ERROR_PATH_NOT_FOUND);
        return FailErrno();
    }
    if (!isPrivate) SimInheritAccess(host);
    return TRUE;
}

BOOL SimRemoveDirectoryA(LPCSTR path) {
    char host[PATH_MAX];
    SimPathStatus status;
    if (!HostOf(path, host, sizeof host, &status)) return FALSE;
    struct stat st;
    if (SimLstat(host, status, &st) != 0) return Fail(StatError(host));
    if (S_ISLNK(st.st_mode) && SimIsReparsePoint(host)) {
        // A link to a directory (or to nothing) is removed itself.
        struct stat target;
        if (stat(host, &target) == 0 && !S_ISDIR(target.st_mode)) return Fail(ERROR_DIRECTORY);
        if (unlink(host) != 0) return FailErrno();
        return TRUE;
    }
    if (!S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
    if (rmdir(host) != 0)
        return Fail(errno == ENOTEMPTY || errno == EEXIST ? ERROR_DIR_NOT_EMPTY
                                                          : SimErrorFromErrno(errno));
    return TRUE;
}

BOOL SimMoveFileExA(LPCSTR existing, LPCSTR replacement, DWORD flags) {
    // Windows 95, 98 and Me have no MoveFileExA at all.
    if (SimOlderFamily()) return Fail(ERROR_CALL_NOT_IMPLEMENTED);
    if (!existing || !*existing) return Fail(ERROR_INVALID_PARAMETER);
    char from[PATH_MAX];
    SimPathStatus fromStatus;
    if (!SimHostPathStatus(existing, from, sizeof from, &fromStatus))
        return Fail(ERROR_FILENAME_EXCED_RANGE);

    // An empty new name is a path that is not there; only a null one deletes.
    if (replacement && !*replacement) return Fail(ERROR_PATH_NOT_FOUND);
    if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) {
        if (DWORD error =
                SimPendingAppend(existing, replacement, flags & MOVEFILE_REPLACE_EXISTING))
            return Fail(error);
        return TRUE;
    }
    if (!replacement) return Fail(ERROR_INVALID_PARAMETER);
    char to[PATH_MAX];
    SimPathStatus toStatus;
    if (!SimHostPathStatus(replacement, to, sizeof to, &toStatus))
        return Fail(ERROR_FILENAME_EXCED_RANGE);

    struct stat source;
    if (SimLstat(from, fromStatus, &source) != 0) return Fail(StatError(from));
    if (IsDevice(source)) return Fail(ERROR_ACCESS_DENIED);
    if (DWORD conflict = SimShareConflict(from, SimShareRename)) return Fail(conflict);

    struct stat target;
    bool targetExists = SimLstat(to, toStatus, &target) == 0;
    bool replacing = targetExists && !SimSameFile(source, target);
    if (targetExists && !replacing) {
        // The same file under another spelling: the move gives it the new case.
        if (!SimHostPathForNew(replacement, to, sizeof to)) return Fail(ERROR_FILENAME_EXCED_RANGE);
    } else if (targetExists) {
        if (!(flags & MOVEFILE_REPLACE_EXISTING)) return Fail(ERROR_ALREADY_EXISTS);
        if (S_ISDIR(target.st_mode) || IsReadOnly(target) || IsDevice(target))
            return Fail(ERROR_ACCESS_DENIED);
        if (DWORD conflict = SimShareConflict(to, SimShareDelete)) return Fail(conflict);
    } else if (errno != ENOENT) {
        return FailErrno();
    } else if (DWORD error = SimNameError(to)) {
        return Fail(error);
    }
    if (rename(from, to) == 0) {
        if (replacing) SimRespellReplaced(replacement, to, sizeof to);
        SimDurableRenamed(from, to);
        return TRUE;
    }
    if (errno == EXDEV && (flags & MOVEFILE_COPY_ALLOWED) && !S_ISDIR(source.st_mode)) {
        if (!CopyHostFile(from, to)) return FailErrno();
        if (unlink(from) != 0) return FailErrno();
        return TRUE;
    }
    if (errno == EXDEV) return Fail(ERROR_NOT_SAME_DEVICE);
    if (errno == ENOENT) return Fail(ERROR_PATH_NOT_FOUND);
    return FailErrno();
}

DWORD SimGetFileAttributesA(LPCSTR path) {
    char host[PATH_MAX];
    SimPathStatus status;
    if (!HostOf(path, host, sizeof host, &status)) return INVALID_FILE_ATTRIBUTES;
    struct stat st;
    if (SimStat(host, status, &st) != 0) {
        // A link to nothing is still there, as the link it is.
        if (!status.known && SimIsReparsePoint(host)) return SimReparseAttributes(host);
        SetLastError(StatError(host));
        return INVALID_FILE_ATTRIBUTES;
    }
    // A known status is never a link's.
    if (!status.known && SimIsReparsePoint(host)) return SimReparseAttributes(host);
    return SimAttributesOf(host, st);
}

BOOL SimGetFileAttributesExA(LPCSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID information) {
    if (level != GetFileExInfoStandard || !information) return Fail(ERROR_INVALID_PARAMETER);
    char host[PATH_MAX];
    SimPathStatus status;
    if (!HostOf(path, host, sizeof host, &status)) return FALSE;
    struct stat st;
    if (SimStat(host, status, &st) != 0) return Fail(StatError(host));
    WIN32_FILE_ATTRIBUTE_DATA* data = (WIN32_FILE_ATTRIBUTE_DATA*)information;
    // The times as GetFileTime gives them; a directory has no size.
    long long size = S_ISDIR(st.st_mode) ? 0 : (long long)st.st_size;
    data->dwFileAttributes = !status.known && SimIsReparsePoint(host) ? SimReparseAttributes(host)
                                                                      : SimAttributesOf(host, st);
    data->ftCreationTime = data->ftLastWriteTime = SimFileTime(st.st_mtim);
    data->ftLastAccessTime = SimFileTime(st.st_atim);
    data->nFileSizeHigh = (DWORD)((unsigned long long)size >> 32);
    data->nFileSizeLow = (DWORD)size;
    return TRUE;
}

// As NTFS does: a new name in the same volume for a file (not a directory);
// the name must be free. Windows 95, 98 and Me have no such call, and a
// volume without links (FAT) refuses it with ERROR_INVALID_FUNCTION.
BOOL SimCreateHardLinkA(LPCSTR newName, LPCSTR existing, LPSECURITY_ATTRIBUTES) {
    if (SimOlderFamily()) return Fail(ERROR_CALL_NOT_IMPLEMENTED);
    char from[PATH_MAX], to[PATH_MAX];
    SimPathStatus fromStatus, toStatus;
    if (!HostOf(existing, from, sizeof from, &fromStatus)) return FALSE;
    if (!HostOf(newName, to, sizeof to, &toStatus)) return FALSE;
    struct stat source, target;
    if (SimLstat(from, fromStatus, &source) != 0) return Fail(StatError(from));
    if (S_ISDIR(source.st_mode) || IsDevice(source)) return Fail(ERROR_ACCESS_DENIED);
    if (SimLstat(to, toStatus, &target) == 0) return Fail(ERROR_ALREADY_EXISTS);
    if (errno != ENOENT) return FailErrno();
    if (DWORD error = SimNameError(to)) return Fail(error);
    if (link(from, to) != 0) {
        if (errno == EXDEV) return Fail(ERROR_NOT_SAME_DEVICE);
        if (errno == ENOENT || errno == ENOTDIR) return Fail(ERROR_PATH_NOT_FOUND);
        if (errno == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
        if (errno == EPERM || errno == EOPNOTSUPP) return Fail(ERROR_INVALID_FUNCTION);
        return FailErrno();
    }
    SimDurableLinked(from, to);
    return TRUE;
}

int PlatformCreateHardLink(const char* newName, const char* existing) {
    return CreateHardLinkA(newName, existing, nullptr);
}

BOOL SimSetFileAttributesA(LPCSTR path, DWORD attributes) {
    char host[PATH_MAX];
    SimPathStatus status;
    if (!HostOf(path, host, sizeof host, &status)) return FALSE;
    struct stat st;
    if (SimStat(host, status, &st) != 0) return Fail(StatError(host));
    if (!SimStoreAttributes(host, attributes)) return FailErrno();
    if (S_ISDIR(st.st_mode)) return TRUE;
    mode_t mode = st.st_mode & 07777;
    mode = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~(mode_t)0222) : (mode | 0200);
    if (chmod(host, mode) != 0) return FailErrno();
    return TRUE;
}
