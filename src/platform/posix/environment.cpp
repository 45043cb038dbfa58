// The Windows directory and the environment as a Windows program reads them.
#include "platform/posix/machine.h"
#include "platform/posix/syscalls.h"
#include "platform/posix/win32_posix.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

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

UINT GetDriveTypeA(LPCSTR root) {
    if (!root) return DRIVE_NO_ROOT_DIR;
    if ((root[0] == '\\' || root[0] == '/') && (root[1] == '\\' || root[1] == '/'))
        return DRIVE_REMOTE;
    char letter = (char)(root[0] | 0x20);
    if (letter < 'a' || letter > 'z' || root[1] != ':') return DRIVE_NO_ROOT_DIR;
    char name[3] = {letter, ':', '\0'};
    HKEY key = nullptr;
    if (SimRegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Wine\\Drives", 0, KEY_READ, &key) ==
        ERROR_SUCCESS) {
        char type[32] = {0};
        DWORD size = sizeof type - 1, valueType = 0;
        LSTATUS status = SimRegQueryValueExA(key, name, nullptr, &valueType, (LPBYTE)type, &size);
        SimRegCloseKey(key);
        if (status == ERROR_SUCCESS) {
            if (strcasecmp(type, "network") == 0) return DRIVE_REMOTE;
            if (strcasecmp(type, "cdrom") == 0) return DRIVE_CDROM;
            if (strcasecmp(type, "floppy") == 0) return DRIVE_REMOVABLE;
        }
    }
    char host[PATH_MAX];
    struct stat st;
    if (!SimMachinePath("dosdevices", host, sizeof host)) return DRIVE_UNKNOWN;
    size_t length = strlen(host);
    if (length + 4 >= sizeof host) return DRIVE_UNKNOWN;
    host[length] = '/';
    memcpy(host + length + 1, name, 3);
    return stat(host, &st) == 0 && S_ISDIR(st.st_mode) ? DRIVE_FIXED : DRIVE_NO_ROOT_DIR;
}
