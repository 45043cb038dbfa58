#include "support/process.h"

#include "support/fileutil.h"

#include "platform/posix/fault.h"
#include "platform/win32.h"
#include "platform_process_capture.h"
#include "support/testenv.h"

#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace {

std::string Child() {
    // The quotes keep a path with blanks together as one word of the command line.
    return std::string("\"") + TestChildPath() + "\"";
}

std::string HostCwd() {
    char buffer[4096];
    return getcwd(buffer, sizeof buffer) ? buffer : "";
}

std::string DriveC() {
    // Its result does not matter; without the call the drive_c directory might not exist yet.
    GetFileAttributesA("C:\\"); // the machine is created on first use
    return TestMachineRoot() + "/drive_c";
}

TEST(ProcessRunTest, ReturnsTheExitCode) {
    EXPECT_EQ(ProcessRun((Child() + " exit 0").c_str(), nullptr, 1), 0);
    EXPECT_EQ(ProcessRun((Child() + " exit 3").c_str(), nullptr, 1), 3);
    EXPECT_EQ(ProcessRun("sh -c \"exit 9\"", nullptr, 1, 1), 9); // hidden: same result
}

TEST(ProcessRunTest, MissingProgramLeavesTheDirectoryAlone) {
    std::string before = HostCwd();
    EXPECT_EQ(ProcessRun("C:\\no\\such\\program.exe", nullptr, 1), -1);
    EXPECT_EQ(ProcessRun("C:\\no\\such\\program.exe", "C:\\", 1), -1);
    EXPECT_EQ(HostCwd(), before);
}

TEST(ProcessRunTest, ChildRunsInTheDirectoryAndTheCallerComesBack) {
    std::string c = DriveC();
    TestMakeDirs(c + "/scripts dir");
    std::string before = HostCwd();
    EXPECT_EQ(ProcessRun("sh -c \"pwd > where.txt\"", "C:\\scripts dir", 1), 0);
    EXPECT_EQ(HostCwd(), before);
    char real[PATH_MAX];
    // pwd may print the path with symbolic links resolved, so the expected path is resolved too.
    ASSERT_NE(realpath((c + "/scripts dir").c_str(), real), nullptr);
    EXPECT_EQ(TestReadFile(c + "/scripts dir/where.txt"), std::string(real) + "\n");
}

TEST(ProcessRunTest, DirectoryThatCannotBeEnteredStartsNothing) {
    // A program of the same name waits in the caller's directory: it must not run.
    TestWriteFile(TestWorkDir() + "/tool", "#!/bin/sh\ntouch ran.txt\n");
    chmod((TestWorkDir() + "/tool").c_str(), 0755);
    std::string before = HostCwd();
    // "./tool" would be found from the caller's directory, so going on after the failed change
    // would leave ran.txt behind.
    EXPECT_EQ(ProcessRun("./tool", "C:\\missing-dir", 1), -1);
    EXPECT_FALSE(TestFileExists(TestWorkDir() + "/ran.txt"));
    EXPECT_EQ(HostCwd(), before);
}

TEST(ProcessRunTest, CurrentDirectoryTooLongToSaveStartsNothing) {
    std::string deep = TestWorkDir();
    // Adds 51 characters at a time until the path has at least 600, more than ProcessRun can save.
    while (deep.size() < 600)
        deep += "/" + std::string(50, 'd');
    TestMakeDirs(deep);
    ASSERT_EQ(chdir(deep.c_str()), 0);
    // The target directory itself is fine; the start is refused because there would be no way back
    // to the current one.
    EXPECT_EQ(ProcessRun("sh -c \"touch ran.txt\"", TestWorkDir().c_str(), 1), -1);
    EXPECT_EQ(HostCwd(), deep);
    EXPECT_FALSE(TestFileExists(TestWorkDir() + "/ran.txt"));
    EXPECT_FALSE(TestFileExists(deep + "/ran.txt"));
    // Without a directory nothing needs saving.
    EXPECT_EQ(ProcessRun("sh -c \"touch ran.txt\"", nullptr, 1), 0);
    EXPECT_TRUE(TestFileExists(deep + "/ran.txt"));
    // Later tests expect to start in the work directory.
    ASSERT_EQ(chdir(TestWorkDir().c_str()), 0);
}

