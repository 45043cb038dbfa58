#include "cli/scratch.h"
#include "support/runstate.h"
#include "support/testenv.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string>

namespace {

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

TEST(ScratchDir, RelativeTmpIsMadeAbsolute) {
    TestMakeDirs(TestWorkDir() + "/rel");
    setenv("TMP", "rel", 1);
    ASSERT_EQ(ScratchDirCreate(".fwrt"), 1);
    EXPECT_EQ(std::string(ScratchDir), TestWorkDir() + "\\rel\\.fwrt0");
    EXPECT_EQ(ScratchDirDelete(), 1);
}

} // namespace
