// Names on the simulated machine as Windows treats them: lookups ignore
// case while a new name keeps the case it was given; trailing periods and
// blanks are dropped; names Windows will not create are refused.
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

TEST_F(Names, EveryLookupIgnoresCase) {
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA("c:\\PROD\\bin\\CORE.DLL"));
    RuntimeStatInfo info;
    EXPECT_EQ(0, RuntimeStat("C:/prod/BIN/core.DLL", &info));
    EXPECT_EQ(4, info.size);

    // Writing through another spelling writes the one file.
    FILE* f = RuntimeFopen("C:\\PROD\\BIN\\core.dll", "ab");
    ASSERT_NE(nullptr, f);
    fputs("+", f);
    fclose(f);
    HANDLE h = CreateFileA("c:\\prod\\bin\\CoRe.DlL", GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h) << GetLastError();
    char buffer[16] = {};
    DWORD read = 0;
    EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &read, nullptr));
    EXPECT_EQ("core+", std::string(buffer, read));
    CloseHandle(h);
    EXPECT_EQ((std::set<std::string>{"Core.dll"}), Listed(DriveC() + "/Prod/Bin"));

    // An existing directory in another case exists.
    EXPECT_FALSE(CreateDirectoryA("C:\\PROD\\BIN", nullptr));
    EXPECT_EQ((DWORD)ERROR_ALREADY_EXISTS, GetLastError());
    EXPECT_EQ(-1, RuntimeMkdir("c:\\prod"));
    EXPECT_EQ(EEXIST, errno);

    // Listings find names in any case and give them as they are stored.
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA("c:\\prod\\BIN\\*.DLL", &data);
    ASSERT_NE(INVALID_HANDLE_VALUE, find);
    EXPECT_STREQ("Core.dll", data.cFileName);
    FindClose(find);
    find = FindFirstFileA("C:\\Prod\\bin\\CORE.DLL", &data);
    ASSERT_NE(INVALID_HANDLE_VALUE, find);
    EXPECT_STREQ("Core.dll", data.cFileName);
    FindClose(find);

    EXPECT_TRUE(DeleteFileA("C:\\PROD\\BIN\\CORE.DLL")) << GetLastError();
    EXPECT_TRUE(Listed(DriveC() + "/Prod/Bin").empty());
    EXPECT_TRUE(RemoveDirectoryA("c:\\prod\\bin")) << GetLastError();
}