TEST(ProcessRunTest, RestoresTheDirectoryWhenTheStartFails) {
    std::string before = HostCwd();
    // Makes the start itself fail, after "C:\\" has been entered, so the way back is tested on the
    // error path.
    ASSERT_EQ(SimFaultSet("CreateProcessA=5"), 1);
    EXPECT_EQ(ProcessRun((Child() + " exit 0").c_str(), "C:\\", 1), -1);
    // The fault would otherwise hit the starts in later tests.
    SimFaultClear();
    EXPECT_EQ(HostCwd(), before);
}

TEST(ProcessRunTest, LongCommandLineIsCutTo1023Characters) {
    // The child echoes one long argument; the line is cut inside it.
    std::string prefix = Child() + " echo ";
    // The prefix must stay below 1023 characters, or the unsigned subtractions here and below
    // would wrap. With a prefix of 60, the line holds 1040 letters and 963 of them survive the
    // cut.
    std::string line = prefix + std::string(1100 - prefix.size(), 'a');
    ASSERT_EQ(line.size(), 1100u);
    CapturedFd out(1);
    EXPECT_EQ(ProcessRun(line.c_str(), nullptr, 1), 0);
    EXPECT_EQ(out.Finish(), "[" + std::string(1023 - prefix.size(), 'a') + "]\n");
}

TEST(ProcessRunTest, StandardHandlesAreInheritedOrNull) {
    CapturedFd err(2);
    CapturedFd out(1);
    // This text must come out ahead of the child's, so it has to be flushed before the child
    // starts.
    printf("tool first\n"); // still buffered when the child starts
    EXPECT_EQ(ProcessRun((Child() + " speak shown").c_str(), nullptr, 1), 0);
    // With 0 as the last argument the child's output reaches neither stream, so "hidden" is
    // missing from both captures.
    EXPECT_EQ(ProcessRun((Child() + " speak hidden").c_str(), nullptr, 0), 0);
    EXPECT_EQ(out.Finish(), "tool first\nshown\n");
    EXPECT_EQ(err.Finish(), "shown\n");
}

TEST(ProcessFindProgramTest, FindsTheNamedProgramWithoutSearchingHere) {
    std::string c = DriveC();
    TestMakeDirs(c + "/Windows/System32");
    TestMakeDirs(c + "/Here dir/sub");
    for (const char* file : {"/Windows/System32/fwtool.exe", "/Windows/System32/fwtool",
                             "/Here dir/fwhere", "/Here dir/sub/x.exe"})
        TestWriteFile(c + file, "#!/bin/sh\n");
    ASSERT_EQ(RuntimeChdir("C:\\Here dir"), 0);
    struct {
        const char* line;
        int bareHere;
        const char* program; // null: none
    } cases[] = {
        {"fwtool /q", 0, "C:\\Windows\\System32\\fwtool.exe"}, // ".exe" first
        {"fwhere", 0, nullptr},                                // never the current directory
        {"fwhere", 1, "Here dir\\fwhere"},                     // named as this directory's
        {"sub\\x a b", 0, "Here dir\\sub\\x.exe"},
        {"\"C:\\Here dir\"\\sub\\x.exe a", 0, "C:\\Here dir\\sub\\x.exe"},
        {"C:\\Here dir\\sub\\x.exe", 0, nullptr}, // "C:\Here" is no program
        {"", 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        char program[512];
        EXPECT_EQ(c.program ? 1 : 0,
                  ProcessFindProgram(c.line, c.bareHere, program, sizeof program));
        // The current directory reads as the machine's host path: its end and
        // a root are what matters.
        std::string found = program, want = c.program ? c.program : "";
        if (c.program) {
            EXPECT_TRUE(PathIsAbsolute(program)) << found;
            EXPECT_EQ(want, found.substr(found.size() - std::min(found.size(), want.size())));
        }
    }
    ASSERT_EQ(chdir(TestWorkDir().c_str()), 0);
}

} // namespace
