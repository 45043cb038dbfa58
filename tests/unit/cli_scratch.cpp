#include "cli/scratch.h"
#include "platform/posix/fault.h"
#include "platform/posix/machine.h"
#include "support/runstate.h"
#include "support/testenv.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string>

namespace {

std::string HostPath(const std::string& windowsPath) {
    char out[4096];
    return SimHostPath(windowsPath.c_str(), out, sizeof out) ? out : "";
}

TEST(ScratchDir, MadeUnderTmpWithAFreshNameAndDeletedWhole) {
    std::string tmp = TestWorkDir() + "/tmpdir";
    TestMakeDirs(tmp);
    TestMakeDirs(tmp + "/.fwrt0"); // taken: the next number is used
    setenv("TMP", tmp.c_str(), 1);

    ASSERT_EQ(ScratchDirCreate(".fwrt"), 1);
    ASSERT_NE(ScratchDir, nullptr);
    EXPECT_EQ(std::string(ScratchDir), tmp + "\\.fwrt1");
    TestWriteFile(tmp + "/.fwrt1/inner", "x");

    // Creating again replaces the old directory with a fresh one.
    ASSERT_EQ(ScratchDirCreate(".fwrt"), 1);
    EXPECT_FALSE(TestFileExists(tmp + "/.fwrt1/inner"));
    EXPECT_TRUE(TestFileExists(tmp + "/.fwrt1"));

    EXPECT_EQ(ScratchDirDelete(), 1);
    EXPECT_EQ(ScratchDir, nullptr);
    EXPECT_FALSE(TestFileExists(tmp + "/.fwrt1"));
    EXPECT_TRUE(TestFileExists(tmp + "/.fwrt0"));
    EXPECT_EQ(ScratchDirDelete(), 1); // nothing to delete
}

TEST(ScratchDir, FallsBackToTheCurrentDirectoryAsAnAbsolutePath) {
    for (const char* tmp : {(const char*)nullptr, "", "/no/such/directory"}) {
        SCOPED_TRACE(tmp ? tmp : "(unset)");
        if (tmp)
            setenv("TMP", tmp, 1);
        else
            unsetenv("TMP");
        ASSERT_EQ(ScratchDirCreate(".fwrt"), 1);
        EXPECT_EQ(std::string(ScratchDir), TestWorkDir() + "\\.fwrt0");
        EXPECT_TRUE(TestFileExists(TestWorkDir() + "/.fwrt0"));
        EXPECT_EQ(ScratchDirDelete(), 1);
        EXPECT_FALSE(TestFileExists(TestWorkDir() + "/.fwrt0"));
    }
}

TEST(ScratchDir, TmpWithATrailingSeparatorIsUsedWithoutIt) {
    // The Windows runtime's status call fails on a directory spelled with a
    // trailing separator; the rule below plays that part on every spelling
    // that keeps one, so only the trimmed directory can be found.
    TestMakeDirs(HostPath("C:\\Temp"));
    struct {
        const char* tmp;
        const char* faults;
        const char* scratch;
    } cases[] = {
        {"C:\\Temp\\", "stat:Temp\\=2", "C:\\Temp\\.fwrt0"},
        {"C:/Temp//", "stat:Temp/=2", "C:/Temp\\.fwrt0"},
        {"C:\\", nullptr, "C:\\.fwrt0"}, // a drive root keeps its separator
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tmp);
        setenv("TMP", c.tmp, 1);
        ASSERT_TRUE(SimFaultSet(c.faults));
        ASSERT_EQ(ScratchDirCreate(".fwrt"), 1);
        SimFaultClear();
        EXPECT_EQ(std::string(ScratchDir), c.scratch);
        EXPECT_FALSE(TestFileExists(TestWorkDir() + "/.fwrt0"));
        EXPECT_EQ(ScratchDirDelete(), 1);
    }
}

TEST(ScratchDir, ADeletionThatFailsOnceIsTriedAgain) {
    std::string tmp = TestWorkDir() + "/tmpagain";
    TestMakeDirs(tmp);
    setenv("TMP", tmp.c_str(), 1);
    struct {
        const char* faults;
        int deleted;
    } cases[] = {
        {"DeleteFileA@1=32", 1}, // a scanner had the file open for a moment
        {"DeleteFileA=32", 0},   // held for good: left to the next run
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.faults);
        ASSERT_EQ(ScratchDirCreate(".fwrt"), 1);
        std::string made = HostPath(ScratchDir);
        TestWriteFile(made + "/inner", "x");
        ASSERT_EQ(1, SimFaultSet(c.faults));
        EXPECT_EQ(c.deleted, ScratchDirDelete());
        SimFaultClear();
        EXPECT_EQ(!c.deleted, TestFileExists(made));
    }
}

TEST(ScratchDir, RelativeTmpIsMadeAbsolute) {
    TestMakeDirs(TestWorkDir() + "/rel");
    setenv("TMP", "rel", 1);
    ASSERT_EQ(ScratchDirCreate(".fwrt"), 1);
    EXPECT_EQ(std::string(ScratchDir), TestWorkDir() + "\\rel\\.fwrt0");
    EXPECT_EQ(ScratchDirDelete(), 1);
}

} // namespace
