// Little-endian integers and length-prefixed strings of the archive format.
#include "archive/archive.h"

#include <string.h>

namespace {

// Returns 0, the failure result of the functions below, so a caller can store the code and leave
// in one statement.
int SetError(int* error, int code) {
    *error = code;
    return 0;
}

} // namespace

// `error` must not be null: it is cleared before the other arguments are checked.
int ArchiveReadInt(FILE* file, int32_t* out, int* error) {
    *error = 0;
    if (!file || !out) return SetError(error, ArchiveErrorArgument);
    unsigned char bytes[4];
    if (fread(bytes, 1, sizeof bytes, file) != sizeof bytes)
        return SetError(error, ArchiveErrorRead);
    // Each byte is widened before its shift, since a plain int could overflow at `<< 24`. Bytes FE
    // FF FF FF give 0xFFFFFFFE, which is returned as -2.
    uint32_t value = (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 |
                     (uint32_t)bytes[3] << 24;
    *out = (int32_t)value;
    return 1;
}

int ArchiveWriteInt(FILE* file, int32_t value, int* error) {
    *error = 0;
    if (!file) return SetError(error, ArchiveErrorArgument);
    uint32_t bits = (uint32_t)value;
    unsigned char bytes[4] = {(unsigned char)bits, (unsigned char)(bits >> 8),
                              (unsigned char)(bits >> 16), (unsigned char)(bits >> 24)};
    if (fwrite(bytes, 1, sizeof bytes, file) != sizeof bytes)
        return SetError(error, ArchiveErrorWrite);
    return 1;
}

// `capacity` includes the terminator: 8 admits at most 7 characters. A refused length leaves the
// file just past the prefix and the buffer untouched.
int ArchiveReadString(FILE* file, char* buffer, int32_t capacity, int* error) {
    *error = 0;
    if (!file || !buffer) return SetError(error, ArchiveErrorArgument);
    int32_t length;
    if (!ArchiveReadInt(file, &length, error)) return 0;
    // A negative length cannot be a size: refuse it like an oversized one.
    if (length < 0 || length >= capacity) return SetError(error, ArchiveErrorStringLength);
    if (length > 0 && fread(buffer, 1, (size_t)length, file) != (size_t)length)
        return SetError(error, ArchiveErrorRead);
    buffer[length] = '\0';
    return 1;
}

// Returns the bytes written, prefix included: "abc" gives 7 and an empty string 4, so 0 can only
// mean failure.
int32_t ArchiveWriteString(FILE* file, const char* text, int* error) {
    *error = 0;
    if (!file || !text) return SetError(error, ArchiveErrorArgument);
    size_t length = strlen(text);
    // Keeps `length + 4` within int32_t for the return value.
    if (length > (size_t)INT32_MAX - 4) return SetError(error, ArchiveErrorStringLength);
    if (!ArchiveWriteInt(file, (int32_t)length, error)) return 0;
    if (length > 0 && fwrite(text, 1, length, file) != length)
        return SetError(error, ArchiveErrorWrite);
    return (int32_t)length + 4;
}
