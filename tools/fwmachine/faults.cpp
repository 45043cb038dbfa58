// fwmachine faults: the calls a fault rule can name, one per line (a
// simulated machine only).
#include "commands.h"

#include "platform/machine_admin.h"

#include <stdio.h>

int CommandFaults(int argc, char**) {
    if (argc != 0) return Fail("faults: takes no arguments");
    const char* const* names = nullptr;
    char why[256] = "";
    int count = MachineFaultNames(&names, why, (int)sizeof why);
    if (count <= 0) return Fail("faults: %s", why);
    for (int i = 0; i < count; ++i)
        printf("%s\n", names[i]);
    return 0;
}
