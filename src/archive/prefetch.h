// Bzip2 members of one or more archives decoded ahead by worker threads,
// each from its own read-only handles, into memory bounded by a window. The
// workers only read: the thread that extracts writes every byte to disk
// itself, in member order, so the journal sees each change before it
// happens.
#pragma once

#include "archive/archive.h"

struct ArchivePrefetch;

// One archive of a run of extractions, in the order they are made: its
// open handle, its file, and which of its entries (by their place in the
// handle's list) the extraction passes over (null: none).
struct ArchivePrefetchSource {
    ArchiveHandle* handle;
    const char* path;
    const unsigned char* passedOver;
};

// The number of decoding workers: FIXWRIGHT_THREADS when set to a number of
// at least 1 (at most 32), else one per processor up to 8, and one on the
// older Windows family.
// One means no workers: every member is decoded where it is written.
int ArchivePrefetchWorkers();

// Starts workers on the compressed members that extractions of every
// member of each source, one source after the other, will write, in that
// order. Null when there is nothing to gain or no worker could start: the
// extractions then decode each member themselves.
ArchivePrefetch* ArchivePrefetchStart(const ArchivePrefetchSource* sources, int count);

// Adds the members of more sources, after every source so far, for the
// same workers to decode once those before them are taken: the sources of
// an extraction that follows. The index the first one added has among the
// sources (for ArchivePrefetchRetire); -1 when they cannot be added, and
// nothing changed.
int ArchivePrefetchAppend(ArchivePrefetch* prefetch, const ArchivePrefetchSource* sources,
                          int count);

// Writes the entry's body into `out` and closes it, as ArchiveBodyWrite
// does and with the same results, from the bytes a worker decoded when it
// has them. Members must be asked for in the extractions' order; a member
// passed over (it failed before its body) is dropped. A null prefetch, or a
// member no worker holds, is decoded here from the extraction's handle. A
// null `out` only decodes and checks the body, as ArchiveBodyWrite's does.
int ArchivePrefetchWrite(ArchivePrefetch* prefetch, ArchiveHandle* handle,
                         const ArchiveEntry* entry, FILE* out, int* error);

// The extraction of source `index` is over: what is left of its members is
// dropped and the workers' handles on its archive are closed, so that the
// archive may be deleted.
void ArchivePrefetchRetire(ArchivePrefetch* prefetch, int index);

// Stops the workers, waits for them and frees what they decoded.
void ArchivePrefetchStop(ArchivePrefetch* prefetch);
