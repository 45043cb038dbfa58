// Console control handlers. Placeholder.
#include "platform/posix/syscalls.h"

BOOL SimSetConsoleCtrlHandler(PHANDLER_ROUTINE, BOOL) { return TRUE; }
