// The simulated machine's files: drive mapping, listings, the Windows
// family and the fault switch. (What Windows documents for file calls is
// checked by the conformance cases, here and under Wine.)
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

// These tests act through the Win32-style calls with Windows paths, then look at the outcome on
// the host side, so a call that only reports success is caught. Host and DriveC translate between
// the two views, while List and Information turn a directory search and an open handle into values
// that can be compared. Tests prepare files under DriveC, which also brings the machine into
// being, and then make the calls. The fault rules and the Windows family are shared state that
// outlives a single call, so the fixture resets both after each test.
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

// A failed ASSERT leaves the test body at once, but TearDown still runs, so a fault rule or the
// older family never leaks into the next test. Files on the drive are not removed here, which is
// why the tests keep to names of their own.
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
    // Only the strings are compared. The drive letter is folded to lower case and backslashes
    // become slashes, while the rest keeps its spelling: "c:/Dir\sub/file.txt" ends in
    // "c:/Dir/sub/file.txt".
    for (const auto& entry : cases)
        EXPECT_EQ(entry.host, Host(entry.windows)) << entry.windows;

    // The new machine's drives are where Wine puts them.
    TestWriteFile(TestMachineRoot() + "/drive_c/probe", "c");
    // The file was written through drive_c and is read through dosdevices/c:, so this holds only
    // if both lead to the same directory. The next line shows in the same way that Z: is the
    // host's root.
    EXPECT_EQ("c", TestReadFile(Host("C:\\probe")));
    EXPECT_EQ(TestReadFile("/etc/hostname"), TestReadFile(Host("Z:\\etc\\hostname")));

    // The part "/dosdevices/c:/a/long/path" alone takes 26 characters, so 16 bytes cannot hold the
    // result and the call has to fail instead of handing back a shortened path.
    char tiny[16];
    EXPECT_FALSE(SimHostPath("C:\\a\\long\\path", tiny, sizeof tiny));
    // A name this long must be refused for its length; plain "file not found" would hide that the
    // path was never looked up.
    std::string huge(5000, 'a');
    EXPECT_FALSE(DeleteFileA(huge.c_str()));
    EXPECT_EQ((DWORD)ERROR_FILENAME_EXCED_RANGE, GetLastError());
}

TEST_F(Machine, SystemDirectoryIsOnDriveC) {
    char buffer[MAX_PATH];
    UINT n = GetSystemDirectoryA(buffer, sizeof buffer);
    EXPECT_STREQ("C:\\Windows\\System32", buffer);
    // On success the result leaves out the terminator, 19 here; with too small a buffer it
    // includes it, 20, so a caller can allocate exactly what is returned.
    EXPECT_EQ(strlen(buffer), n);
    EXPECT_EQ(n + 1, GetSystemDirectoryA(buffer, 5)); // too small: the size needed
    struct stat st;
    EXPECT_EQ(0, stat(Host(buffer).c_str(), &st));
}

// What Windows leaves undocumented, the simulation refuses: a move with
// neither a new name nor a delay.
TEST_F(Machine, AnImmediateMoveWithoutANewNameIsRefused) {
    TestWriteFile(DriveC() + "/file", "x");
    EXPECT_FALSE(MoveFileExA("C:\\file", nullptr, 0));
    EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, GetLastError());
    // The refused call must not be carried out as a deletion, so the content is checked as well as
    // the error.
    EXPECT_EQ("x", TestReadFile(DriveC() + "/file"));
}

