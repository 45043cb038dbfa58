// Bzip2 members of one archive decoded ahead by worker threads, each from
// its own read-only handle, into memory bounded by a window. The workers
// only read: the thread that extracts writes every byte to disk itself, in
// member order, so the journal sees each change before it happens.
#pragma once

#include "archive/archive.h"

struct ArchivePrefetch;

// The number of decoding workers: FIXWRIGHT_THREADS when set to a number of
// at least 1, else one per processor, and one on the older Windows family.
// One means no workers: every member is decoded where it is written.
int ArchivePrefetchWorkers();

// Starts workers on the compressed members an extraction of every member of
// `handle` will write, in that order; `path` is the archive's file. Null
// when there is nothing to gain or no worker could start: the extraction
// then decodes each member itself.
ArchivePrefetch* ArchivePrefetchStart(ArchiveHandle* handle, const char* path);

// Writes the entry's body into `out` and closes it, as ArchiveBodyWrite
// does and with the same results, from the bytes a worker decoded when it
// has them. Members must be asked for in the extraction's order; a member
// passed over (it failed before its body) is dropped. A null prefetch, or a
// member no worker holds, is decoded here from the extraction's handle.
int ArchivePrefetchWrite(ArchivePrefetch* prefetch, ArchiveHandle* handle,
                         const ArchiveEntry* entry, FILE* out, int* error);

// Stops the workers, waits for them and frees what they decoded.
void ArchivePrefetchStop(ArchivePrefetch* prefetch);
