// Operations deferred to the next reboot: recorded as Windows records them,
// carried out in order by a simulated reboot.
#include "platform/machine_admin.h"
#include "platform/posix/fault.h"
#include "platform/posix/machine.h"
#include "platform/posix/reboot.h"
#include "platform/win32.h"
#include "support/testenv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const char kSessionManager[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";

// The raw PendingFileRenameOperations value, or "<missing>".
std::string Pending() {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "<missing>";
    char data[4096];
    DWORD size = sizeof data, type = 0;
    LSTATUS status =
        RegQueryValueExA(key, "PendingFileRenameOperations", nullptr, &type, (LPBYTE)data, &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return "<missing>";
    EXPECT_EQ(REG_MULTI_SZ, type);
    return std::string(data, size);
}

std::string DriveC() {
    SimMachineRoot(); // the machine is made on first use
    return TestMachineRoot() + "/dosdevices/c:";
}

// One string of a REG_MULTI_SZ, with its NUL.
std::string Z(const std::string& text) {
    return text + '\0';
}

struct Reboot : ::testing::Test {
    void TearDown() override {
        SimFaultClear();
        SimReboot();
    }
};

// Host paths and relative ones are recorded as the host spells them (how
// drive paths are recorded is a conformance case).
TEST_F(Reboot, HostAndRelativePathsAreRecordedAsTheHostSpellsThem) {
    ASSERT_TRUE(
        MoveFileExA("/opt/x", "/opt/y", MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING));
    ASSERT_TRUE(MoveFileExA("rel.txt", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    std::string expected = Z("\\??\\/opt/x") + Z("!\\??\\/opt/y") +
                           Z("\\??\\" + TestWorkDir() + "/rel.txt") + Z("") + Z("");
    EXPECT_EQ(expected, Pending());
}

TEST_F(Reboot, CarriesThemOutInOrderAndSkipsFailures) {
    TestMakeDirs(DriveC() + "/Prod/empty");
    for (const char* name : {"locked.dll", "aside.tmp", "keep.txt", "old.txt", "stays.txt"})
        TestWriteFile(DriveC() + "/Prod/" + name, name);
    const DWORD later = MOVEFILE_DELAY_UNTIL_REBOOT;
    // Deferred replacement: delete the target, then move the new content in.
    ASSERT_TRUE(MoveFileExA("C:\\Prod\\locked.dll", nullptr, later));
    ASSERT_TRUE(MoveFileExA("C:\\Prod\\aside.tmp", "C:\\Prod\\locked.dll", later));
    ASSERT_TRUE(MoveFileExA("C:\\Prod\\missing", nullptr, later));              // fails: skipped
    ASSERT_TRUE(MoveFileExA("C:\\Prod\\old.txt", "C:\\Prod\\keep.txt", later)); // target exists
    ASSERT_TRUE(MoveFileExA("C:\\Prod\\stays.txt", "C:\\Prod\\keep2.txt",
                            later | MOVEFILE_REPLACE_EXISTING));
    ASSERT_TRUE(MoveFileExA("C:\\Prod\\empty", nullptr, later));
    // Nothing happens before the reboot.
    EXPECT_EQ("locked.dll", TestReadFile(DriveC() + "/Prod/locked.dll"));

    char why[128];
    ASSERT_TRUE(MachineReboot(why, sizeof why));
    EXPECT_EQ("aside.tmp", TestReadFile(DriveC() + "/Prod/locked.dll"));
    EXPECT_FALSE(TestFileExists(DriveC() + "/Prod/aside.tmp"));
    EXPECT_EQ("keep.txt", TestReadFile(DriveC() + "/Prod/keep.txt")); // not replaced
    EXPECT_EQ("old.txt", TestReadFile(DriveC() + "/Prod/old.txt"));
    EXPECT_EQ("stays.txt", TestReadFile(DriveC() + "/Prod/keep2.txt"));
    EXPECT_FALSE(TestFileExists(DriveC() + "/Prod/empty"));
    EXPECT_EQ("<missing>", Pending());
    EXPECT_TRUE(MachineReboot(why, sizeof why)); // nothing pending is fine
}

// The replaced file's name goes with it, as a replacing move does at once.
TEST_F(Reboot, ReplacingRenameOverwritesItsTargetAndNamesItAsSpelt) {
    TestMakeDirs(DriveC() + "/P");
    TestWriteFile(DriveC() + "/P/new", "new");
    TestWriteFile(DriveC() + "/P/cur", "cur");
    ASSERT_TRUE(MoveFileExA("C:\\P\\new", "C:\\P\\Cur",
                            MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING));
    ASSERT_TRUE(SimReboot());
    EXPECT_EQ("new", TestReadFile(DriveC() + "/P/Cur"));
    EXPECT_FALSE(TestFileExists(DriveC() + "/P/cur"));
}

TEST_F(Reboot, RegistryFailureFailsTheDeferral) {
    ASSERT_TRUE(SimFaultSet("MoveFileExA=5"));
    EXPECT_FALSE(MoveFileExA("C:\\x", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_EQ((DWORD)ERROR_ACCESS_DENIED, GetLastError());
    SimFaultClear();
    // A damaged store: the deferral reports the registry's error, nothing lost.
    ASSERT_TRUE(MoveFileExA("C:\\x", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    std::string store = TestMachineRoot() + "/registry/HKEY_LOCAL_MACHINE.reg";
    std::string good = TestReadFile(store);
    TestWriteFile(store, good + "garbage\n");
    EXPECT_FALSE(MoveFileExA("C:\\y", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_EQ((DWORD)ERROR_BADDB, GetLastError());
    char why[128] = "";
    EXPECT_FALSE(MachineReboot(why, sizeof why));
    EXPECT_STRNE("", why);
    TestWriteFile(store, good);
    EXPECT_EQ(Z("\\??\\C:\\x") + Z("") + Z(""), Pending());
}

// A profile section read whole: "key=value" lines with NULs between and
// "|" for each NUL here.
std::string Section(const char* section, const char* file, DWORD size = 4096) {
    std::vector<char> buffer(size);
    DWORD length = GetPrivateProfileSectionA(section, buffer.data(), size, file);
    std::string text(buffer.data(), length);
    for (char& c : text)
        if (c == '\0') c = '|';
    return text;
}

// The older family's [rename] keys repeat: a section is written and read
// whole, sections are found without case, and removing one keeps the rest.
TEST_F(Reboot, ProfileSectionsAreReadAndWrittenWhole) {
    const std::string host = DriveC() + "/Windows/fwtest.ini";
    TestMakeDirs(DriveC() + "/Windows");
    remove(host.c_str());
    const char* file = "fwtest.ini"; // no directory: the Windows directory's
    EXPECT_EQ("", Section("rename", file));
    ASSERT_TRUE(WritePrivateProfileStringA("misc", "keep", "1", file));
    ASSERT_TRUE(WritePrivateProfileSectionA("rename", "NUL=C:\\a\0NUL=C:\\b\0C:\\t=C:\\s\0", file));
    EXPECT_EQ("NUL=C:\\a|NUL=C:\\b|C:\\t=C:\\s|", Section("RENAME", file));
    // Cut after a whole line, and size - 2 returned, as Windows does.
    EXPECT_EQ("NUL=C:\\a|NUL=C:\\b|||", Section("rename", file, 22));
    EXPECT_EQ("[misc]\r\nkeep=1\r\n[rename]\r\nNUL=C:\\a\r\nNUL=C:\\b\r\nC:\\t=C:\\s\r\n",
              TestReadFile(host));
    ASSERT_TRUE(WritePrivateProfileSectionA("Rename", "NUL=C:\\c\0", file));
    ASSERT_TRUE(WritePrivateProfileStringA("misc", "keep", "2", file));
    EXPECT_EQ("[misc]\r\nkeep=2\r\n[rename]\r\nNUL=C:\\c\r\n", TestReadFile(host));
    ASSERT_TRUE(WritePrivateProfileStringA("rename", nullptr, nullptr, file));
    EXPECT_EQ("[misc]\r\nkeep=2\r\n", TestReadFile(host));
    ASSERT_EQ(1, SimFaultSet("WritePrivateProfileSectionA=5"));
    EXPECT_FALSE(WritePrivateProfileSectionA("rename", "NUL=C:\\d\0", file));
    EXPECT_EQ(5u, GetLastError());
    SimFaultClear();
    EXPECT_EQ("[misc]\r\nkeep=2\r\n", TestReadFile(host));
    remove(host.c_str());
}

// The older family's start carries out WININIT.INI's [rename] in order (a
// rename replaces its target; "NUL" deletes), then the section goes.
TEST_F(Reboot, CarriesOutWininitsRenameSectionAndRemovesIt) {
    const std::string dir = DriveC() + "/Prod9";
    TestMakeDirs(dir);
    TestWriteFile(dir + "/old.dll", "old");
    TestWriteFile(dir + "/new.tmp", "new");
    TestWriteFile(dir + "/gone.dll", "gone");
    const std::string wininit = DriveC() + "/Windows/WININIT.INI";
    TestMakeDirs(DriveC() + "/Windows");
    TestWriteFile(wininit, "[misc]\r\nkeep=1\r\n[rename]\r\nNUL=C:\\Prod9\\gone.dll\r\n"
                           "C:\\Prod9\\old.dll=C:\\Prod9\\new.tmp\r\nNUL=C:\\Prod9\\missing\r\n");
    ASSERT_EQ(1, SimReboot());
    EXPECT_FALSE(TestFileExists(dir + "/gone.dll"));
    EXPECT_FALSE(TestFileExists(dir + "/new.tmp"));
    EXPECT_EQ("new", TestReadFile(dir + "/old.dll"));
    EXPECT_EQ("[misc]\r\nkeep=1\r\n", TestReadFile(wininit));
    remove(wininit.c_str());
}

} // namespace
