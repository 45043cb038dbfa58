// fwmachine pending: the operations Windows will carry out at the next
// reboot, read from PendingFileRenameOperations as Windows keeps them, then
// from WININIT.INI's [rename] section (the older family's list).
#include "commands.h"
#include "win32text.h"

#include "platform/win32.h"
#include "winsys/pending.h"

#include <stdio.h>
#include <string>
#include <vector>

namespace {

const char kSessionManager[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";

} // namespace

namespace {

// Both lists arrive in this form, where an empty destination marks a deletion.
void Print(const std::vector<PendingOperation>& operations) {
    for (const PendingOperation& operation : operations) {
        if (operation.to.empty()) {
            printf("delete %s\n", PendingPathOf(operation.from).c_str());
        } else {
            printf("rename %s -> %s\n", PendingPathOf(operation.from).c_str(),
                   PendingPathOf(operation.to).c_str());
        }
    }
}

// The NT family's list; 0 after a failure's message.
int PrintNtList() {
    HKEY key;
    LSTATUS status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_READ, &key);
    // Without the key nothing is pending, which is no failure: the caller goes on to the older
    // family's list.
    if (status == ERROR_FILE_NOT_FOUND) return 1;
    if (status != ERROR_SUCCESS) {
        Fail("pending: cannot open the Session Manager key: error %ld (%s)", (long)status,
             Win32ErrorText((long)status));
        return 0;
    }
    DWORD size = 0, type = 0;
    std::string data;
    // With no buffer this call only asks for the size; the second one reads the data.
    status = RegQueryValueExA(key, "PendingFileRenameOperations", nullptr, &type, nullptr, &size);
    if (status == ERROR_SUCCESS) {
        // The spare byte gives the pointer below something to point at even for an empty value. A
        // 120-byte value gets 121 bytes, is read with a limit of 120 and is trimmed to the size
        // the call returns. If the value grew in between, the second call fails and that is
        // reported below.
        data.resize(size + 1);
        status = RegQueryValueExA(key, "PendingFileRenameOperations", nullptr, &type,
                                  (LPBYTE)&data[0], &size);
        data.resize(size);
    }
    // Closed before the status is examined, so no return below leaks the key.
    RegCloseKey(key);
    if (status == ERROR_FILE_NOT_FOUND) return 1;
    if (status != ERROR_SUCCESS) {
        Fail("pending: cannot read the operations: error %ld (%s)", (long)status,
             Win32ErrorText((long)status));
        return 0;
    }
    // The length is passed along because zero bytes separate the strings inside the value.
    Print(PendingParse(data.data(), data.size()));
    return 1;
}

} // namespace

int CommandPending(int argc, char**) {
    if (argc != 0) return Fail("pending: takes no arguments");
    // PrintNtList has already printed its message, so calling Fail here would add a second line.
    if (!PrintNtList()) return 1;
    std::vector<PendingOperation> renames;
    // By now the first list is already printed, and it stays on standard output even if this read
    // fails.
    if (!PendingReadRename(&renames)) return Fail("pending: cannot read WININIT.INI's [rename]");
    Print(renames);
    return 0;
}
