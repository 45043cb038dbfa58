// The registry's typed values, and delayed moves recorded in
// PendingFileRenameOperations.
#include "conform.h"

#include <string.h>

#include <string>

namespace {

const char kKey[] = "Software\\FwConform";
const char kSessionManager[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";

HKEY Create() {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return nullptr;
    return key;
}

// The Session Manager's PendingFileRenameOperations, raw, or "<missing>".
std::string Pending() {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "<no key>";
    char data[4096];
    DWORD size = sizeof data;
    DWORD type = 0;
    LONG status =
        RegQueryValueExA(key, "PendingFileRenameOperations", nullptr, &type, (LPBYTE)data, &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return "<missing>";
    if (type != REG_MULTI_SZ) return "<not REG_MULTI_SZ>";
    return std::string(data, size);
}

void ClearPending() {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_ALL_ACCESS, &key) !=
        ERROR_SUCCESS)
        return;
    RegDeleteValueA(key, "PendingFileRenameOperations");
    RegCloseKey(key);
}

} // namespace

CONFORM_CASE(ValuesKeepTheirTypeAndBytes) {
    HKEY key = Create();
    CHECK(key != nullptr);
    if (!key) return;
    DWORD number = 0x12345678;
    CHECK(RegSetValueExA(key, "Number", 0, REG_DWORD, (const BYTE*)&number, sizeof number) ==
          ERROR_SUCCESS);
    CHECK(RegSetValueExA(key, "Text", 0, REG_SZ, (const BYTE*)"hello", 6) == ERROR_SUCCESS);
    const char multi[] = "one\0two\0";
    CHECK(RegSetValueExA(key, "List", 0, REG_MULTI_SZ, (const BYTE*)multi, sizeof multi) ==
          ERROR_SUCCESS);

    DWORD type = 0, value = 0, size = sizeof value;
    CHECK(RegQueryValueExA(key, "number", nullptr, &type, (LPBYTE)&value, &size) == ERROR_SUCCESS);
    CHECK(type == REG_DWORD && value == number && size == sizeof number);
    char text[16] = {};
    size = sizeof text;
    CHECK(RegQueryValueExA(key, "TEXT", nullptr, &type, (LPBYTE)text, &size) == ERROR_SUCCESS);
    CHECK(type == REG_SZ && size == 6 && strcmp(text, "hello") == 0);
    char list[16] = {};
    size = sizeof list;
    CHECK(RegQueryValueExA(key, "List", nullptr, &type, (LPBYTE)list, &size) == ERROR_SUCCESS);
    CHECK(type == REG_MULTI_SZ && size == sizeof multi && memcmp(list, multi, size) == 0);

    // A buffer too small gives the size needed.
    char small[2];
    size = sizeof small;
    CHECK(RegQueryValueExA(key, "Text", nullptr, &type, (LPBYTE)small, &size) == ERROR_MORE_DATA);
    CHECK(size == 6);
    size = sizeof value;
    CHECK(RegQueryValueExA(key, "Absent", nullptr, &type, (LPBYTE)&value, &size) ==
          ERROR_FILE_NOT_FOUND);
    CHECK(RegDeleteValueA(key, "Absent") == ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
    CHECK(RegDeleteKeyA(HKEY_LOCAL_MACHINE, kKey) == ERROR_SUCCESS);
    CHECK(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key) == ERROR_FILE_NOT_FOUND);
}

// The NT family records a delayed move as a pair of NT paths (the target
// empty for a delete) in PendingFileRenameOperations; the older family has
// no delayed MoveFileExA at all.
CONFORM_CASE(DelayedMovesArePendingFileRenameOperations) {
    std::string from = ConformPath("old.dll");
    HANDLE file = CreateFileA(from.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    CloseHandle(file);
    std::string to = ConformPath("new.dll");
    ClearPending();
    SetLastError(0);
    BOOL moved = MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_DELAY_UNTIL_REBOOT);
    BOOL deleted = MoveFileExA(to.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    if (ConformOlderFamily()) {
        // Wine keeps the NT family's MoveFileExA when it reports an older
        // version.
        TODO_WINE(!moved && GetLastError() == ERROR_CALL_NOT_IMPLEMENTED);
        ClearPending();
        return;
    }
    CHECK(moved && deleted);
    std::string z(1, '\0');
    std::string expected = "\\??\\" + from + z + "\\??\\" + to + z + "\\??\\" + to + z + z + z;
    CHECK(Pending() == expected);
    CHECK(GetFileAttributesA(from.c_str()) != INVALID_FILE_ATTRIBUTES);
    ClearPending();
}
