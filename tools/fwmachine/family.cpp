// fwmachine family nt|9x: which Windows family the machine reports.
#include "commands.h"

#include "platform/machine_admin.h"

#include <string.h>

int CommandFamily(int argc, char** argv) {
    if (argc != 1 || (strcmp(argv[0], "nt") != 0 && strcmp(argv[0], "9x") != 0))
        return Fail("family: usage: family nt|9x");
    char why[256] = "";
    if (!MachineSetFamily(strcmp(argv[0], "9x") == 0, why, (int)sizeof why))
        return Fail("family: %s", why);
    return 0;
}
