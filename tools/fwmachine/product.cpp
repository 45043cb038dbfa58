#include "commands.h"

int CommandProduct(int, char**) { return Fail("product: not available yet"); }
