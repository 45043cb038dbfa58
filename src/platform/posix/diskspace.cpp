// The free space of a volume, as statvfs(2) of the host file system under
// the simulated path reports it.
#include "platform/posix/diskspace.h"

#include "platform/posix/machine.h"
#include "platform/posix/syscalls.h"

#include <errno.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// A null `out` is skipped here, so both functions below pass their optional pointers on unchecked.
void Put(PULARGE_INTEGER out, uint64_t value) {
    if (out) out->QuadPart = value;
}

} // namespace

// The outputs are written only after every check has passed, so a failed call leaves them
// untouched.
BOOL SimGetDiskFreeSpaceExA(LPCSTR directory, PULARGE_INTEGER freeToCaller, PULARGE_INTEGER total,
                            PULARGE_INTEGER totalFree) {
    char host[PATH_MAX];
    if (!directory) {
        if (!getcwd(host, sizeof host)) {
            SetLastError(SimErrorFromErrno(errno));
            return FALSE;
        }
    } else if (!SimHostPath(directory, host, sizeof host)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return FALSE;
    }
    struct stat st;
    if (stat(host, &st) != 0) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    // statvfs also accepts a plain file's path, so without this test a file would be answered for
    // as a directory.
    if (!S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_DIRECTORY);
        return FALSE;
    }
    struct statvfs vfs;
    if (statvfs(host, &vfs) != 0) {
        SetLastError(SimErrorFromErrno(errno));
        return FALSE;
    }
    // Counts are in f_frsize units: 1000 blocks of 4096 give 4096000 bytes. f_bavail leaves out
    // blocks reserved for privileged users, which f_bfree includes.
    Put(freeToCaller, (uint64_t)vfs.f_bavail * vfs.f_frsize);
    Put(total, (uint64_t)vfs.f_blocks * vfs.f_frsize);
    Put(totalFree, (uint64_t)vfs.f_bfree * vfs.f_frsize);
    return TRUE;
}

BOOL SimDiskFreeFaulted(LPCSTR directory, PULARGE_INTEGER freeToCaller, PULARGE_INTEGER total,
                        PULARGE_INTEGER totalFree, DWORD error) {
    if (error != ERROR_DISK_FULL) return FALSE;
    // The real query runs first, so a bad directory still fails with its own error and `total`
    // stays true.
    if (!SimGetDiskFreeSpaceExA(directory, freeToCaller, total, totalFree)) return FALSE;
    Put(freeToCaller, 0);
    Put(totalFree, 0);
    return TRUE;
}
