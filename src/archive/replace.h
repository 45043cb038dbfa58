// Replacing an extraction target that cannot be opened for writing (a file
// in use): move it aside or write beside it, and finish at the next reboot.
#pragma once

#include <stdio.h>

// Returns the stream that receives the member's new content (the target
// itself or its aside file), or null with the error set (2, 66, 71).
FILE* ArchiveReplaceLocked(const char* target, const char* memberName, int* error);
// When an earlier replacement in this process left the target's new
// content waiting in an aside that the reboot moves over it, and that is
// still pending: sets *waiting and opens the aside again for the newer
// content (null with the error set when it cannot be). One replacement per
// target: a second one would need the deletion of the target that the
// first one's move waits for, and leave the first aside behind for good.
// Otherwise *waiting is 0 and the result null.
FILE* ArchiveReplaceAgain(const char* target, int* waiting, int* error);
