// The Windows directory and the environment as a Windows program reads them.
#include "platform/posix/win32_posix.h"

#include <stdlib.h>
#include <string.h>

namespace {

const char kWindowsDirectory[] = "C:\\Windows";

// The host's PATH is a list of host paths joined by ":"; a Windows program
// reads its PATH as a list joined by ";" (a host path has no drive, so each
// one is still a path the machine opens).
bool ListVariable(const char* name) {
    return strcasecmp(name, "PATH") == 0;
}

} // namespace

UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) {
    UINT length = (UINT)(sizeof kWindowsDirectory - 1);
    if (!buffer || size <= length) return length + 1;
    memcpy(buffer, kWindowsDirectory, length + 1);
    return length;
}

DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size) {
    const char* value = name ? getenv(name) : nullptr;
    if (!value) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    DWORD length = (DWORD)strlen(value);
    if (!buffer || size <= length) return length + 1;
    memcpy(buffer, value, length + 1);
    if (ListVariable(name))
        for (char* p = buffer; *p; ++p)
            if (*p == ':') *p = ';';
    return length;
}
