// fwmachine's commands, one file each. Each takes the arguments after its
// own name and returns the exit code (0 success, 1 failure with one line on
// standard error saying why).
#pragma once

#include "platform/win32.h"

int CommandReg(int argc, char** argv);
int CommandHold(int argc, char** argv);
int CommandPending(int argc, char** argv);
int CommandReboot(int argc, char** argv);
int CommandFamily(int argc, char** argv);
int CommandService(int argc, char** argv);
int CommandProduct(int argc, char** argv);
int CommandFaults(int argc, char** argv);

// Share letters r, w, d (or "none") as FILE_SHARE_* flags; 0 when malformed.
int ParseShare(const char* letters, DWORD* share);

// Prints "fwmachine: <message>" on standard error and returns 1.
int Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
