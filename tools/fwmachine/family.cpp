#include "commands.h"

int CommandFamily(int, char**) { return Fail("family: not available yet"); }
