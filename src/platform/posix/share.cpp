// Share modes (see share.h).
#include "platform/posix/share.h"

#include "platform/posix/bytelock.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

enum Marker {
    kReadHeld,
    kWriteHeld,
    kDeleteHeld,
    kReadDenied,
    kWriteDenied,
    kDeleteDenied,
    kImage,
};

// Far beyond any file the machine holds, and within what fcntl accepts.
constexpr off_t kMarkerBase = (off_t)1 << 62;

struct Wanted {
    bool read, write, remove;
};

Wanted AccessOf(DWORD access) {
    bool all = access & GENERIC_ALL;
    return {all || (access & GENERIC_READ), all || (access & GENERIC_WRITE),
            all || (access & DELETE)};
}

// 1 when some other open file description holds the marker.
bool Marked(int fd, Marker marker) {
    return SimByteHeldElsewhere(fd, kMarkerBase + marker);
}

// Whether any other description holds any marker: in the usual case none
// does, and one probe answers for all of them.
bool AnyMarked(int fd) {
    return SimRangeHeldElsewhere(fd, kMarkerBase, kImage + 1);
}

int Mark(int fd, Marker marker) {
    return SimByteLock(fd, kMarkerBase + marker, F_RDLCK, 0);
}

DWORD ConflictOn(int fd, unsigned ops) {
    if (!AnyMarked(fd)) return 0;
    if ((ops & SimShareRead) && Marked(fd, kReadDenied)) return ERROR_SHARING_VIOLATION;
    if ((ops & SimShareWrite) && (Marked(fd, kWriteDenied) || Marked(fd, kImage)))
        return ERROR_SHARING_VIOLATION;
    if ((ops & (SimShareDelete | SimShareRename)) && Marked(fd, kDeleteDenied))
        return ERROR_SHARING_VIOLATION;
    // A mapped image can be renamed but not deleted.
    if ((ops & SimShareDelete) && Marked(fd, kImage)) return ERROR_ACCESS_DENIED;
    return 0;
}

} // namespace

DWORD SimShareConflict(const char* hostPath, unsigned ops) {
    // A description of our own sees every holder's locks; O_NONBLOCK so a
    // FIFO never stalls the check. A file we cannot open has no holders we
    // could see.
    int fd = open(hostPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return 0;
    DWORD error = ConflictOn(fd, ops);
    close(fd);
    return error;
}

DWORD SimShareOpenConflict(int fd, DWORD access, DWORD share) {
    if (!AnyMarked(fd)) return 0;
    Wanted wanted = AccessOf(access);
    unsigned ops = (wanted.read ? SimShareRead : 0) | (wanted.write ? SimShareWrite : 0) |
                   (wanted.remove ? SimShareRename : 0);
    if (ConflictOn(fd, ops)) return ERROR_SHARING_VIOLATION;
    // An open that uses no data access is not a share holder (as on Windows).
    if (!ops) return 0;
    if (!(share & FILE_SHARE_READ) && Marked(fd, kReadHeld)) return ERROR_SHARING_VIOLATION;
    if (!(share & FILE_SHARE_WRITE) && Marked(fd, kWriteHeld)) return ERROR_SHARING_VIOLATION;
    if (!(share & FILE_SHARE_DELETE) && Marked(fd, kDeleteHeld)) return ERROR_SHARING_VIOLATION;
    return 0;
}

int SimShareHold(int fd, DWORD access, DWORD share) {
    Wanted wanted = AccessOf(access);
    if (!wanted.read && !wanted.write && !wanted.remove) return 1;
    if ((wanted.read && !Mark(fd, kReadHeld)) || (wanted.write && !Mark(fd, kWriteHeld)) ||
        (wanted.remove && !Mark(fd, kDeleteHeld)) ||
        (!(share & FILE_SHARE_READ) && !Mark(fd, kReadDenied)) ||
        (!(share & FILE_SHARE_WRITE) && !Mark(fd, kWriteDenied)) ||
        (!(share & FILE_SHARE_DELETE) && !Mark(fd, kDeleteDenied)))
        return 0;
    return 1;
}

int SimShareHoldImage(int fd) {
    return Mark(fd, kImage);
}
