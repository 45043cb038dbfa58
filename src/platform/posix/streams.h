// The streams RuntimeFopen opened, known by their FILE pointer, so that the
// runtime's stream calls (streams.cpp) can name the file they write and the
// fault switch can fail them; every other stream (the console's) is left to
// the C library untouched.
#pragma once

#include <stdio.h>

// Records a stream opened on `path` (as the program spelled it) over the
// descriptor `fd`. Returns 1, or 0 with errno EMFILE when as many streams
// are open as the Windows runtime allows.
int SimStreamAdd(FILE* stream, const char* path, int fd);

// The descriptor under a known stream, or -1.
int SimStreamFd(FILE* stream);
