// Locks on single bytes of a file, held by an open file description: the
// simulated machine's way of recording who holds a file, an event or a
// running service. The kernel releases them when the description is closed,
// also when its process exits or is killed, so no stale holder survives.
#pragma once

#include <sys/types.h>

// Takes (F_RDLCK, F_WRLCK) or releases (F_UNLCK) the lock on `byte`;
// `wait` blocks until it can be taken. 1 on success.
int SimByteLock(int fd, off_t byte, short type, int wait);

// 1 when another open file description holds a lock on `byte`.
int SimByteHeldElsewhere(int fd, off_t byte);
// 1 when another open file description holds a lock on some byte of the
// `count` bytes from `first`, or when that cannot be told (the caller then
// asks byte by byte); 0 when none does.
int SimRangeHeldElsewhere(int fd, off_t first, off_t count);
