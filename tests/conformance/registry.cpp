// The registry's typed values, and delayed moves recorded in
// PendingFileRenameOperations.
#include "conform.h"

#include <string.h>

#include <string>

namespace {

// Both value cases create this key under HKEY_LOCAL_MACHINE and delete it at their end, so the
// next one starts with no values in it.
const char kKey[] = "Software\\FwConform";
const char kSessionManager[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";

// Opens the key if it is there already, with whatever values it holds, and makes it otherwise. The
// caller closes the handle; null means failure.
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
    // A value longer than these 4096 bytes makes the query fail, and so also reads as "<missing>".
    char data[4096];
    DWORD size = sizeof data;
    DWORD type = 0;
    LONG status =
        RegQueryValueExA(key, "PendingFileRenameOperations", nullptr, &type, (LPBYTE)data, &size);
    // Closed before the status is looked at, so that every return below leaves no handle open.
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return "<missing>";
    if (type != REG_MULTI_SZ) return "<not REG_MULTI_SZ>";
    // Built from the size and not as a C string: the value holds a null after each path, and the
    // comparison covers every one of them.
    return std::string(data, size);
}

// Removes the whole value, whoever recorded its entries, so a later Pending() shows only what was
// recorded since. A value that is not there is no error here.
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
    // The size of a string value counts its terminator: five letters and the null make 6.
    CHECK(RegSetValueExA(key, "Text", 0, REG_SZ, (const BYTE*)"hello", 6) == ERROR_SUCCESS);
    // The null written after "two" ends that string, and the one the compiler adds ends the list:
    // 4 + 4 + 1 = 9 bytes.
    const char multi[] = "one\0two\0";
    CHECK(RegSetValueExA(key, "List", 0, REG_MULTI_SZ, (const BYTE*)multi, sizeof multi) ==
          ERROR_SUCCESS);

    // The size goes in as the room in the buffer and comes back as the bytes of the value, so it
    // is set again before each query.
    DWORD type = 0, value = 0, size = sizeof value;
    // Asked for as "number" though written as "Number": value names ignore case.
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
    // Room enough for a DWORD again, so the error can only come from the missing name.
    size = sizeof value;
    CHECK(RegQueryValueExA(key, "Absent", nullptr, &type, (LPBYTE)&value, &size) ==
          ERROR_FILE_NOT_FOUND);
    CHECK(RegDeleteValueA(key, "Absent") == ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
    CHECK(RegDeleteKeyA(HKEY_LOCAL_MACHINE, kKey) == ERROR_SUCCESS);
    CHECK(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key) == ERROR_FILE_NOT_FOUND);
}

