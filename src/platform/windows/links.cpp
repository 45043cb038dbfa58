// CreateHardLinkA found at run time (see links.h).
#include "platform/links.h"

#include "platform/win32.h"

#include <stdio.h>

namespace {

typedef BOOL(WINAPI* CreateHardLinkCall)(LPCSTR, LPCSTR, LPSECURITY_ATTRIBUTES);

CreateHardLinkCall FindCreateHardLink() {
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    if (!kernel) return nullptr;
    return reinterpret_cast<CreateHardLinkCall>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "CreateHardLinkA")));
}

typedef BOOLEAN(WINAPI* CreateSymbolicLinkCall)(LPCSTR, LPCSTR, DWORD);

CreateSymbolicLinkCall FindCreateSymbolicLink() {
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    if (!kernel) return nullptr;
    return reinterpret_cast<CreateSymbolicLinkCall>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "CreateSymbolicLinkA")));
}

// Wine's CreateSymbolicLinkA makes nothing (and says it did); there the
// link is the host's own symbolic link, which Wine takes for a reparse point.
// Made by the host's ln, started as Wine starts a host program.
typedef char*(CDECL* WineUnixNameCall)(LPCWSTR);

bool WineHostLink(const char* link, const char* target) {
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    WineUnixNameCall unixName = kernel ? reinterpret_cast<WineUnixNameCall>(reinterpret_cast<void*>(
                                             GetProcAddress(kernel, "wine_get_unix_file_name")))
                                       : nullptr;
    if (!unixName) return false;
    WCHAR wide[2][MAX_PATH];
    const char* names[2] = {target, link};
    for (int i = 0; i < 2; ++i) {
        size_t n = 0;
        for (; names[i][n] && n < MAX_PATH - 1; ++n)
            wide[i][n] = (WCHAR)(unsigned char)names[i][n];
        if (names[i][n]) return false;
        wide[i][n] = 0;
    }
    char* from = unixName(wide[0]);
    char* to = unixName(wide[1]);
    char command[3 * MAX_PATH];
    int n =
        from && to ? snprintf(command, sizeof command, "/bin/ln -s \"%s\" \"%s\"", from, to) : -1;
    if (from) HeapFree(GetProcessHeap(), 0, from);
    if (to) HeapFree(GetProcessHeap(), 0, to);
    if (n < 0 || n >= (int)sizeof command) return false;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return false;
    if (process.hProcess) CloseHandle(process.hProcess);
    if (process.hThread) CloseHandle(process.hThread);
    // A host program's end cannot be waited for: the link is looked for.
    for (int tries = 0; tries < 100; ++tries) {
        if (GetFileAttributesA(link) != INVALID_FILE_ATTRIBUTES) return true;
        Sleep(50);
    }
    return false;
}

} // namespace

int PlatformCreateHardLink(const char* newName, const char* existing) {
    // The lookup runs once, on the first call, and its result is kept even when null, so a missing
    // export is not searched for again.
    static const CreateHardLinkCall call = FindCreateHardLink();
    if (!call) {
        // Callers can read the reason from GetLastError, as after a failed system call.
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return FALSE;
    }
    return call(newName, existing, nullptr);
}

int PlatformCreateSymbolicLink(const char* link, const char* target, int directory) {
    static const CreateSymbolicLinkCall call = FindCreateSymbolicLink();
    if (!call) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return FALSE;
    }
    // 1: a directory link; 2: allowed without the privilege in developer mode.
    BOOL made = call(link, target, (directory ? 1u : 0u) | 2u) ? TRUE : FALSE;
    if (made && GetFileAttributesA(link) == INVALID_FILE_ATTRIBUTES)
        made = WineHostLink(link, target) ? TRUE : FALSE;
    return made;
}
