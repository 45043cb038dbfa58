// Directory listings kept for the case-insensitive name lookup.
//
// Finding that a name matches nothing in its directory ignoring case means
// reading the whole directory; a removal or an extraction asks that for
// every new file. The listings read are kept, folded to upper case, and
// kept current by inotify: the kernel queues an event for every entry
// created, deleted or renamed in a watched directory, by any process on the
// host, simulated or not, before the call that made the change returns.
// Every lookup first applies the queued events, so it answers as a fresh
// read of the directory would. A listing is keyed by the directory's inode,
// and each lookup states the path's directory again (stat), so a directory
// renamed, replaced or reached through another path is never answered for
// by a listing that is not its own. A directory on a file system whose
// changes may come from elsewhere (a network share) is not kept; when
// inotify is not to be had, or its queue overflowed, listings are dropped
// and read again. A forked child starts with no listings and a queue of
// its own, so that its reads take no event from its parent. A directory is
// watched only from its second lookup on: the first is answered by reading
// it, so a run that looks once (a listing's look for a missing marker) sets
// up no watch, whose teardown at the exit costs more than the read.
#pragma once

#include <stddef.h>
#include <sys/stat.h>

#include <string>
#include <vector>

// Looks `name` (`length` bytes) up ignoring case (SimFoldCase) in the host
// `directory`, whose status is `known` when the caller has just taken it
// (null otherwise). 1: found, `name` rewritten in place to the smallest
// matching spelling; 0: no entry matches; -1: no answer (the caller reads
// the directory itself).
int SimDirCacheRespell(const char* directory, const struct stat* known, char* name, size_t length);

// The names in the host `directory`, as readdir would give them ("." and
// ".." too), in no particular order; only those equal to `literal` ignoring
// case when it is not null. 1 when answered from a kept listing, 0
// when the caller reads the directory itself.
int SimDirCacheNames(const char* directory, const char* literal, std::vector<std::string>* names);
