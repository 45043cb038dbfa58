// What a power loss keeps: the simulated machine's notion of a flush.
//
// A file's data is durable once the program has flushed it: FlushFileBuffers
// on a handle, or RuntimeCommit (fflush plus _commit) on a stream; closing
// it is not a flush. A power loss cuts every file this process wrote back
// to its size at its last flush, or at its opening when it was never
// flushed; creations, deletions, renames and links stay. Data overwritten in place
// below that size keeps its new bytes (only lengths are tracked).
//
// Tracking costs nothing unless the fault list holds a powerloss rule:
// every function here returns at once otherwise. The record lives in this
// process only, since the process that meets the power loss cuts the files
// back itself before it dies.
#pragma once

// A file opened for writing on `fd`: its size now is what a power loss
// keeps, unless it already holds unflushed data from an earlier open.
void SimDurableOpened(int fd);
// The file on `fd` was flushed: its whole size is durable.
void SimDurableFlushed(int fd);
// The volume whose root directory is open on `fd` was flushed: every file
// under it is durable.
void SimDurableFlushedVolume(int fd);
// `from` (a host path) was renamed to `to`: tracked files under it follow.
void SimDurableRenamed(const char* from, const char* to);
// `link` (a host path) was made a second name of `existing`: a tracked
// file keeps its unflushed data under either name, and loses it under
// whichever is left.
void SimDurableLinked(const char* existing, const char* link);
// Cuts every tracked file back to its durable size.
void SimDurableLoseUnflushed(void);
