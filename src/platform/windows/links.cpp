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
