// The simulated registry: Windows semantics of each call, exact storage of
// any bytes, and a store shared safely between processes.
#include "platform/posix/fault.h"
#include "platform/win32.h"
#include "support/testenv.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace std::string_literals;

namespace {

// Returns an open handle that the caller must close. A failure is recorded but does not stop the
// test, because ASSERT cannot be used in a function that returns a value.
HKEY Create(HKEY root, const char* path, DWORD* disposition = nullptr) {
    HKEY key = nullptr;
    EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                             &key, disposition));
    return key;
}

// Hands the status back unchecked, so tests can also use it for opens that should fail. Only a
// successful open leaves a handle to close.
LSTATUS Open(HKEY root, const char* path, HKEY* key) {
    return RegOpenKeyExA(root, path, 0, KEY_READ, key);
}

// The stored size counts the terminating NUL, so "0123456789" is stored as 11 bytes. The ASSERT
// leaves only this helper, not the calling test.
void SetString(HKEY key, const char* name, const std::string& text) {
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, name, 0, REG_SZ, (const BYTE*)text.c_str(),
                                            (DWORD)text.size() + 1));
}

// Returns exactly the stored bytes, including a string's NUL, which is why expected values are
// written like "v\0"s. A failure becomes text such as "<error 2>", so it shows up in a comparison.
// Data over 512 bytes reads as an error.
std::string Query(HKEY key, const char* name, DWORD* type = nullptr) {
    char buffer[512];
    DWORD size = sizeof buffer;
    LSTATUS status = RegQueryValueExA(key, name, nullptr, type, (LPBYTE)buffer, &size);
    if (status != ERROR_SUCCESS) return "<error " + std::to_string(status) + ">";
    return std::string(buffer, size);
}

std::vector<std::string> SubkeyNames(HKEY key) {
    std::vector<std::string> names;
    for (DWORD i = 0;; ++i) {
        char name[256];
        // Reset on each pass, because the call overwrites it with the name's length without the
        // NUL.
        DWORD size = sizeof name;
        LSTATUS status = RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) break;
        EXPECT_EQ(ERROR_SUCCESS, status);
        // Without this exit, an error that repeats at every index would keep the loop running
        // forever.
        if (status != ERROR_SUCCESS) break;
        EXPECT_EQ(strlen(name), size);
        names.push_back(name);
    }
    return names;
}

class Registry : public ::testing::Test {
  protected:
    void TearDown() override {
        // Faults go first, since one still armed on a registry call could defeat the deletions
        // that follow.
        SimFaultClear();
        RegDeleteTreeForTest(HKEY_LOCAL_MACHINE, "SOFTWARE");
        RegDeleteTreeForTest(HKEY_CURRENT_USER, "Software");
    }
    // Works from the leaves up, because RegDeleteKeyA refuses a key that has subkeys. SubkeyNames
    // collects the whole list before anything is deleted, so removals cannot shift the enumeration
    // index. A key that does not exist is simply passed over.
    static void RegDeleteTreeForTest(HKEY parent, const char* name) {
        HKEY key;
        if (Open(parent, name, &key) != ERROR_SUCCESS) return;
        for (std::string& child : SubkeyNames(key))
            RegDeleteTreeForTest(key, child.c_str());
        RegCloseKey(key);
        RegDeleteKeyA(parent, name);
    }
};

TEST_F(Registry, CreatesPathsAndOpensThemWhateverTheCase) {
    DWORD disposition = 0;
    // One call makes both missing levels, and the trailing backslash adds no further key.
    HKEY key = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor\\Product\\", &disposition);
    EXPECT_EQ(REG_CREATED_NEW_KEY, disposition);
    RegCloseKey(key);
    key = Create(HKEY_LOCAL_MACHINE, "software\\VENDOR\\product", &disposition);
    EXPECT_EQ(REG_OPENED_EXISTING_KEY, disposition);
    RegCloseKey(key);

    HKEY opened;
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, "Software\\vendor", &opened));
    EXPECT_EQ(std::vector<std::string>{"Product"}, SubkeyNames(opened)); // case as created
    HKEY same;
    ASSERT_EQ(ERROR_SUCCESS, Open(opened, "", &same)); // a new handle to the same key
    EXPECT_EQ(std::vector<std::string>{"Product"}, SubkeyNames(same));
    RegCloseKey(same);
    RegCloseKey(opened);

    // Starts out non-null, so the check below proves that a failed open clears the handle.
    HKEY missing = (HKEY)1;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor\\Nope", &missing));
    EXPECT_EQ(nullptr, missing);
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nope\\Product", &missing));
    EXPECT_EQ(ERROR_BAD_PATHNAME, Open(HKEY_LOCAL_MACHINE, "\\SOFTWARE", &missing));
    // The roots are stores of their own.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, Open(HKEY_CURRENT_USER, "SOFTWARE\\Vendor", &missing));
}

