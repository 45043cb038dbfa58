// fwmachine pending: the operations Windows will carry out at the next
// reboot, read from PendingFileRenameOperations as Windows keeps them.
#include "commands.h"
#include "win32text.h"

#include "platform/win32.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

const char kSessionManager[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";

// The path of a recorded "\??\PATH" or "!\??\PATH".
std::string Shown(std::string path) {
    if (!path.empty() && path[0] == '!') path.erase(0, 1);
    if (path.compare(0, 4, "\\??\\") == 0) path.erase(0, 4);
    return path;
}

} // namespace

int CommandPending(int argc, char**) {
    if (argc != 0) return Fail("pending: takes no arguments");
    HKEY key;
    LSTATUS status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_READ, &key);
    if (status == ERROR_FILE_NOT_FOUND) return 0;
    if (status != ERROR_SUCCESS)
        return Fail("pending: cannot open the Session Manager key: error %ld (%s)", (long)status,
                    Win32ErrorText((long)status));
    DWORD size = 0, type = 0;
    std::string data;
    status = RegQueryValueExA(key, "PendingFileRenameOperations", nullptr, &type, nullptr, &size);
    if (status == ERROR_SUCCESS) {
        data.resize(size + 1);
        status = RegQueryValueExA(key, "PendingFileRenameOperations", nullptr, &type,
                                  (LPBYTE)&data[0], &size);
        data.resize(size);
    }
    RegCloseKey(key);
    if (status == ERROR_FILE_NOT_FOUND) return 0;
    if (status != ERROR_SUCCESS)
        return Fail("pending: cannot read the operations: error %ld (%s)", (long)status,
                    Win32ErrorText((long)status));

    // Read in pairs: an empty string is a deletion's target; only an odd
    // empty string at the end is the list's terminator.
    std::vector<std::string> strings;
    for (size_t start = 0; start < data.size();) {
        size_t nul = data.find('\0', start);
        if (nul == std::string::npos) nul = data.size();
        strings.push_back(data.substr(start, nul - start));
        start = nul + 1;
    }
    if (strings.size() % 2 && strings.back().empty()) strings.pop_back();
    if (strings.size() % 2) strings.emplace_back();
    for (size_t i = 0; i < strings.size(); i += 2) {
        if (strings[i + 1].empty()) {
            printf("delete %s\n", Shown(strings[i]).c_str());
        } else {
            printf("rename %s -> %s\n", Shown(strings[i]).c_str(), Shown(strings[i + 1]).c_str());
        }
    }
    return 0;
}
