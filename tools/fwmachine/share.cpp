// Share letters as hold and product take them.
#include "commands.h"

#include "platform/win32.h"

#include <string.h>

// Turns share letters into FILE_SHARE flags, returning 1 on success: "rw" gives read and write,
// "none" gives 0. Empty text or another letter returns 0, possibly with earlier flags already set.
int ParseShare(const char* letters, DWORD* share) {
    *share = 0;
    if (strcmp(letters, "none") == 0) return 1;
    if (!*letters) return 0;
    for (const char* p = letters; *p; ++p) {
        if (*p == 'r')
            *share |= FILE_SHARE_READ;
        else if (*p == 'w')
            *share |= FILE_SHARE_WRITE;
        else if (*p == 'd')
            *share |= FILE_SHARE_DELETE;
        else
            return 0;
    }
    return 1;
}