TEST_F(Registry, SubkeysEnumerateInNameOrderIgnoringCase) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Order");
    for (const char* name : {"beta", "Alpha", "gamma", "Delta"})
        RegCloseKey(Create(key, name));
    // Plain byte order would put the capitals first: Alpha, Delta, beta, gamma.
    EXPECT_EQ((std::vector<std::string>{"Alpha", "beta", "Delta", "gamma"}), SubkeyNames(key));

    char small[5];
    DWORD size = sizeof small; // "Alpha" needs 6 with its NUL
    EXPECT_EQ(ERROR_MORE_DATA,
              RegEnumKeyExA(key, 0, small, &size, nullptr, nullptr, nullptr, nullptr));
    RegCloseKey(key);
}

TEST_F(Registry, QueryFollowsWindowsBufferRules) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Query");
    SetString(key, "Name", "0123456789");

    // A null buffer asks only for type and size, and succeeds even though the size passed in is 0.
    DWORD size = 0, type = 0;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "name", nullptr, &type, nullptr, &size));
    EXPECT_EQ(11u, size);
    EXPECT_EQ(REG_SZ, type);

    char buffer[11];
    // Four bytes cannot hold eleven. The failed call raises size to 11, and the next call relies
    // on that value without setting it again.
    size = 4;
    EXPECT_EQ(ERROR_MORE_DATA,
              RegQueryValueExA(key, "Name", nullptr, nullptr, (LPBYTE)buffer, &size));
    EXPECT_EQ(11u, size); // the size it needs
    EXPECT_EQ(ERROR_SUCCESS,
              RegQueryValueExA(key, "Name", nullptr, nullptr, (LPBYTE)buffer, &size));
    EXPECT_STREQ("0123456789", buffer);

    // A buffer without a size is rejected, since its capacity is unknown.
    EXPECT_EQ(ERROR_INVALID_PARAMETER,
              RegQueryValueExA(key, "Name", nullptr, nullptr, (LPBYTE)buffer, nullptr));
    size = sizeof buffer;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              RegQueryValueExA(key, "Other", nullptr, nullptr, (LPBYTE)buffer, &size));

    // Setting a value again under another case replaces it, type included.
    DWORD number = 7;
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "NAME", 0, REG_DWORD, (BYTE*)&number, 4));
    // The number 7 is stored as four little-endian bytes. The s suffix keeps the embedded NULs,
    // which a plain C string would cut off.
    EXPECT_EQ("\x07\0\0\0"s, Query(key, "Name", &type));
    EXPECT_EQ(REG_DWORD, type);

    EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueA(key, "name"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueA(key, "name"));
    RegCloseKey(key);
}

TEST_F(Registry, DeleteKeyRemovesOnlyLeaves) {
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tree\\Leaf"));
    // Refused while Leaf exists. The same deletion succeeds further down, once Leaf is gone.
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tree"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tree\\None"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\No\\Leaf"));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegDeleteKeyA(HKEY_LOCAL_MACHINE, nullptr));
    // An empty name means the root itself and is denied, whereas a null name is an invalid
    // parameter.
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyA(HKEY_LOCAL_MACHINE, ""));
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyA(HKEY_LOCAL_MACHINE, "software\\tree\\LEAF"));
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tree"));
    HKEY key;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tree", &key));
}

