// GlobalMemoryStatus of the simulated machine, declared from its
// documentation: the machine's memory is the host's. It cannot fail and
// touches no machine state, so the fault switch has no row for it.
#pragma once

#include "platform/posix/win32_posix.h"

typedef struct _MEMORYSTATUS {
    DWORD dwLength;
    DWORD dwMemoryLoad;
    SIZE_T dwTotalPhys;
    SIZE_T dwAvailPhys;
    SIZE_T dwTotalPageFile;
    SIZE_T dwAvailPageFile;
    SIZE_T dwTotalVirtual;
    SIZE_T dwAvailVirtual;
} MEMORYSTATUS, *LPMEMORYSTATUS;

void GlobalMemoryStatus(LPMEMORYSTATUS status);
