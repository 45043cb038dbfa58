// Replacing an extraction target that cannot be opened for writing (a file
// in use): move it aside or write beside it, and finish at the next reboot.
#pragma once

#include <stdio.h>

// Returns the stream that receives the member's new content (the target
// itself or its aside file), or null with the error set (2, 66, 71).
FILE* ArchiveReplaceLocked(const char* target, const char* memberName, int* error);