TEST_F(Registry, HandleToDeletedKeyFailsCleanly) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Gone");
    SetString(key, "Name", "x");
    // Deleting works while a handle is open; that handle goes stale instead of blocking the
    // deletion.
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Gone"));
    // Even a new key of the same name is not the one this handle named.
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Gone"));

    DWORD size = 0;
    EXPECT_EQ(ERROR_KEY_DELETED, RegQueryValueExA(key, "Name", nullptr, nullptr, nullptr, &size));
    EXPECT_EQ(ERROR_KEY_DELETED, RegSetValueExA(key, "Name", 0, REG_SZ, (const BYTE*)"y", 2));
    HKEY child;
    EXPECT_EQ(ERROR_KEY_DELETED,
              RegCreateKeyExA(key, "Sub", 0, nullptr, 0, 0, nullptr, &child, nullptr));
    HKEY again;
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Gone", &again));
    // Error 2 is ERROR_FILE_NOT_FOUND. The new key has neither the old key's value nor the "y"
    // written through the stale handle.
    EXPECT_EQ("<error 2>", Query(again, "Name"));
    RegCloseKey(again);

    // A stale handle must still be closed, and closing it succeeds.
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(key));
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(key)); // closed twice
    // Closing a predefined root reports success and does not retire it; later tests go on using
    // it.
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(HKEY_LOCAL_MACHINE));
    // A readable address that no registry call handed out must be refused as a handle.
    int notAKey = 0;
    EXPECT_EQ(ERROR_INVALID_HANDLE,
              RegQueryValueExA((HKEY)&notAKey, "x", nullptr, nullptr, nullptr, &size));
}

TEST_F(Registry, DamagedStoreIsRefusedAndLeftAlone) {
    RegCloseKey(Create(HKEY_CURRENT_USER, "Software\\Kept"));
    std::string path = TestMachineRoot() + "/registry/HKEY_CURRENT_USER.reg";
    std::string good = TestReadFile(path);
    TestWriteFile(path, good + "value 1 broken\n"); // a value line without data
    HKEY key;
    EXPECT_EQ(ERROR_BADDB, Open(HKEY_CURRENT_USER, "Software\\Kept", &key));
    // Creating a key would have to rewrite the store, so this checks that a write is refused as
    // well as a read.
    EXPECT_EQ(ERROR_BADDB, RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\New", 0, nullptr, 0, 0,
                                           nullptr, &key, nullptr));
    // The damaged file must stay byte for byte as it was, so whatever it still holds is not
    // overwritten.
    EXPECT_EQ(good + "value 1 broken\n", TestReadFile(path));
    // Putting the good content back is also what lets TearDown delete the keys.
    TestWriteFile(path, good);
    EXPECT_EQ(ERROR_SUCCESS, Open(HKEY_CURRENT_USER, "Software\\Kept", &key));
    RegCloseKey(key);
}

TEST_F(Registry, ProcessesSeeEachOthersWritesAndNeverLoseOne) {
    // Made before the forks, so every writer finds the key. Each child then opens a handle of its
    // own.
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shared"));
    // Four processes adding 25 values each must leave 100. If a writer saved a store it had read
    // before another's write, values would be missing.
    constexpr int kWriters = 4, kEach = 25;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        pid_t pid = fork();
        // The child leaves through _exit on each path, so it never runs the remaining tests or
        // flushes output buffers copied from the parent. Status 2 means the open failed, 3 a
        // write.
        if (pid == 0) {
            HKEY key;
            if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shared", 0, KEY_ALL_ACCESS, &key))
                _exit(2);
            for (int i = 0; i < kEach; ++i) {
                std::string name = "w" + std::to_string(w) + "_" + std::to_string(i);
                if (RegSetValueExA(key, name.c_str(), 0, REG_SZ, (const BYTE*)"v", 2)) _exit(3);
            }
            _exit(0);
        }
        children.push_back(pid);
    }
    // All writers must have ended before the values are counted.
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    HKEY key;
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shared", &key));
    for (int w = 0; w < kWriters; ++w)
        for (int i = 0; i < kEach; ++i) {
            std::string name = "w" + std::to_string(w) + "_" + std::to_string(i);
            EXPECT_EQ("v\0"s, Query(key, name.c_str())) << name;
        }
    RegCloseKey(key);
}

TEST_F(Registry, FaultSwitchReachesOneKey) {
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\A"));
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\B"));
    // The entry names the call, then the key after a colon, then the error to return; 5 is
    // ERROR_ACCESS_DENIED. The open of A shows that other keys are unaffected.
    ASSERT_TRUE(SimFaultSet("RegOpenKeyExA:SOFTWARE\\B=5"));
    HKEY key;
    EXPECT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\A", &key));
    RegCloseKey(key);
    EXPECT_EQ(ERROR_ACCESS_DENIED, Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\B", &key));
}

} // namespace
