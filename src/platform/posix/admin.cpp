// Administration of a simulated machine (see machine_admin.h): it can do
// what a real one keeps to itself.
#include "platform/machine_admin.h"

#include "platform/posix/machine.h"
#include "platform/posix/reboot.h"
#include "platform/posix/syscalls.h"

#include <stdio.h>

int MachineReboot(char* why, int whySize) {
    if (SimReboot()) return 1;
    if (why && whySize > 0)
        snprintf(why, (size_t)whySize, "cannot read or clear the pending operations");
    return 0;
}

int MachineSetFamily(int older, char* why, int whySize) {
    if (SimSetOlderFamily(older)) return 1;
    if (why && whySize > 0)
        snprintf(why, (size_t)whySize, "cannot write the machine's family setting");
    return 0;
}

int MachineFaultNames(const char* const** names, char*, int) {
    *names = kSimCallNames;
    return SimCallCount;
}
