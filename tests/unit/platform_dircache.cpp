// The listings kept for case-insensitive lookups: whatever changes a
// directory after its listing was read (another process, a plain host
// call, a directory put in its place, more changes than the kernel queues)
// is seen by the next lookup, as a fresh read of the directory would.
#include "platform/posix/machine.h"
#include "platform/win32.h"
#include "support/testenv.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::string DriveC() {
    SimMachineRoot();
    return TestMachineRoot() + "/drive_c";
}

// The host path a Windows path resolves to, below drive C.
std::string Resolved(const char* windowsPath) {
    char host[4096];
    if (!SimHostPath(windowsPath, host, sizeof host)) return "(does not fit)";
    std::string prefix = TestMachineRoot() + "/dosdevices/c:";
    std::string path = host;
    return path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path;
}

// The names FindFirstFileA lists for a mask, in its order.
std::vector<std::string> Found(const char* pattern) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(pattern, &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        names.push_back(data.cFileName);
    } while (FindNextFileA(find, &data));
    FindClose(find);
    return names;
}

void Shell(const std::string& command) {
    ASSERT_EQ(0, system(("cd '" + DriveC() + "' && " + command).c_str())) << command;
}

struct DirCache : ::testing::Test {
    void SetUp() override {
        TestMakeDirs(DriveC() + "/Prod/Bin");
        TestWriteFile(DriveC() + "/Prod/Bin/Core.dll", "core");
        // A missing name reads the directory; looked up again, its listing
        // is kept.
        EXPECT_EQ("/Prod/Bin/Missing.dll", Resolved("C:\\PROD\\BIN\\Missing.dll"));
        EXPECT_EQ("/Prod/Bin/Missing.dll", Resolved("C:\\PROD\\BIN\\Missing.dll"));
    }
    void TearDown() override {
        std::filesystem::remove_all(DriveC() + "/Prod");
        std::filesystem::remove_all(DriveC() + "/Gone");
    }
};

TEST_F(DirCache, ChangesFromAnotherProcessAreSeenByTheNextLookup) {
    struct Step {
        const char* change; // run by a shell in drive C
        const char* lookup;
        const char* expected;
        std::vector<std::string> listed; // by FindFirstFileA, after the change
    } steps[] = {
        {"touch Prod/Bin/Fresh.DLL",
         "C:\\PROD\\BIN\\FRESH.dll",
         "/Prod/Bin/Fresh.DLL",
         {".", "..", "Core.dll", "Fresh.DLL"}},
        {"mv Prod/Bin/Fresh.DLL Prod/Bin/Renamed.dll",
         "C:\\prod\\bin\\fresh.dll",
         "/Prod/Bin/fresh.dll",
         {".", "..", "Core.dll", "Renamed.dll"}},
        {"true",
         "C:\\prod\\bin\\RENAMED.DLL",
         "/Prod/Bin/Renamed.dll",
         {".", "..", "Core.dll", "Renamed.dll"}},
        {"rm Prod/Bin/Renamed.dll",
         "C:\\prod\\bin\\RENAMED.DLL",
         "/Prod/Bin/RENAMED.DLL",
         {".", "..", "Core.dll"}},
        {"mkdir Prod/Bin/Sub",
         "C:\\prod\\bin\\SUB\\x.txt",
         "/Prod/Bin/Sub/x.txt",
         {".", "..", "Core.dll", "Sub"}},
        // Two spellings on the host: the smallest, as a read would pick.
        {"touch Prod/Bin/core.dll",
         "C:\\prod\\bin\\CORE.DLL",
         "/Prod/Bin/Core.dll",
         {".", "..", "Core.dll", "core.dll", "Sub"}},
        {"rm Prod/Bin/Core.dll",
         "C:\\prod\\bin\\CORE.DLL",
         "/Prod/Bin/core.dll",
         {".", "..", "core.dll", "Sub"}},
    };
    for (const Step& step : steps) {
        Shell(step.change);
        EXPECT_EQ(step.expected, Resolved(step.lookup)) << "after " << step.change;
        EXPECT_EQ(step.listed, Found("C:\\PROD\\BIN\\*")) << "after " << step.change;
        // A name without wildcards finds its spellings alone.
        std::vector<std::string> core;
        for (const std::string& name : step.listed)
            if (name == "Core.dll" || name == "core.dll") core.push_back(name);
        EXPECT_EQ(core, Found("C:\\PROD\\BIN\\CORE.DLL")) << "after " << step.change;
    }
}

