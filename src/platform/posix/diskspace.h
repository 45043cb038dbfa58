// The free space of a volume: GetDiskFreeSpaceExA over statvfs(2).
#pragma once

#include "platform/posix/win32_posix.h"

#include <stdint.h>

typedef union _ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    uint64_t QuadPart;
} ULARGE_INTEGER, *PULARGE_INTEGER;

// The bytes free to the caller, in all, and free in all, on the volume that
// holds `directory` (an existing directory; null: the current one). Any
// pointer may be null. Fails with 3 when the directory does not exist, 267
// (ERROR_DIRECTORY) when it is a file.
//
// The fault switch makes a volume full: the rule
// `GetDiskFreeSpaceExA[:SUBJECT]=112` (ERROR_DISK_FULL) lets the call succeed
// with no byte free; any other error fails the call with it.
BOOL GetDiskFreeSpaceExA(LPCSTR directory, PULARGE_INTEGER freeToCaller, PULARGE_INTEGER total,
                         PULARGE_INTEGER totalFree);

// The fault switch's result for the call: succeeds with no byte free for
// ERROR_DISK_FULL, fails otherwise (the error is set already).
BOOL SimDiskFreeFaulted(LPCSTR directory, PULARGE_INTEGER freeToCaller, PULARGE_INTEGER total,
                        PULARGE_INTEGER totalFree, DWORD error);
