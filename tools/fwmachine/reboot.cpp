#include "commands.h"

int CommandReboot(int, char**) { return Fail("reboot: not available yet"); }