// Gives directories as "sub/" and files as "a.txt:3", name and size. A search that cannot start
// yields a single entry such as "<error 2>", so failures and listings are compared in the same
// way.
std::vector<std::string> List(const char* pattern) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(pattern, &data);
    if (find == INVALID_HANDLE_VALUE) {
        names.push_back("<error " + std::to_string(GetLastError()) + ">");
        return names;
    }
    // FindFirstFileA has already filled in the first match, so the body runs once before
    // FindNextFileA is asked for another.
    do {
        std::string name = data.cFileName;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) name += "/";
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            name += ":" + std::to_string(data.nFileSizeLow);
        names.push_back(name);
    } while (FindNextFileA(find, &data));
    // Shows that the loop ended because the names ran out and not through another failure. It is
    // read before FindClose, which may change the last error.
    EXPECT_EQ((DWORD)ERROR_NO_MORE_FILES, GetLastError());
    EXPECT_TRUE(FindClose(find));
    return names;
}

TEST_F(Machine, ListingsIncludeDotEntriesAndHonourMasks) {
    TestMakeDirs(DriveC() + "/list/sub");
    TestWriteFile(DriveC() + "/list/a.txt", "123");
    TestWriteFile(DriveC() + "/list/b.dll", "");
    TestWriteFile(DriveC() + "/list/ab", "12");
    using V = std::vector<std::string>;
    // The vectors are compared in order, so the sorting is tested too: "a.txt" precedes "ab"
    // because a period sorts before a letter.
    EXPECT_EQ((V{"./", "../", "a.txt:3", "ab:2", "b.dll:0", "sub/"}), List("C:\\list\\*"));
    // As on Windows, "*.*" also takes names without a period, here "ab" and "sub".
    EXPECT_EQ((V{"./", "../", "a.txt:3", "ab:2", "b.dll:0", "sub/"}), List("C:\\list\\*.*"));
    EXPECT_EQ((V{"a.txt:3"}), List("C:\\list\\*.txt"));
    EXPECT_EQ((V{"ab:2"}), List("C:/list/a?"));
    EXPECT_EQ((V{"a.txt:3", "ab:2"}), List("C:\\list\\a*"));
    TestWriteFile(DriveC() + "/list/x[1].txt", "");
    EXPECT_EQ((V{"x[1].txt:0"}), List("C:\\list\\x[1]*")); // brackets are plain characters
    EXPECT_TRUE(DeleteFileA("C:\\list\\x[1].txt"));
    EXPECT_EQ((V{"sub/"}), List("C:\\list\\sub")); // a name without wildcards: itself
    // Error 2 means that the directory exists but nothing in it matches; error 3, on the next
    // line, that the directory itself is missing.
    EXPECT_EQ((V{"<error 2>"}), List("C:\\list\\*.exe"));
    EXPECT_EQ((V{"<error 3>"}), List("C:\\nolist\\*"));

    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA("C:\\list\\*", &data);
    ASSERT_NE(INVALID_HANDLE_VALUE, find);
    // The wrong closing call must also leave the search open, or the first FindClose below would
    // fail. The second FindClose then shows that the handle is gone.
    EXPECT_FALSE(CloseHandle(find)); // a find handle closes with FindClose only
    EXPECT_TRUE(FindClose(find));
    EXPECT_FALSE(FindClose(find));
    EXPECT_EQ((DWORD)ERROR_INVALID_HANDLE, GetLastError());
}

