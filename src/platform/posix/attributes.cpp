// Windows attributes of host files (see attributes.h).
#include "platform/posix/attributes.h"

#include <errno.h>
#include <stdint.h>
#include <sys/xattr.h>

namespace {

const char kName[] = "user.fixwright.attributes";
const DWORD kStored = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

DWORD Stored(const char* host, bool directory) {
    uint32_t value = 0;
    // A missing attribute, a failed read and a value of another size all count as never set.
    if (getxattr(host, kName, &value, sizeof value) != (ssize_t)sizeof value)
        return directory ? 0 : FILE_ATTRIBUTE_ARCHIVE;
    return value & kStored;
}

} // namespace

DWORD SimAttributesOf(const char* host, const struct stat& st) {
    bool directory = S_ISDIR(st.st_mode);
    DWORD attributes = Stored(host, directory);
    if (directory) return attributes | FILE_ATTRIBUTE_DIRECTORY;
    if (!(st.st_mode & 0222)) attributes |= FILE_ATTRIBUTE_READONLY;
    // NORMAL only ever stands alone: a writable file stored with no bits yields it, a read-only
    // one yields just READONLY.
    return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

int SimStoreAttributes(const char* host, DWORD attributes) {
    // Read-only and directory bits are masked off, since SimAttributesOf takes those from the
    // mode.
    uint32_t value = attributes & kStored;
    if (setxattr(host, kName, &value, sizeof value, 0) == 0) return 1;
    // A host without extended attributes keeps only read-only.
    return errno == ENOTSUP ? 1 : 0;
}

int SimReplaceRefused(const char* host, const struct stat& st, DWORD newAttributes) {
    DWORD held =
        Stored(host, S_ISDIR(st.st_mode)) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    // Extra new bits do no harm, missing ones refuse: for a hidden system file, new attributes of
    // hidden alone leave system over, giving 1.
    return (held & ~newAttributes) != 0;
}
