// CreateHardLinkA found at run time (see links.h).
#include "platform/links.h"

#include "platform/win32.h"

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

} // namespace

int PlatformCreateHardLink(const char* newName, const char* existing) {
    static const CreateHardLinkCall call = FindCreateHardLink();
    if (!call) {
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
    return call(link, target, (directory ? 1u : 0u) | 2u) ? TRUE : FALSE;
}
