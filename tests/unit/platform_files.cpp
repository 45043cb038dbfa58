// The simulated machine's files: drive mapping, Windows error codes, the
// read-only attribute, listings, the Windows family and the fault switch.
#include "platform/posix/fault.h"
#include "platform/posix/machine.h"
#include "platform/win32.h"
#include "support/testenv.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <vector>

namespace {

std::string Host(const char* path) {
    char out[4096];
    EXPECT_TRUE(SimHostPath(path, out, sizeof out)) << path;
    return out;
}

// C:\ of this test's machine, as a host path (the machine is made on first use).
std::string DriveC() {
    SimMachineRoot();
    return TestMachineRoot() + "/dosdevices/c:";
}

struct Machine : ::testing::Test {
    void TearDown() override {
        SimFaultClear();
        SimSetOlderFamily(0);
    }
};

TEST_F(Machine, DrivePathsMapUnderTheRootAndHostPathsStayAsTheyAre) {
    const std::string c = DriveC();
    struct {
        const char* windows;
        std::string host;
    } cases[] = {
        {"C:\\x", c + "/x"},
        {"c:/Dir\\sub/file.txt", c + "/Dir/sub/file.txt"},
        {"C:", c},
        {"C:file", c + "/file"}, // drive-relative: from the drive's root
        {"z:\\etc\\hosts", TestMachineRoot() + "/dosdevices/z:/etc/hosts"},
        {"\\??\\C:\\pending", c + "/pending"},
        {"/opt/product/a.dll", "/opt/product/a.dll"},
        {"relative\\name", "relative/name"},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(entry.host, Host(entry.windows)) << entry.windows;

    // The new machine's drives are where Wine puts them.
    TestWriteFile(TestMachineRoot() + "/drive_c/probe", "c");
    EXPECT_EQ("c", TestReadFile(Host("C:\\probe")));
    EXPECT_EQ(TestReadFile("/etc/hostname"), TestReadFile(Host("Z:\\etc\\hostname")));

    char tiny[16];
    EXPECT_FALSE(SimHostPath("C:\\a\\long\\path", tiny, sizeof tiny));
    std::string huge(5000, 'a');
    EXPECT_FALSE(DeleteFileA(huge.c_str()));
    EXPECT_EQ((DWORD)ERROR_FILENAME_EXCED_RANGE, GetLastError());
}

TEST_F(Machine, SystemDirectoryIsOnDriveC) {
    char buffer[MAX_PATH];
    UINT n = GetSystemDirectoryA(buffer, sizeof buffer);
    EXPECT_STREQ("C:\\Windows\\System32", buffer);
    EXPECT_EQ(strlen(buffer), n);
    EXPECT_EQ(n + 1, GetSystemDirectoryA(buffer, 5)); // too small: the size needed
    struct stat st;
    EXPECT_EQ(0, stat(Host(buffer).c_str(), &st));
}

TEST_F(Machine, FileCallsFailWithWindowsErrors) {
    TestMakeDirs(DriveC() + "/dir/full");
    TestWriteFile(DriveC() + "/dir/file", "x");
    TestWriteFile(DriveC() + "/dir/other", "y");
    struct {
        const char* what;
        BOOL (*call)();
        DWORD error;
    } calls[] = {
        {"delete missing file", [] { return DeleteFileA("C:\\dir\\none"); }, ERROR_FILE_NOT_FOUND},
        {"delete in missing dir", [] { return DeleteFileA("C:\\nodir\\none"); },
         ERROR_PATH_NOT_FOUND},
        {"delete a directory", [] { return DeleteFileA("C:\\dir"); }, ERROR_ACCESS_DENIED},
        {"mkdir existing", [] { return CreateDirectoryA("C:\\dir", nullptr); },
         ERROR_ALREADY_EXISTS},
        {"mkdir over a file", [] { return CreateDirectoryA("C:\\dir\\file", nullptr); },
         ERROR_ALREADY_EXISTS},
        {"mkdir missing parent", [] { return CreateDirectoryA("C:\\no\\sub", nullptr); },
         ERROR_PATH_NOT_FOUND},
        {"rmdir not empty", [] { return RemoveDirectoryA("C:\\dir"); }, ERROR_DIR_NOT_EMPTY},
        {"rmdir missing", [] { return RemoveDirectoryA("C:\\dir\\gone"); }, ERROR_FILE_NOT_FOUND},
        {"rmdir a file", [] { return RemoveDirectoryA("C:\\dir\\file"); }, ERROR_DIRECTORY},
        {"move missing", [] { return MoveFileExA("C:\\dir\\none", "C:\\dir\\x", 0); },
         ERROR_FILE_NOT_FOUND},
        {"move onto existing", [] { return MoveFileExA("C:\\dir\\file", "C:\\dir\\other", 0); },
         ERROR_ALREADY_EXISTS},
        {"move into missing dir", [] { return MoveFileExA("C:\\dir\\file", "C:\\no\\x", 0); },
         ERROR_PATH_NOT_FOUND},
        {"replace a directory",
         [] { return MoveFileExA("C:\\dir\\file", "C:\\dir\\full", MOVEFILE_REPLACE_EXISTING); },
         ERROR_ACCESS_DENIED},
        {"move without target", [] { return MoveFileExA("C:\\dir\\file", nullptr, 0); },
         ERROR_INVALID_PARAMETER},
        {"empty path", [] { return DeleteFileA(""); }, ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : calls) {
        SetLastError(0);
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_EQ(c.error, GetLastError()) << c.what;
    }
    // Nothing was harmed on the way, and the successful forms work.
    EXPECT_EQ("y", TestReadFile(DriveC() + "/dir/other"));
    EXPECT_TRUE(MoveFileExA("C:\\dir\\file", "C:\\dir\\other", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ("x", TestReadFile(DriveC() + "/dir/other"));
    EXPECT_TRUE(DeleteFileA("c:/dir/other"));
    EXPECT_TRUE(RemoveDirectoryA("C:\\dir\\full"));
    EXPECT_TRUE(RemoveDirectoryA("C:\\dir"));
    EXPECT_TRUE(CreateDirectoryA("C:\\dir", nullptr));
}

TEST_F(Machine, ReadOnlyHoldsEvenForRoot) {
    std::string file = DriveC() + "/ro.txt";
    TestWriteFile(file, "keep");
    ASSERT_TRUE(SetFileAttributesA("C:\\ro.txt", FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(GetFileAttributesA("C:\\ro.txt") & FILE_ATTRIBUTE_READONLY);

    EXPECT_FALSE(DeleteFileA("C:\\ro.txt"));
    EXPECT_EQ((DWORD)ERROR_ACCESS_DENIED, GetLastError());
    errno = 0;
    EXPECT_EQ(nullptr, RuntimeFopen("C:\\ro.txt", "w"));
    EXPECT_EQ(EACCES, errno);
    EXPECT_EQ(nullptr, RuntimeFopen("C:\\ro.txt", "ab"));
    EXPECT_EQ(-1, RuntimeRemove("C:\\ro.txt"));
    EXPECT_EQ(EACCES, errno);
    TestWriteFile(DriveC() + "/new.txt", "new");
    EXPECT_FALSE(MoveFileExA("C:\\new.txt", "C:\\ro.txt", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ((DWORD)ERROR_ACCESS_DENIED, GetLastError());
    EXPECT_EQ("keep", TestReadFile(file));
    FILE* reading = RuntimeFopen("C:\\ro.txt", "rb"); // reading is fine
    ASSERT_NE(nullptr, reading);
    fclose(reading);

    ASSERT_TRUE(SetFileAttributesA("C:\\ro.txt", FILE_ATTRIBUTE_NORMAL));
    EXPECT_FALSE(GetFileAttributesA("C:\\ro.txt") & FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(DeleteFileA("C:\\ro.txt"));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA("C:\\ro.txt"));
    EXPECT_EQ((DWORD)ERROR_FILE_NOT_FOUND, GetLastError());
    EXPECT_EQ((DWORD)FILE_ATTRIBUTE_DIRECTORY, GetFileAttributesA("C:\\"));
}

std::vector<std::string> List(const char* pattern) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(pattern, &data);
    if (find == INVALID_HANDLE_VALUE) {
        names.push_back("<error " + std::to_string(GetLastError()) + ">");
        return names;
    }
    do {
        std::string name = data.cFileName;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) name += "/";
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            name += ":" + std::to_string(data.nFileSizeLow);
        names.push_back(name);
    } while (FindNextFileA(find, &data));
    EXPECT_EQ((DWORD)ERROR_NO_MORE_FILES, GetLastError());
    EXPECT_TRUE(FindClose(find));
    return names;
}

TEST_F(Machine, HiddenAndSystemAreKeptAndGuardTheFileAgainstReplacement) {
    TestWriteFile(DriveC() + "/probe", "");
    if (setxattr((DriveC() + "/probe").c_str(), "user.probe", "1", 1, 0) != 0)
        GTEST_SKIP() << "the host file system keeps no extended attributes";
    TestWriteFile(DriveC() + "/h.dll", "old");
    EXPECT_EQ(FILE_ATTRIBUTE_ARCHIVE, GetFileAttributesA("C:\\h.dll")) << "a new file";

    const DWORD hiddenSystem = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    ASSERT_TRUE(SetFileAttributesA("C:\\h.dll", hiddenSystem));
    EXPECT_TRUE(MoveFileExA("C:\\h.dll", "C:\\moved.dll", 0));
    EXPECT_EQ(hiddenSystem, GetFileAttributesA("C:\\moved.dll")) << "a rename keeps them";
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA("C:\\moved.dll", &data);
    ASSERT_NE(INVALID_HANDLE_VALUE, find);
    EXPECT_EQ(hiddenSystem, data.dwFileAttributes);
    FindClose(find);

    // Replacing it needs the attributes named again; opening it does not.
    HANDLE h = CreateFileA("C:\\moved.dll", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(INVALID_HANDLE_VALUE, h);
    EXPECT_EQ((DWORD)ERROR_ACCESS_DENIED, GetLastError());
    errno = 0;
    EXPECT_EQ(nullptr, RuntimeFopen("C:\\moved.dll", "wb"));
    EXPECT_EQ(EACCES, errno);
    EXPECT_EQ("old", TestReadFile(DriveC() + "/moved.dll"));
    FILE* appending = RuntimeFopen("C:\\moved.dll", "ab");
    EXPECT_NE(nullptr, appending);
    if (appending) fclose(appending);
    h = CreateFileA("C:\\moved.dll", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, hiddenSystem,
                    nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, h) << GetLastError();
    CloseHandle(h);

    struct {
        DWORD set, read;
    } cases[] = {
        {FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_NORMAL},
        {FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY},
        {FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN,
         FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN},
        {FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_ARCHIVE},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(SetFileAttributesA("C:\\moved.dll", c.set));
        EXPECT_EQ(c.read, GetFileAttributesA("C:\\moved.dll")) << c.set;
    }
    ASSERT_TRUE(CreateDirectoryA("C:\\hid", nullptr));
    ASSERT_TRUE(SetFileAttributesA("C:\\hid", FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN, GetFileAttributesA("C:\\hid"));
}

TEST_F(Machine, ListingsIncludeDotEntriesAndHonourMasks) {
    TestMakeDirs(DriveC() + "/list/sub");
    TestWriteFile(DriveC() + "/list/a.txt", "123");
    TestWriteFile(DriveC() + "/list/b.dll", "");
    TestWriteFile(DriveC() + "/list/ab", "12");
    using V = std::vector<std::string>;
    EXPECT_EQ((V{"./", "../", "a.txt:3", "ab:2", "b.dll:0", "sub/"}), List("C:\\list\\*"));
    EXPECT_EQ((V{"./", "../", "a.txt:3", "ab:2", "b.dll:0", "sub/"}), List("C:\\list\\*.*"));
    EXPECT_EQ((V{"a.txt:3"}), List("C:\\list\\*.txt"));
    EXPECT_EQ((V{"ab:2"}), List("C:/list/a?"));
    EXPECT_EQ((V{"a.txt:3", "ab:2"}), List("C:\\list\\a*"));
    TestWriteFile(DriveC() + "/list/x[1].txt", "");
    EXPECT_EQ((V{"x[1].txt:0"}), List("C:\\list\\x[1]*")); // brackets are plain characters
    EXPECT_TRUE(DeleteFileA("C:\\list\\x[1].txt"));
    EXPECT_EQ((V{"sub/"}), List("C:\\list\\sub")); // a name without wildcards: itself
    EXPECT_EQ((V{"<error 2>"}), List("C:\\list\\*.exe"));
    EXPECT_EQ((V{"<error 3>"}), List("C:\\nolist\\*"));

    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA("C:\\list\\*", &data);
    ASSERT_NE(INVALID_HANDLE_VALUE, find);
    EXPECT_FALSE(CloseHandle(find)); // a find handle closes with FindClose only
    EXPECT_TRUE(FindClose(find));
    EXPECT_FALSE(FindClose(find));
    EXPECT_EQ((DWORD)ERROR_INVALID_HANDLE, GetLastError());
}

TEST_F(Machine, FamilyDecidesVersionAndMoveFileEx) {
    DWORD version = GetVersion();
    EXPECT_EQ(0u, version & 0x80000000u); // NT
    EXPECT_EQ(5u, version & 0xFF);
    TestWriteFile(DriveC() + "/m", "m");
    ASSERT_TRUE(SimSetOlderFamily(1));
    EXPECT_NE(0u, GetVersion() & 0x80000000u);
    EXPECT_FALSE(MoveFileExA("C:\\m", "C:\\n", 0));
    EXPECT_EQ((DWORD)ERROR_CALL_NOT_IMPLEMENTED, GetLastError());
    EXPECT_FALSE(MoveFileExA("C:\\m", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_EQ((DWORD)ERROR_CALL_NOT_IMPLEMENTED, GetLastError());
    ASSERT_TRUE(SimSetOlderFamily(0));
    EXPECT_TRUE(MoveFileExA("C:\\m", "C:\\n", 0));
}

TEST_F(Machine, FaultSwitchSyntax) {
    TestMakeDirs(DriveC() + "/f");
    for (const char* name : {"a", "b", "c", "d"})
        TestWriteFile(DriveC() + "/f/" + name, name);

    // Every call of a name, with the error given.
    ASSERT_TRUE(SimFaultSet("DeleteFileA=5"));
    EXPECT_FALSE(DeleteFileA("C:\\f\\a"));
    EXPECT_EQ((DWORD)ERROR_ACCESS_DENIED, GetLastError());
    EXPECT_TRUE(TestFileExists(DriveC() + "/f/a")); // the call never ran

    // Only calls whose subject contains the text; @N the N-th of those.
    ASSERT_TRUE(SimFaultSet("DeleteFileA:\\f\\b@2=32"));
    EXPECT_TRUE(CreateDirectoryA("C:\\f\\bb", nullptr));
    EXPECT_FALSE(DeleteFileA("C:\\f\\bnone")); // first matching call: runs, fails by itself
    EXPECT_EQ((DWORD)ERROR_FILE_NOT_FOUND, GetLastError());
    EXPECT_FALSE(DeleteFileA("C:\\f\\b")); // second: the fault
    EXPECT_EQ((DWORD)ERROR_SHARING_VIOLATION, GetLastError());
    EXPECT_TRUE(DeleteFileA("C:\\f\\b")); // third: runs
    EXPECT_TRUE(DeleteFileA("C:\\f\\a"));

    // @N+ that call and every later one; several rules; runtime wrappers
    // fail with an errno value.
    ASSERT_TRUE(SimFaultSet("DeleteFileA@2+=5; fopen:\\f\\d=28"));
    EXPECT_TRUE(DeleteFileA("C:\\f\\c"));
    EXPECT_FALSE(DeleteFileA("C:\\f\\d"));
    EXPECT_FALSE(DeleteFileA("C:\\f\\d"));
    errno = 0;
    EXPECT_EQ(nullptr, RuntimeFopen("C:\\f\\d", "r"));
    EXPECT_EQ(28, errno);

    for (const char* bad : {"DeleteFileA", "=5", "DeleteFileA@0=5", "DeleteFileA@x=5",
                            "DeleteFileA=five", "DeleteFileA@2-=5"}) {
        EXPECT_FALSE(SimFaultSet(bad)) << bad;
    }
    EXPECT_TRUE(DeleteFileA("C:\\f\\d")); // a list that does not parse fails nothing
    EXPECT_TRUE(SimFaultSet(""));
}

} // namespace
