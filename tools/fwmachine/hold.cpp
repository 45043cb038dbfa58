#include "commands.h"

int CommandHold(int, char**) { return Fail("hold: not available yet"); }
