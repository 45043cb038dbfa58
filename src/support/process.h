// Runs one command line as a child process and waits for it.
#pragma once

#include <stdint.h>

// The child's exit code, or -1 when it cannot be started (or `directory`
// cannot be entered).
int32_t ProcessRun(const char* commandLine, const char* directory, int inheritStdHandles,
                   int hideWindow);
int32_t ProcessRun(const char* commandLine, const char* directory, int inheritStdHandles);

// Finds the program that a command line names, before it starts: its first
// name (up to a blank outside double quotes, the quotes dropped; never a
// guess at a shorter name ending at a blank). A name with a directory part
// is taken from the current directory; a bare name too when `bareHere` (it
// stood after a token that named this directory), else from the system
// directory, the Windows directory and PATH only, never from the current
// directory, where anyone who can write there could plant one. A name
// without an extension is tried with ".exe" first. 1 with the full path in
// `program`, 0 when no such file exists or the path does not fit `size`.
int ProcessFindProgram(const char* commandLine, int bareHere, char* program, int size);
// ProcessRun of the program ProcessFindProgram finds once `directory` is
// entered, passed to the start as its application name so that nothing is
// searched; -1 when none is found.
int32_t ProcessRunProgram(const char* commandLine, const char* directory, int bareInDirectory,
                          int inheritStdHandles);