TEST_F(Names, ANewNameKeepsItsCaseUnderDirectoriesFoundInAnyCase) {
    struct {
        const char* what;
        bool (*make)();
        const char* host; // below C:, as stored
    } cases[] = {
        {"fopen",
         [] {
             FILE* f = RuntimeFopen("C:\\PROD\\BIN\\New.txt", "w");
             return f && fclose(f) == 0;
         },
         "Prod/Bin/New.txt"},
        {"CreateFileA",
         [] {
             HANDLE h = CreateFileA("c:\\prod\\bin\\Made.BIN", GENERIC_WRITE, 0, nullptr,
                                    CREATE_NEW, 0, nullptr);
             return h != INVALID_HANDLE_VALUE && CloseHandle(h);
         },
         "Prod/Bin/Made.BIN"},
        {"CreateDirectoryA", [] { return CreateDirectoryA("C:\\pRoD\\Sub", nullptr) != 0; },
         "Prod/Sub"},
        {"mkdir", [] { return RuntimeMkdir("C:\\PROD\\sub\\Deeper") == 0; }, "Prod/Sub/Deeper"},
        {"MoveFileExA",
         [] { return MoveFileExA("c:\\prod\\bin\\core.dll", "C:\\PROD\\SUB\\Moved.Dll", 0) != 0; },
         "Prod/Sub/Moved.Dll"},
        {"rename",
         [] { return RuntimeRename("C:\\prod\\sub\\MOVED.DLL", "c:\\PROD\\bin\\Back.dll") == 0; },
         "Prod/Bin/Back.dll"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(c.make()) << c.what << ": " << GetLastError() << " " << errno;
        struct stat st;
        EXPECT_EQ(0, lstat((DriveC() + "/" + c.host).c_str(), &st)) << c.what;
    }
    EXPECT_EQ((std::set<std::string>{"Bin", "Sub"}), Listed(DriveC() + "/Prod"));
}

TEST_F(Names, ARenameToAnotherCaseOfTheSameNameChangesItsCase) {
    EXPECT_TRUE(MoveFileExA("C:\\Prod\\Bin\\Core.dll", "C:\\PROD\\BIN\\CORE.DLL", 0))
        << GetLastError();
    EXPECT_EQ((std::set<std::string>{"CORE.DLL"}), Listed(DriveC() + "/Prod/Bin"));
    EXPECT_EQ(0, RuntimeRename("c:\\prod\\bin\\core.dll", "c:\\prod\\bin\\core.dll"));
    EXPECT_EQ((std::set<std::string>{"core.dll"}), Listed(DriveC() + "/Prod/Bin"));
    EXPECT_EQ("core", TestReadFile(DriveC() + "/Prod/Bin/core.dll"));

    // Any other existing target, in whatever case, is one file.
    TestWriteFile(DriveC() + "/Prod/Bin/other.dll", "other");
    EXPECT_FALSE(MoveFileExA("C:\\Prod\\Bin\\core.dll", "C:\\Prod\\Bin\\OTHER.DLL", 0));
    EXPECT_EQ((DWORD)ERROR_ALREADY_EXISTS, GetLastError());
    EXPECT_EQ(-1, RuntimeRename("C:\\Prod\\Bin\\core.dll", "C:\\Prod\\Bin\\Other.dll"));
    EXPECT_EQ(EACCES, errno);
    EXPECT_TRUE(MoveFileExA("C:\\Prod\\Bin\\core.dll", "C:\\Prod\\Bin\\OTHER.DLL",
                            MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ((std::set<std::string>{"other.dll"}), Listed(DriveC() + "/Prod/Bin"));
    EXPECT_EQ("core", TestReadFile(DriveC() + "/Prod/Bin/other.dll"));
}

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

TEST_F(Names, NamesWindowsWillNotCreateAreRefusedByEveryCall) {
    const char* refused[] = {"a?b",  "a*b",      "a<b",        "a>b",       "a|b",
                             "a\"b", "a:b",      "line\nfeed", "tab\tname", "\x01x",
                             "NUL",  "nul.txt",  "Con",        "aux.log",   "PRN",
                             "COM1", "com9.dat", "LPT1",       "lpt9"};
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
    // The same rules hold for a name made under a host path.
    EXPECT_EQ(nullptr, RuntimeFopen("new?.txt", "w"));
    EXPECT_EQ((std::set<std::string>{"Bin"}), Listed(DriveC() + "/Prod"));
    EXPECT_TRUE(Listed(TestWorkDir()).empty());

    // Near misses are ordinary names; a drive's colon is no part of a name.
    for (const char* name : {"COM10", "console", "NULL", "nul_", "LPT", "a.b.c", "C"}) {
        std::string path = std::string("C:\\Prod\\") + name;
        FILE* f = RuntimeFopen(path.c_str(), "w");
        EXPECT_NE(nullptr, f) << name;
        if (f) fclose(f);
    }
}

TEST_F(Names, TrailingPeriodsAndBlanksAreDropped) {
    struct {
        const char* given;
        const char* stored; // below C:\Prod
    } cases[] = {
        {"C:\\Prod\\trail.", "trail"},
        {"C:\\Prod\\blank  ", "blank"},
        {"C:\\Prod\\mixed. .", "mixed"},
        {"C:\\Prod\\Bin.\\inner.txt", "Bin/inner.txt"},
    };
    for (const auto& c : cases) {
        FILE* f = RuntimeFopen(c.given, "w");
        ASSERT_NE(nullptr, f) << c.given;
        fclose(f);
        EXPECT_TRUE(TestFileExists(DriveC() + "/Prod/" + c.stored)) << c.given;
    }
    // Lookups drop them too.
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA("C:\\Prod\\Bin\\Core.dll. "));
    EXPECT_TRUE(DeleteFileA("C:\\Prod\\Bin.\\Core.dll."));
}

} // namespace
