#include "cli/scratch.h"
#include "platform/posix/fault.h"
#include "platform/links.h"
#include "platform/posix/machine.h"
#include "platform/security.h"
#include "support/runstate.h"
#include "support/testenv.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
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

// Under a TMP where every account may create, as C:\\Windows\\Temp is, the
// scratch directory is still this account's alone, both ways of making it;
// a name held by anything (a directory, a link to nothing) is passed over,
// and a chosen name taken before it is made is not used at all.
TEST(ScratchDir, PrivateEvenUnderAnOpenTmpAndNeverAnExistingName) {
    std::string tmp = TestWorkDir() + "/opentmp";
    TestMakeDirs(tmp);
    ASSERT_EQ(chmod(tmp.c_str(), 01777), 0);
    TestMakeDirs(tmp + "/.fwrt0");
    std::string dangling = tmp + "\\.fwrt1";
    ASSERT_TRUE(PlatformCreateSymbolicLink(dangling.c_str(), "C:\\nowhere", 1));
    setenv("TMP", tmp.c_str(), 1);

    ASSERT_EQ(ScratchDirCreate(".fwrt"), 1);
    EXPECT_EQ(std::string(ScratchDir), tmp + "\\.fwrt2");
    struct stat st;
    ASSERT_EQ(stat((tmp + "/.fwrt2").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(PlatformCheckPrivateDirectory(ScratchDir), PlatformTrusted);
    EXPECT_EQ(ScratchDirDelete(), 1);

    ASSERT_EQ(ScratchDirChoose(".fwrt"), 1);
    std::string chosen = ScratchDir;
    EXPECT_EQ(chosen, tmp + "\\.fwrt2");
    ASSERT_EQ(ScratchDirMake(), 1);
    EXPECT_EQ(PlatformCheckPrivateDirectory(chosen.c_str()), PlatformTrusted);
    EXPECT_EQ(ScratchDirDelete(), 1);

    // Another account's directory (here an open one) made under the chosen
    // name before the run made its own.
    ASSERT_EQ(ScratchDirChoose(".fwrt"), 1);
    TestMakeDirs(tmp + "/.fwrt2");
    ASSERT_EQ(chmod((tmp + "/.fwrt2").c_str(), 0777), 0);
    EXPECT_EQ(PlatformCheckPrivateDirectory((tmp + "\\.fwrt2").c_str()), PlatformTrustOpen);
    EXPECT_EQ(ScratchDirMake(), 0);
    EXPECT_EQ(ScratchDir, nullptr);
    EXPECT_TRUE(TestFileExists(tmp + "/.fwrt2"));
    EXPECT_EQ(PlatformCheckPrivateDirectory(dangling.c_str()), PlatformTrustLink);
}

} // namespace
