/*
 * Takes, releases and probes byte locks with fcntl's open file description commands, so two
 * separate opens conflict even within one process, while duplicates of a descriptor share their
 * locks.
 */
#include "platform/posix/bytelock.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>

namespace {

struct flock ByteRange(short type, off_t byte, off_t count = 1) {
    struct flock range;
    // Zeroing also clears l_pid, which the F_OFD commands require to be 0.
    memset(&range, 0, sizeof range);
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = byte;
    range.l_len = count;
    return range;
}

} // namespace

int SimByteLock(int fd, off_t byte, short type, int wait) {
    struct flock range = ByteRange(type, byte);
    int result;
    do {
        result = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &range);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

int SimByteHeldElsewhere(int fd, off_t byte) {
    // A write lock conflicts with any lock another description holds.
    struct flock probe = ByteRange(F_WRLCK, byte);
    if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return 0;
    // The call overwrote the probe: F_UNLCK means nothing conflicts, any other type describes a
    // conflicting lock.
    return probe.l_type != F_UNLCK;
}

int SimRangeHeldElsewhere(int fd, off_t first, off_t count) {
    struct flock probe = ByteRange(F_WRLCK, first, count);
    if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return 1;
    return probe.l_type != F_UNLCK;
}
