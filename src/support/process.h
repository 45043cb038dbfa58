// Runs one command line as a child process and waits for it.
#pragma once

#include <stdint.h>

// The child's exit code, or -1 when it cannot be started (or `directory`
// cannot be entered).
int32_t ProcessRun(const char* commandLine, const char* directory, int inheritStdHandles,
                   int hideWindow);
int32_t ProcessRun(const char* commandLine, const char* directory, int inheritStdHandles);
