// Kernel object handles of the simulated machine. Every kind embeds
// SimHandle first, so CloseHandle can release any of them.
#pragma once

#include "platform/posix/win32_posix.h"

enum SimHandleKind {
    SimHandleFind = 1,
    SimHandleFile,
    SimHandleMapping,
    SimHandleEvent,
    SimHandleProcess,
    SimHandleStd,
    SimHandleModule,
    SimHandleThread,
    SimHandleSemaphore,
};

struct SimHandle {
    int kind;
    // Releases the object and the handle itself; returns TRUE or FALSE.
    BOOL (*close)(SimHandle* self);
    // Waits until the object is signalled (WaitForSingleObject); null for
    // kinds that cannot be waited on.
    DWORD (*wait)(SimHandle* self, DWORD milliseconds);
};

// The handle as a SimHandle of the given kind, or null (with
// ERROR_INVALID_HANDLE set) when it is not one.
SimHandle* SimHandleOf(HANDLE handle, int kind);

// Makes a new object known as a handle and returns it.
HANDLE SimHandleAdd(SimHandle* object);
// Forgets a handle; called by each kind's close before it frees the object.
void SimHandleRemove(SimHandle* object);