// Any name and any bytes, of any type, come back as they were written,
// through a fresh handle and through the enumeration.
CONFORM_CASE(ValuesKeepEveryByteWhateverTheirNameOrType) {
    using namespace std::string_literals;
    // The data is a std::string because it holds nulls. The s suffix keeps those inside a literal
    // but does not count the compiler's own, so each terminator is spelled out: "a\0b c\0\0"s is 7
    // bytes, two strings and the end of the list.
    struct Case {
        const char* name;
        DWORD type;
        std::string data;
    } cases[] = {
        {"", REG_SZ, "default\0"s},
        {"Quoted \"name\" = 1", REG_SZ, "say \"hi\" = \\\\server\\x\0"s},
        {"Lines", REG_EXPAND_SZ, "one\ntwo\r\n%PATH%\0"s},
        {"Multi", REG_MULTI_SZ, "a\0b c\0\0"s},
        {"Dword", REG_DWORD, "\x01\x00\x00\x80"s},
        {"Binary\tname%20", REG_BINARY, "\0\xff\n\r%"s},
        {"Empty", REG_BINARY, ""},
        {"Odd type", 0x12345, "x"},
    };
    HKEY key = Create();
    CHECK(key != nullptr);
    if (!key) return;
    for (const Case& c : cases)
        CHECK(RegSetValueExA(key, c.name, 0, c.type, (const BYTE*)c.data.data(),
                             (DWORD)c.data.size()) == ERROR_SUCCESS);
    // Reading goes through a second handle with read access only, so nothing depends on the one
    // that wrote.
    RegCloseKey(key);
    CHECK(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key) == ERROR_SUCCESS);
    for (const Case& c : cases) {
        BYTE data[64];
        DWORD size = sizeof data, type = 0;
        CHECK(RegQueryValueExA(key, c.name, nullptr, &type, data, &size) == ERROR_SUCCESS);
        CHECK(type == c.type && std::string((char*)data, size) == c.data);
    }
    // Windows enumerates values in the order they were made; Wine in the
    // order of their names.
    const DWORD count = sizeof cases / sizeof cases[0];
    // Stays 1 only if the value at each index i is the one cases[i] wrote.
    int inOrder = 1;
    int found[count] = {};
    for (DWORD i = 0; i < count; ++i) {
        char name[64];
        // Both sizes are set anew for each index, because the call replaces them with the lengths
        // of the value it returned.
        DWORD nameSize = sizeof name, type = 0;
        BYTE data[64];
        DWORD dataSize = sizeof data;
        CHECK(RegEnumValueA(key, i, name, &nameSize, nullptr, &type, data, &dataSize) ==
              ERROR_SUCCESS);
        // Matched by name, since the order may differ. With count lookups and count different
        // names, every entry of found can be set only if no value comes twice.
        for (DWORD j = 0; j < count; ++j) {
            if (strcmp(cases[j].name, name) != 0) continue;
            found[j] = 1;
            CHECK(type == cases[j].type && std::string((char*)data, dataSize) == cases[j].data);
            if (j != i) inOrder = 0;
        }
    }
    for (DWORD j = 0; j < count; ++j)
        CHECK(found[j]);
    TODO_WINE(inOrder);
    char name[64];
    DWORD nameSize = sizeof name;
    // The index just past the last value must find nothing, which shows that the key holds no
    // values besides those written.
    CHECK(RegEnumValueA(key, count, name, &nameSize, nullptr, nullptr, nullptr, nullptr) ==
          ERROR_NO_MORE_ITEMS);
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
    // Starts from an absent value, so that the whole of it can be compared below.
    ClearPending();
    SetLastError(0);
    BOOL moved = MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_DELAY_UNTIL_REBOOT);
    // Names a file that does not exist yet; the deletion is still expected to be recorded, after
    // the move that would create it.
    BOOL deleted = MoveFileExA(to.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    if (ConformOlderFamily()) {
        // Wine keeps the NT family's MoveFileExA when it reports an older
        // version.
        TODO_WINE(!moved && GetLastError() == ERROR_CALL_NOT_IMPLEMENTED);
        // The moves may have been recorded here all the same, so they are taken back before
        // leaving.
        ClearPending();
        return;
    }
    // A replacing move marks its target with "!"; only a null new name is
    // a deletion.
    BOOL replacing = MoveFileExA(from.c_str(), to.c_str(),
                                 MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING);
    CHECK(moved && deleted && replacing);
    SetLastError(0);
    // An empty new name is refused, unlike a null one, and must add no entry: the expected value
    // below has none for it.
    CHECK(!MoveFileExA(from.c_str(), "", MOVEFILE_DELAY_UNTIL_REBOOT));
    CHECK_ERROR(ERROR_PATH_NOT_FOUND);
    std::string z(1, '\0');
    // Three pairs in the order of the calls: from and to, to and an empty string, from and "!"
    // with to. Each string ends in a null, so the empty one shows as a second null after its
    // source. The last null ends the list.
    std::string expected = "\\??\\" + from + z + "\\??\\" + to + z + "\\??\\" + to + z + z +
                           "\\??\\" + from + z + "!\\??\\" + to + z + z;
    CHECK(Pending() == expected);
    // Recording a move leaves the file where it is.
    CHECK(GetFileAttributesA(from.c_str()) != INVALID_FILE_ATTRIBUTES);
    // Keeps the next restart from carrying out these moves.
    ClearPending();
}
