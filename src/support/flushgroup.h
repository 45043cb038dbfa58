// Files made durable together: one flush of their volume instead of one
// flush each. A removal writes thousands of files (the journal's copies,
// the restored files), and every flush waits for the disk; Windows flushes
// a whole volume with one FlushFileBuffers on the volume's handle, which
// only an administrator may open. Where the volume cannot be opened or
// flushed (tried once, when first needed), or a file may lie on another
// volume mounted below a folder, each file is flushed at its close as before.
#pragma once

#include <stdio.h>

// Opens the group: from now on a stream may leave its flush to it. Called
// when a journal begins, so that whatever the group holds is flushed before
// the journal's commit.
void FlushGroupStart(void);

// Closes the volume handles and lets every stream flush itself again. What
// was left to the group and not flushed by FlushGroupFlush stays unflushed:
// the caller flushes first unless it is giving up (a rollback writes its
// files with their own flushes).
void FlushGroupStop(void);

// Leaves the flush of `stream`, open for writing `path`, to the group when
// the group is open and can flush the volume of `path`; 1 when it does.
int FlushGroupDefer(FILE* stream, const char* path);

// Closes `stream`: a stream left to the group is closed as it is, any other
// is committed first (RuntimeCommit). 1 when the close (and commit) worked.
int FlushGroupClose(FILE* stream);

// Flushes the volume of every file closed by the group since the last flush;
// 1 when each of them is durable now.
int FlushGroupFlush(void);
