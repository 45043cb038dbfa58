// GlobalMemoryStatus over sysconf: physical memory as the host counts it.
#include "platform/posix/memory.h"

#include <stdint.h>
#include <unistd.h>

namespace {

// Caps a 64-bit byte count at the largest SIZE_T, so where that type has 32 bits a large host does
// not wrap to a small number.
SIZE_T Clamp(uint64_t bytes) {
    return bytes > (uint64_t)(SIZE_T)-1 ? (SIZE_T)-1 : (SIZE_T)bytes;
}

} // namespace

void GlobalMemoryStatus(LPMEMORYSTATUS status) {
    long pages = sysconf(_SC_PHYS_PAGES);
    long free = sysconf(_SC_AVPHYS_PAGES);
    long size = sysconf(_SC_PAGESIZE);
    // sysconf gives -1 for a value it cannot tell; that counts as zero.
    uint64_t total = pages > 0 && size > 0 ? (uint64_t)pages * (uint64_t)size : 0;
    uint64_t avail = free > 0 && size > 0 ? (uint64_t)free * (uint64_t)size : 0;
    status->dwLength = sizeof *status;
    // With 8 GiB in all and 2 GiB available: 100 - 25 = 75.
    status->dwMemoryLoad = total ? (DWORD)(100 - avail * 100 / total) : 0;
    status->dwTotalPhys = Clamp(total);
    status->dwAvailPhys = Clamp(avail);
    status->dwTotalPageFile = Clamp(total);
    status->dwAvailPageFile = Clamp(avail);
    status->dwTotalVirtual = Clamp(uint64_t(2) << 30);
    status->dwAvailVirtual = Clamp(uint64_t(2) << 30);
}
