// The product's lock event: looked up in the session's namespace and then
// in the global one, and signalled until its holder lets it go.
#include "winsys/product.h"

#include "platform/win32.h"

#include <stdio.h>

void* LockEventOpen(unsigned long access, int inheritable, const char* name) {
    if (!name) return nullptr;
    HANDLE event = OpenEventA((DWORD)access, inheritable ? TRUE : FALSE, name);
    if (event) return event;
    char global[1024];
    snprintf(global, sizeof global, "Global\\%s", name);
    return OpenEventA((DWORD)access, inheritable ? TRUE : FALSE, global);
}

int LockEventExists(const char* name) {
    HANDLE event = LockEventOpen(EVENT_ALL_ACCESS, 0, name);
    if (!event) return 0;
    CloseHandle(event);
    return 1;
}

int LockEventSignal(const char* name, int timeoutSeconds) {
    int limit = timeoutSeconds * 1000 / 500;
    int signals = 0;
    for (;;) {
        HANDLE event = LockEventOpen(EVENT_ALL_ACCESS, 0, name);
        if (!event) return 1;
        // Refused once the console handler has taken over: the event stays.
        if (!ProductStopGateEnter(0)) {
            CloseHandle(event);
            return 0;
        }
        SetEvent(event);
        ProductStopGateLeave();
        // No handle stays open between signals, so the holder's close ends the event.
        CloseHandle(event);
        Sleep(ProductTiming.pollMilliseconds);
        if (++signals >= limit) return 0;
    }
}