TEST_F(Machine, FamilyDecidesVersionAndMoveFileEx) {
    DWORD version = GetVersion();
    EXPECT_EQ(0u, version & 0x80000000u); // NT
    // The low byte of the version holds the major number.
    EXPECT_EQ(5u, version & 0xFF);
    TestWriteFile(DriveC() + "/m", "m");
    ASSERT_TRUE(SimSetOlderFamily(1));
    EXPECT_NE(0u, GetVersion() & 0x80000000u);
    EXPECT_FALSE(MoveFileExA("C:\\m", "C:\\n", 0));
    EXPECT_EQ((DWORD)ERROR_CALL_NOT_IMPLEMENTED, GetLastError());
    EXPECT_FALSE(MoveFileExA("C:\\m", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_EQ((DWORD)ERROR_CALL_NOT_IMPLEMENTED, GetLastError());
    ASSERT_TRUE(SimSetOlderFamily(0));
    // The same move now succeeds, which also shows that the two refused calls left C:\m in place.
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
    // The path contains the rule's text, but the rule names another call, so this neither fails
    // nor counts towards @2.
    EXPECT_TRUE(CreateDirectoryA("C:\\f\\bb", nullptr));
    EXPECT_FALSE(DeleteFileA("C:\\f\\bnone")); // first matching call: runs, fails by itself
    EXPECT_EQ((DWORD)ERROR_FILE_NOT_FOUND, GetLastError());
    EXPECT_FALSE(DeleteFileA("C:\\f\\b")); // second: the fault
    EXPECT_EQ((DWORD)ERROR_SHARING_VIOLATION, GetLastError());
    EXPECT_TRUE(DeleteFileA("C:\\f\\b")); // third: runs
    // The earlier rule "DeleteFileA=5" would have failed this: setting a new list replaces the old
    // one.
    EXPECT_TRUE(DeleteFileA("C:\\f\\a"));

    // @N+ that call and every later one; several rules; runtime wrappers
    // fail with an errno value.
    ASSERT_TRUE(SimFaultSet("DeleteFileA@2+=5; fopen:\\f\\d=28"));
    // Counting starts afresh with the new list: this is call 1 and runs, and the two deletions of
    // d are calls 2 and 3 and fail.
    EXPECT_TRUE(DeleteFileA("C:\\f\\c"));
    EXPECT_FALSE(DeleteFileA("C:\\f\\d"));
    EXPECT_FALSE(DeleteFileA("C:\\f\\d"));
    errno = 0;
    EXPECT_EQ(nullptr, RuntimeFopen("C:\\f\\d", "r"));
    EXPECT_EQ(28, errno);

    // In turn: no error given, no call name, a count of zero, a count that is no number, an error
    // that is no number, and a wrong sign after the count.
    for (const char* bad : {"DeleteFileA", "=5", "DeleteFileA@0=5", "DeleteFileA@x=5",
                            "DeleteFileA=five", "DeleteFileA@2-=5"}) {
        EXPECT_FALSE(SimFaultSet(bad)) << bad;
    }
    // The rule set before the bad lists would still fail this call, so a rejected list also drops
    // the rules that were in force.
    EXPECT_TRUE(DeleteFileA("C:\\f\\d")); // a list that does not parse fails nothing
    EXPECT_TRUE(SimFaultSet(""));
}

// The file's link count and identity, through a handle asking no access.
BY_HANDLE_FILE_INFORMATION Information(const char* path) {
    // Zeroed, so that a failed open returns a link count of 0, which matches neither of the counts
    // the tests expect.
    BY_HANDLE_FILE_INFORMATION info = {};
    HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, file) << path;
    if (file == INVALID_HANDLE_VALUE) return info;
    EXPECT_TRUE(GetFileInformationByHandle(file, &info));
    CloseHandle(file);
    return info;
}

TEST_F(Machine, HardLinksNameOneFileOnTheNtFamilyOnly) {
    TestMakeDirs(DriveC() + "/l/dir");
    TestWriteFile(DriveC() + "/l/a", "one");
    TestWriteFile(DriveC() + "/l/taken", "t");
    struct {
        const char* what;
        const char* newName;
        const char* existing;
        bool older;
        DWORD error; // 0: made
    } cases[] = {
        {"a second name", "C:\\l\\b", "C:\\l\\A", false, 0},
        {"the new name is taken", "C:\\l\\TAKEN", "C:\\l\\a", false, ERROR_ALREADY_EXISTS},
        {"no such file", "C:\\l\\c", "C:\\l\\none", false, ERROR_FILE_NOT_FOUND},
        {"a directory", "C:\\l\\d", "C:\\l\\dir", false, ERROR_ACCESS_DENIED},
        {"a name Windows refuses", "C:\\l\\e?", "C:\\l\\a", false, ERROR_INVALID_NAME},
        {"the older family has no such call", "C:\\l\\f", "C:\\l\\a", true,
         ERROR_CALL_NOT_IMPLEMENTED},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(SimSetOlderFamily(c.older ? 1 : 0));
        // Clears what the previous row left, so an expected error can only come from this call.
        SetLastError(0);
        BOOL made = CreateHardLinkA(c.newName, c.existing, nullptr);
        EXPECT_EQ(c.error == 0, made != FALSE) << c.what;
        if (c.error) {
            EXPECT_EQ(c.error, GetLastError()) << c.what;
        }
    }
    ASSERT_TRUE(SimSetOlderFamily(0));
    // One file under two names: same identity, two links, one content.
    BY_HANDLE_FILE_INFORMATION a = Information("C:\\l\\a"), b = Information("C:\\l\\b");
    // The table made just one link, so a and b are the two names; a refused row that had linked
    // anyway would raise the count.
    EXPECT_EQ(2u, a.nNumberOfLinks);
    EXPECT_EQ(a.nFileIndexLow, b.nFileIndexLow);
    EXPECT_EQ(a.dwVolumeSerialNumber, b.dwVolumeSerialNumber);
    EXPECT_EQ("one", TestReadFile(DriveC() + "/l/b"));
    ASSERT_TRUE(DeleteFileA("C:\\l\\a"));
    EXPECT_EQ(1u, Information("C:\\l\\b").nNumberOfLinks);
    EXPECT_EQ("one", TestReadFile(DriveC() + "/l/b"));
    // The fault switch knows the call, by the existing file's path.
    ASSERT_TRUE(SimFaultSet("CreateHardLinkA:\\l\\b=1"));
    // The rule's text is in the second argument, the existing file; the new name C:\l\g does not
    // contain it.
    EXPECT_FALSE(CreateHardLinkA("C:\\l\\g", "C:\\l\\b", nullptr));
    EXPECT_EQ((DWORD)ERROR_INVALID_FUNCTION, GetLastError());
    // The existing file here is outside the rule. That the name g can still be made shows that the
    // failed call before it created nothing.
    EXPECT_TRUE(PlatformCreateHardLink("C:\\l\\g", "C:\\l\\taken"));
}

TEST_F(Machine, AttributeDataAgreesWithTheHandleCalls) {
    TestWriteFile(DriveC() + "/t.bin", "12345");
    // Sets an attribute of its own, so the comparisons below do not rest on defaults alone.
    ASSERT_TRUE(SetFileAttributesA("C:\\t.bin", FILE_ATTRIBUTE_HIDDEN));
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExA("C:\\T.BIN", GetFileExInfoStandard, &data));
    // Asks for no access at all; reading times and information through the handle must work even
    // so.
    HANDLE file = CreateFileA("C:\\t.bin", 0, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    FILETIME written;
    BY_HANDLE_FILE_INFORMATION info;
    ASSERT_TRUE(GetFileTime(file, nullptr, nullptr, &written));
    ASSERT_TRUE(GetFileInformationByHandle(file, &info));
    CloseHandle(file);
    EXPECT_EQ(written.dwLowDateTime, data.ftLastWriteTime.dwLowDateTime);
    EXPECT_EQ(written.dwHighDateTime, data.ftLastWriteTime.dwHighDateTime);
    EXPECT_EQ(GetFileAttributesA("C:\\t.bin"), data.dwFileAttributes);
    EXPECT_EQ(data.dwFileAttributes, info.dwFileAttributes);
    EXPECT_EQ(5u, data.nFileSizeLow);
    EXPECT_EQ(5u, info.nFileSizeLow);
    EXPECT_FALSE(GetFileAttributesExA("C:\\none", GetFileExInfoStandard, &data));
    EXPECT_EQ((DWORD)ERROR_FILE_NOT_FOUND, GetLastError());
}

} // namespace
