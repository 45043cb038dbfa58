// Administration of a Windows (or Wine) system (see machine_admin.h): what a
// real system lets fwmachine do, and a reason for what it does not.
#include "platform/machine_admin.h"

#include "platform/win32.h"

#include <stdio.h>
#include <string.h>

namespace {

int Refuse(char* why, int whySize, const char* reason) {
    if (why && whySize > 0) snprintf(why, (size_t)whySize, "%s", reason);
    return 0;
}

// Wine's ntdll exports its version; Windows' does not.
bool RunningUnderWine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

} // namespace

int MachineReboot(char* why, int whySize) {
    return Refuse(why, whySize,
                  "a real system carries out its pending operations when it restarts");
}

int MachineSetFamily(int older, char* why, int whySize) {
    if (!RunningUnderWine())
        return Refuse(why, whySize, "the Windows family of a real system cannot be changed");
    // Wine reports the Windows version that HKCU\Software\Wine names.
    HKEY key;
    LONG status = RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Wine", 0, nullptr, 0, KEY_SET_VALUE,
                                  nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) {
        if (why && whySize > 0)
            snprintf(why, (size_t)whySize, "cannot open HKCU\\Software\\Wine: error %ld",
                     (long)status);
        return 0;
    }
    const char* version = older ? "win98" : "winxp";
    status =
        RegSetValueExA(key, "Version", 0, REG_SZ, (const BYTE*)version, (DWORD)strlen(version) + 1);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) {
        if (why && whySize > 0)
            snprintf(why, (size_t)whySize, "cannot set Wine's Version: error %ld", (long)status);
        return 0;
    }
    return 1;
}

int MachineFaultNames(const char* const** names, char* why, int whySize) {
    *names = nullptr;
    return Refuse(why, whySize, "only a simulated machine has a fault switch");
}
