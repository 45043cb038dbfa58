// Share modes (see share.h). Placeholder until file holders are simulated:
// nothing is held, so nothing conflicts.
#include "platform/posix/share.h"

DWORD SimShareConflict(const char*, unsigned) { return 0; }
int SimShareHold(int, DWORD, DWORD) { return 1; }
int SimShareHoldImage(int) { return 1; }
