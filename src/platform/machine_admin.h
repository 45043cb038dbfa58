// Administration of the machine itself, for fwmachine and the tests: what a
// simulated machine can do that a real one does not let a program do.
#pragma once

// Carries out the operations pending for the next reboot and clears them.
// Returns 1, or 0 with a reason in `why` (a real machine cannot be rebooted
// this way).
int MachineReboot(char* why, int whySize);

// Sets the Windows family: 1 the older family (95/98/Me), 0 NT. On a
// simulated machine that is the machine's setting; under Wine it is the
// prefix's reported version. Returns 1, or 0 with a reason in `why`.
int MachineSetFamily(int older, char* why, int whySize);

// The names the machine's fault switch knows (the rows of its call table),
// in table order: the count, with `names` set. 0 with a reason in `why` on a
// real system, which has no fault switch.
int MachineFaultNames(const char* const** names, char* why, int whySize);
