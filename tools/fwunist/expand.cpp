// %NAME% expansion of a REG_EXPAND_SZ command, from the environment.
#include "fwunist.h"

#include <stdlib.h>
#include <string.h>

// Copies text to `out`, replacing each %NAME% that getenv knows; "%A%x" with A set to "b" gives
// "bx". Returns 0 as soon as a piece does not fit, leaving the earlier pieces, terminated, in
// `out`.
int FwunistExpand(const char* text, char* out, int size) {
    int used = 0;
    auto put = [&](const char* from, size_t length) {
        // Using >= keeps a byte for the terminator: with size 8, 7 characters fit and 8 do not.
        if (used + (int)length >= size) return 0;
        memcpy(out + used, from, length);
        used += (int)length;
        out[used] = '\0';
        return 1;
    };
    if (size <= 0) return 0;
    out[0] = '\0';
    for (const char* p = text; *p;) {
        const char* close = *p == '%' ? strchr(p + 1, '%') : nullptr;
        if (!close || close == p + 1) {
            // Plain text up to the next %, or a % that opens no name.
            const char* next = strchr(p + 1, '%');
            size_t length = next ? (size_t)(next - p) : strlen(p);
            if (!put(p, length)) return 0;
            p += length;
            continue;
        }
        char name[256];
        size_t length = (size_t)(close - p - 1);
        const char* value = nullptr;
        // A name of 256 characters or more is not looked up and stays as written, like an unknown
        // one.
        if (length < sizeof name) {
            memcpy(name, p + 1, length);
            name[length] = '\0';
            value = getenv(name);
        }
        if (value) {
            if (!put(value, strlen(value))) return 0;
            p = close + 1;
        } else {
            // Unknown: stays as written.
            if (!put(p, (size_t)(close - p) + 1)) return 0;
            p = close + 1;
        }
    }
    return 1;
}
