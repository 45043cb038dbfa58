// fwmachine reboot: carries out the pending reboot operations (a simulated
// machine only; a real one reboots by itself).
#include "commands.h"

#include "platform/machine_admin.h"

int CommandReboot(int argc, char**) {
    if (argc != 0) return Fail("reboot: takes no arguments");
    char why[256] = "";
    if (!MachineReboot(why, (int)sizeof why)) return Fail("reboot: %s", why);
    return 0;
}
