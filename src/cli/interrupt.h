// The console control handler: an interrupt, a break, the console window
// closing, logoff or shutdown rolls the running removal back and ends the
// process with exit code -1.
#pragma once

#include "platform/win32.h"

// The first call does not return. A later call, while the first is being
// handled, returns TRUE at once.
BOOL WINAPI ConsoleInterruptHandler(DWORD controlEvent);
