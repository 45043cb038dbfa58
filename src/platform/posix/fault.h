// The fault switch: makes a named simulated call fail with a chosen error,
// or end the process there.
//
// Every simulated Win32 call, runtime wrapper and stream call passes
// through the system call table (syscalls.h), which asks SimFaultCheck
// before doing the work. A fault list is read from FIXWRIGHT_FAULTS when
// the process starts, or set in-process with SimFaultSet. Its entries are
// separated by ';' or newlines:
//
//   [>]NAME[:SUBJECT][@N[+]]=ERROR|crash|powerloss|interrupt|pass
//
// NAME is a row of the table (DeleteFileA, RegOpenKeyExA, fopen, fwrite,
// ...). SUBJECT, when given, must occur in the call's subject (its path,
// key or value name). @N fails only the N-th matching call, @N+ that one and
// every later one; without it every matching call fails. ERROR is a Win32
// error code for Win32 calls and an errno value for the runtime's calls.
// `crash` ends the process at that call as SIGKILL does; `powerloss` does
// the same after cutting every file back to what it held at its last flush
// (see durable.h); `interrupt` sends the process a Ctrl-C (SIGINT) at that
// call, which then proceeds; `pass` lets the call proceed and only marks
// the moment for the entries that wait for it. An entry that begins with '>' counts its calls
// only once the entry before it has acted on one, so that "fail the N-th
// call after that first fault" can be said (a rollback's N-th call). The
// row `alloc` is every malloc, and so every operator new (see the end of
// fault.cpp); its ERROR is the errno left (12, ENOMEM).
// A list that names no row or does not parse is refused:
// from the environment the process prints one line on standard error and
// ends with exit code 2.
//
// FIXWRIGHT_CALL_COUNTS=<file>: a process that ends normally appends one
// line per call it made, "<program> <NAME> <count>", in one write; and once
// a rule has acted, "<program> ><NAME> <count>" for the calls made after
// that first hit (what a '>' entry can count: a rollback's calls).
#pragma once

#include "platform/posix/win32_posix.h"

// 0 when the call (a SimCall row) may proceed, else the error it must fail
// with. Does not return when the matching rule is crash or powerloss.
DWORD SimFaultCheck(int call, const char* subject);

// Replaces the fault list (null or "" clears it) and resets every counter.
// Returns 1, or 0 when the list names no row or does not parse (the list is
// then empty).
int SimFaultSet(const char* list);
void SimFaultClear(void);

// Writes the call census now, for a process that ends without its exit
// processing (RuntimeExitNow) but still ends normally.
void SimFaultCensusWrite(void);
// 1 when the alloc row can fail allocations (not in a sanitizer's build).
int SimFaultAllocHooked(void);

// 1 while the list holds a powerloss rule: only then are writes tracked.
int SimFaultPowerLossArmed(void);
