// A self-contained runner for the conformance cases: cases that use only
// Win32 calls and their documented results, built for the simulated
// machine and for Windows, so that one text checks both. Each case prints
// PASS, FAIL or SKIP (a case that does not apply to this family); a check
// of a known Wine gap prints TODO on Wine instead of failing there (and
// fails anywhere else). Exit code 0 when nothing failed.
#pragma once

#include "platform/win32.h"

#include <initializer_list>

struct ConformCase {
    const char* name;
    void (*run)();
    ConformCase* next;
};

// Registers a case at start-up; cases run in their files' order.
int ConformRegister(ConformCase* entry);

// Records one check; `todoOnWine` marks a known Wine gap.
void ConformCheck(int ok, const char* text, const char* file, int line, int todoOnWine);

// 1 when the error is one of those that real Windows versions give.
int ConformErrorIn(DWORD error, std::initializer_list<DWORD> accepted);

// 1 on the older family (the high bit of GetVersion).
int ConformOlderFamily();

// Marks the running case as not applying here, with the reason.
void ConformSkip(const char* reason);

// The program run as the cases' service (by the service manager, with the
// argument `service`); its exit code.
int ConformServiceMain();

// The program run as a child of the process cases (its last argument says
// so), and its exit code.
int ConformIsChild(int argc, char** argv);
int ConformChildMain(int argc);

// The scratch directory of this run, with a trailing backslash, and a path
// inside it (in a static buffer of the runner's: copy it to keep it).
const char* ConformDir();
const char* ConformPath(const char* name);

#define CONFORM_CASE(name)                                                                         \
    static void name();                                                                            \
    static ConformCase name##Entry = {#name, name, nullptr};                                       \
    static const int name##Registered = ConformRegister(&name##Entry);                             \
    static void name()

#define CHECK(condition) ConformCheck((condition) ? 1 : 0, #condition, __FILE__, __LINE__, 0)
#define TODO_WINE(condition) ConformCheck((condition) ? 1 : 0, #condition, __FILE__, __LINE__, 1)
#define CHECK_ERROR(...) CHECK(ConformErrorIn(GetLastError(), {__VA_ARGS__}))
