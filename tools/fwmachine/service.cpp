#include "commands.h"

int CommandService(int, char**) { return Fail("service: not available yet"); }
