// Reboot operations (see reboot.h). Placeholder until the registry exists.
#include "platform/posix/reboot.h"

DWORD SimPendingAppend(const char*, const char*) { return ERROR_CALL_NOT_IMPLEMENTED; }
int SimReboot(void) { return 0; }
