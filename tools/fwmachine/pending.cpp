// fwmachine pending: the operations Windows will carry out at the next
// reboot, read from PendingFileRenameOperations as Windows keeps them.
#include "commands.h"
#include "win32text.h"

#include "platform/win32.h"
#include "winsys/pending.h"

#include <stdio.h>
#include <string>

namespace {

// Reads the value's raw bytes with two queries, one for the size and one for the data, lets
// PendingParse split them into operations and prints one line for each. A missing key or a missing
// value means nothing is pending, so both print nothing and count as success.
const char kSessionManager[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";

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
        // The spare byte keeps &data[0] a real buffer even for an empty value; the resize after
        // the call cuts the string back to the size reported.
        data.resize(size + 1);
        status = RegQueryValueExA(key, "PendingFileRenameOperations", nullptr, &type,
                                  (LPBYTE)&data[0], &size);
        data.resize(size);
    }
    // Closed before the status is examined, so none of the returns below leaks the key.
    RegCloseKey(key);
    if (status == ERROR_FILE_NOT_FOUND) return 0;
    if (status != ERROR_SUCCESS)
        return Fail("pending: cannot read the operations: error %ld (%s)", (long)status,
                    Win32ErrorText((long)status));

    for (const PendingOperation& operation : PendingParse(data.data(), data.size())) {
        // An operation without a target is a deletion; one with a target is a rename.
        if (operation.to.empty()) {
            printf("delete %s\n", PendingPathOf(operation.from).c_str());
        } else {
            printf("rename %s -> %s\n", PendingPathOf(operation.from).c_str(),
                   PendingPathOf(operation.to).c_str());
        }
    }
    return 0;
}
