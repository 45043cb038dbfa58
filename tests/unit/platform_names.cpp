// Names on the simulated machine where it decides for itself: reboot
// operations and programs found in any case, two host names that differ only
// in case, device names and streams. (Case, trailing periods and refused
// characters as Windows treats them are conformance cases.)
#include "platform/posix/machine.h"
#include "platform/posix/reboot.h"
#include "platform/win32.h"
#include "support/testenv.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>

namespace {

std::string DriveC() {
    SimMachineRoot();
    return TestMachineRoot() + "/drive_c";
}

// The names in a host directory, as the host spells them.
std::set<std::string> Listed(const std::string& hostDirectory) {
    std::set<std::string> names;
    DIR* dir = opendir(hostDirectory.c_str());
    while (dir) {
        struct dirent* entry = readdir(dir);
        if (!entry) break;
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.insert(name);
    }
    if (dir) closedir(dir);
    return names;
}

struct Names : ::testing::Test {
    void SetUp() override {
        TestMakeDirs(DriveC() + "/Prod/Bin");
        TestWriteFile(DriveC() + "/Prod/Bin/Core.dll", "core");
    }
    void TearDown() override { std::filesystem::remove_all(DriveC() + "/Prod"); }
};

TEST_F(Names, RebootOperationsAndProgramsAreFoundInAnyCase) {
    TestWriteFile(DriveC() + "/Prod/Bin/Old.dll", "old");
    ASSERT_TRUE(MoveFileExA("c:\\prod\\bin\\core.dll", "C:\\PROD\\BIN\\Later.dll",
                            MOVEFILE_DELAY_UNTIL_REBOOT));
    ASSERT_TRUE(MoveFileExA("C:\\PROD\\BIN\\OLD.DLL", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    ASSERT_TRUE(SimReboot());
    EXPECT_EQ((std::set<std::string>{"Later.dll"}), Listed(DriveC() + "/Prod/Bin"));

    TestWriteFile(DriveC() + "/Prod/Bin/Tool.sh", "#!/bin/sh\nexit 7\n");
    chmod((DriveC() + "/Prod/Bin/Tool.sh").c_str(), 0755);
    char command[] = "C:\\PROD\\BIN\\TOOL.SH";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    ASSERT_TRUE(CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr,
                               "c:\\prod\\bin", &startup, &process))
        << GetLastError();
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    EXPECT_EQ(7u, code);
    CloseHandle(process.hProcess);
}

TEST_F(Names, TheSpellingGivenIsKeptWhereSeveralMatch) {
    // Two host names that Windows could not hold side by side: the exact one
    // wins, else the same one every time.
    TestWriteFile(DriveC() + "/Prod/Bin/core.dll", "second");
    char host[4096];
    ASSERT_TRUE(SimHostPath("C:\\Prod\\Bin\\core.dll", host, sizeof host));
    EXPECT_EQ("second", TestReadFile(host));
    ASSERT_TRUE(SimHostPath("C:\\Prod\\Bin\\CORE.DLL", host, sizeof host));
    EXPECT_EQ("core", TestReadFile(host)) << "Core.dll sorts before core.dll";
}

// Where Windows would open a device or an alternate data stream, the
// simulation refuses the name in every call; a name made under a host path
// follows the same rules. (The characters Windows refuses are conformance
// cases.)
TEST_F(Names, DeviceNamesAndStreamsAreRefusedByEveryCall) {
    const char* refused[] = {"a:b", "NUL",  "nul.txt",  "Con",  "aux.log",
                             "PRN", "COM1", "com9.dat", "LPT1", "lpt9"};
    for (const char* name : refused) {
        std::string path = std::string("C:\\Prod\\") + name;
        HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        EXPECT_EQ(INVALID_HANDLE_VALUE, h) << name;
        EXPECT_EQ((DWORD)ERROR_INVALID_NAME, GetLastError()) << name;
        EXPECT_FALSE(CreateDirectoryA(path.c_str(), nullptr)) << name;
        EXPECT_EQ((DWORD)ERROR_INVALID_NAME, GetLastError()) << name;
        EXPECT_FALSE(MoveFileExA("C:\\Prod\\Bin\\Core.dll", path.c_str(), 0)) << name;
        EXPECT_EQ((DWORD)ERROR_INVALID_NAME, GetLastError()) << name;
        errno = 0;
        EXPECT_EQ(nullptr, RuntimeFopen(path.c_str(), "w")) << name;
        EXPECT_EQ(EINVAL, errno) << name;
        EXPECT_EQ(-1, RuntimeMkdir(path.c_str())) << name;
        EXPECT_EQ(-1, RuntimeRename("C:\\Prod\\Bin\\Core.dll", path.c_str())) << name;
        EXPECT_EQ(EINVAL, errno) << name;
    }
    // A directory named with a separator after it is checked by its name;
    // made, it let files be written where Windows makes none.
    for (const char* name : {"a:b\\", "NUL\\", "q\"t\\", "tab\t\\"}) {
        std::string path = std::string("C:\\Prod\\") + name;
        EXPECT_FALSE(CreateDirectoryA(path.c_str(), nullptr)) << name;
        EXPECT_EQ((DWORD)ERROR_INVALID_NAME, GetLastError()) << name;
        EXPECT_EQ(-1, RuntimeMkdir(path.c_str())) << name;
    }
    EXPECT_EQ(nullptr, RuntimeFopen("new?.txt", "w"));
    EXPECT_EQ((std::set<std::string>{"Bin"}), Listed(DriveC() + "/Prod"));
    EXPECT_TRUE(Listed(TestWorkDir()).empty());
}

} // namespace