// A forked child (a death test, say) shares the parent's queue of changes:
// its lookups must not take the changes the parent has yet to apply.
TEST_F(DirCache, AForkedChildLeavesTheParentsChangesToIt) {
    TestWriteFile(DriveC() + "/Prod/Bin/Fresh.DLL", "fresh");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int seen = Resolved("C:\\PROD\\BIN\\FRESH.dll") == "/Prod/Bin/Fresh.DLL";
        _exit(seen ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's own lookup";
    EXPECT_EQ("/Prod/Bin/Fresh.DLL", Resolved("C:\\PROD\\BIN\\FRESH.dll"));
}

// The inotify watches this process has set, from the kernel's account of
// its descriptors.
int Watches() {
    int watches = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fdinfo")) {
        FILE* info = fopen(entry.path().c_str(), "r");
        if (!info) continue;
        char line[512];
        while (fgets(line, sizeof line, info))
            if (strncmp(line, "inotify wd:", 11) == 0) ++watches;
        fclose(info);
    }
    return watches;
}

// One lookup of a missing name (a listing's look for its marker) reads the
// directory and sets up no watch, whose teardown at the exit would cost
// more than the read; the second lookup keeps the listing.
TEST_F(DirCache, OnlyADirectoryLookedUpAgainIsWatched) {
    TestMakeDirs(DriveC() + "/Once");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) { // starts with no listings and no watch
        int ok = Resolved("C:\\Once\\marker.lock") == "/Once/marker.lock" && Watches() == 0;
        TestWriteFile(DriveC() + "/Once/Marker.Lock", "");
        ok = ok && Resolved("C:\\Once\\marker.lock") == "/Once/Marker.Lock" && Watches() == 1;
        ok = ok && Resolved("C:\\Once\\MARKER.LOCK") == "/Once/Marker.Lock" && Watches() == 1;
        _exit(ok ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::filesystem::remove_all(DriveC() + "/Once");
}

TEST_F(DirCache, ADirectoryPutInAnothersPlaceIsListedAfresh) {
    // The directory itself, then one above it, moved away and made again
    // with other contents: the old listing must not answer for the path.
    const char* replacements[] = {
        "mv Prod/Bin Gone && mkdir Prod/Bin && touch Prod/Bin/Other.txt",
        "mv Prod Gone && mkdir -p Prod/Bin && touch Prod/Bin/Other.txt",
    };
    for (const char* replace : replacements) {
        Shell(replace);
        EXPECT_EQ("/Prod/Bin/CORE.DLL", Resolved("C:\\prod\\bin\\CORE.DLL")) << replace;
        EXPECT_EQ("/Prod/Bin/Other.txt", Resolved("C:\\prod\\bin\\OTHER.TXT")) << replace;
        std::filesystem::remove_all(DriveC() + "/Gone");
        TestWriteFile(DriveC() + "/Prod/Bin/Core.dll", "core");
        EXPECT_EQ("/Prod/Bin/Core.dll", Resolved("C:\\prod\\bin\\CORE.DLL")) << replace;
    }
}

TEST_F(DirCache, MoreChangesThanTheKernelQueuesDropTheListing) {
    // Past the queue's limit the kernel drops events; the name made last
    // raised none, and must still be found.
    long limit = 16384;
    if (FILE* f = fopen("/proc/sys/fs/inotify/max_queued_events", "r")) {
        if (fscanf(f, "%ld", &limit) != 1) limit = 16384;
        fclose(f);
    }
    if (limit > 100000) GTEST_SKIP() << "the queue holds " << limit << " events";
    std::string bin = DriveC() + "/Prod/Bin/";
    for (long i = 0; i <= limit; ++i) {
        std::string name = bin + "n" + std::to_string(i);
        int fd = open(name.c_str(), O_CREAT | O_WRONLY, 0666);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    TestWriteFile(bin + "Last.txt", "");
    EXPECT_EQ("/Prod/Bin/Last.txt", Resolved("C:\\prod\\bin\\LAST.TXT"));
    EXPECT_EQ("/Prod/Bin/N1.txt", Resolved("C:\\prod\\bin\\N1.txt"));
}

} // namespace
