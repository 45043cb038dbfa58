#include "commands.h"

int CommandReg(int, char**) { return Fail("reg: not available yet"); }
