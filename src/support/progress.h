// Progress of long work on the console: one line on standard error,
// rewritten in place, once a step has run for about a second, and only
// when standard error is a console (never in redirected output or the log).
#pragma once

#include <stdint.h>

// A step begins: the name shown at the head of the line (a component,
// "fwcheck: verifying") and what is done to the bytes ("written").
void ProgressLabel(const char* label, const char* verb = "written");
// A piece of work of `files` files and `bytes` bytes begins; its progress
// is counted from nothing.
void ProgressBegin(const char* what, uint64_t files, uint64_t bytes);
// One more file of `bytes` bytes is written.
void ProgressAdvance(uint64_t bytes);
// The work is over: the line, when one was shown, is cleared.
void ProgressEnd(void);
// A wait of at most `seconds` begins: while it lasts (past its first
// second) the line shows the time left, from a thread of its own.
void ProgressWaitBegin(const char* what, int seconds);
void ProgressWaitEnd(void);
// 1 when standard error is a console.
int ProgressConsole(void);
