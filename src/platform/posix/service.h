// Tunables of the simulated service control manager.
#pragma once

#include "platform/posix/win32_posix.h"

// How long StartServiceA waits for the service process to call
// StartServiceCtrlDispatcherA, and ControlService for the handler to take a
// control, before failing with ERROR_SERVICE_REQUEST_TIMEOUT. 30 seconds as
// on Windows, or FIXWRIGHT_SERVICE_TIMEOUT_MS when set; tests shorten it.
DWORD SimServiceTimeout(void);
void SimServiceSetTimeout(DWORD milliseconds);

// The process id of the service's running process, or 0 when none runs;
// lets tests end a service that will not stop.
DWORD SimServiceProcessId(const char* name);

// The environment variable through which the manager tells a process it
// starts which service it runs as.
#define SIM_SERVICE_ENV "FIXWRIGHT_SERVICE"
