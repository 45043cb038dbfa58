#include "commands.h"

int CommandPending(int, char**) { return Fail("pending: not available yet"); }
