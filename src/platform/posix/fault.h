// The fault switch: makes a named simulated call fail with a chosen error.
//
// Every simulated Win32 call and runtime wrapper passes through the system
// call table (syscalls.cpp), which asks SimFaultCheck before doing the work.
// A fault list is read from FIXWRIGHT_FAULTS at first use, or set in-process
// with SimFaultSet. Its entries are separated by ';' or newlines:
//
//   NAME[:SUBJECT][@N[+]]=ERROR
//
// NAME is the call (DeleteFileA, RegOpenKeyExA, fopen, ...). SUBJECT, when
// given, must occur in the call's subject (its path, key or value name).
// @N fails only the N-th matching call, @N+ that one and every later one;
// without it every matching call fails. ERROR is a Win32 error code for
// Win32 calls and an errno value for the runtime wrappers.
#pragma once

#include "platform/posix/win32_posix.h"

// 0 when the call may proceed, else the error it must fail with.
DWORD SimFaultCheck(const char* call, const char* subject);

// Replaces the fault list (null or "" clears it) and resets every counter.
// Returns 1, or 0 when the list does not parse (the list is then empty).
int SimFaultSet(const char* list);
void SimFaultClear(void);
