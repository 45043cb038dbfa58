// Windows path syntax: every root form, the normal form, the absolute form
// against a current directory, and keys that make spellings of one file equal.
#include "support/pathsyntax.h"

#include "platform/runtime.h"
#include "support/testenv.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The root includes the separator after it, if there is one. For "\\\\srv\\share\\a" that is 2 + 3
// + 1 + 5 + 1 = 12, and 11 when the path ends at the share. "C:a" has a root of 2, since it names
// a drive but starts at no fixed directory, and "1:" is no drive because a digit is not a drive
// letter.
TEST(PathSyntax, RootLengthOfEveryForm) {
    struct Case {
        const char* path;
        int root;
    } cases[] = {
        {"C:\\a\\b", 3},
        {"c:/a", 3},
        {"C:\\", 3},
        {"C:a\\b", 2},
        {"C:", 2},
        {"\\\\srv\\share\\a", 12},
        {"//srv/share/a", 12},
        {"\\\\srv\\share", 11},
        {"\\\\srv", 5},
        {"\\a\\b", 1},
        {"/a", 1},
        {"a\\b", 0},
        {"", 0},
        {"1:\\a", 0},
        {"..\\a", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.root, PathRootLength(c.path));
    }
    // A null path counts as one without a root.
    EXPECT_EQ(0, PathRootLength(nullptr));
    EXPECT_TRUE(PathIsSeparator('\\') && PathIsSeparator('/') && !PathIsSeparator(':'));
}

// A ".." removes the name before it and is dropped at a root that ends in a separator. Without
// such a root it is kept once no name is left: in "a\\..\\..\\b\\." the first ".." cancels "a",
// the second stays, and the result is "..\\b". "C:..\\x" keeps its step for the same reason. A
// path that cancels out entirely becomes ".", not an empty string.
TEST(PathSyntax, NormalFormResolvesStepsNeverAboveTheRoot) {
    struct Case {
        const char* path;
        const char* normal;
    } cases[] = {
        {"C:/Prod//bin/./Core.dll", "C:\\Prod\\bin\\Core.dll"},
        {"C:\\Prod\\bin\\..\\lib\\", "C:\\Prod\\lib"},
        {"C:\\..\\..\\a", "C:\\a"},
        {"C:\\a\\..", "C:\\"},
        {"C:\\", "C:\\"},
        {"\\\\srv\\share\\..\\x", "\\\\srv\\share\\x"},
        {"\\\\srv\\share", "\\\\srv\\share\\"},
        {"/a/../../b", "\\b"},
        {"a\\..\\..\\b\\.", "..\\b"},
        {"./core.dll", "core.dll"},
        {"a\\..", "."},
        {"C:..\\x", "C:..\\x"},
        {"C:a\\..\\b", "C:b"},
        // Windows drops a name's last period, and the last name's periods
        // and blanks; names of dots alone are steps or names as they are.
        {"C:\\dir.\\file. ", "C:\\dir\\file"},
        {"C:\\P\\a.dlL.", "C:\\P\\a.dlL"},
        {"C:\\a. \\b.. .", "C:\\a. \\b"},
        {"C:\\a..\\b", "C:\\a.\\b"},
        {"C:\\a\\ ", "C:\\a"},
        {"C:\\a\\...", "C:\\a\\..."},
        {"C:\\a\\b.\\..", "C:\\a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        char out[64];
        ASSERT_EQ(1, PathNormalize(c.path, out, sizeof out));
        EXPECT_STREQ(c.normal, out);
    }
}

TEST(PathSyntax, ResultsThatDoNotFitAreRefused) {
    // Eight bytes hold seven characters and the terminator. "C:\\abcdef" has nine characters and
    // is refused, not shortened.
    char out[8] = "untouch";
    EXPECT_EQ(0, PathNormalize("C:\\abcdef", out, sizeof out));
    EXPECT_EQ(1, PathNormalize("C:\\abcd", out, sizeof out)); // 7 and the terminator
    EXPECT_STREQ("C:\\abcd", out);
    EXPECT_EQ(0, PathCanonicalKey("C:\\abcdef", out, sizeof out));
    EXPECT_EQ(0, PathNormalize(nullptr, out, sizeof out));
    // A null buffer of size 0 is refused like one that is too small.
    EXPECT_EQ(0, PathCanonicalKey("C:\\a", nullptr, 0));
}

// The tests here change the current directory, which belongs to the whole process, so the teardown
// goes back to the work directory for whatever runs next.
class PathSyntaxCwd : public ::testing::Test {
  protected:
    void TearDown() override { RuntimeChdir(TestWorkDir().c_str()); }
    std::string Key(const char* path) {
        char out[1024];
        EXPECT_EQ(1, PathCanonicalKey(path, out, sizeof out)) << path;
        return out;
    }
    std::string Absolute(const char* path) {
        char out[1024];
        EXPECT_EQ(1, PathAbsolute(path, out, sizeof out)) << path;
        return out;
    }
};

TEST_F(PathSyntaxCwd, AbsoluteFormTakesWhatItLacksFromTheCurrentDirectory) {
    TestMakeDirs(TestWorkDir() + "/prod/bin");
    // Relative rows are resolved against this directory, so it must be entered before "here" is
    // taken.
    ASSERT_EQ(0, RuntimeChdir((TestWorkDir() + "/prod").c_str()));
    // The current directory is a host path on this machine: rooted at "\\".
    std::string here = Absolute(".");
    ASSERT_EQ('\\', here[0]);
    // "here" ends in "\\prod". "bin\\Core.dll" is appended to it, while "..\\x" first takes "prod"
    // away, which is what cutting at the last separator computes. A path with a root of its own
    // takes no directory from "here", and ".." cannot climb above a share.
    struct Case {
        const char* path;
        std::string absolute;
    } cases[] = {
        {"bin\\Core.dll", here + "\\bin\\Core.dll"},
        {"..\\x", here.substr(0, here.rfind('\\')) + "\\x"},
        {"\\top\\.", "\\top"},
        {"/top/a/..", "\\top"},
        {"d:rel\\x", "d:\\rel\\x"}, // not the current drive: from its root
        {"D:\\abs\\.", "D:\\abs"},
        {"\\\\srv\\share\\..\\..", "\\\\srv\\share\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.absolute, Absolute(c.path));
    }
}

TEST_F(PathSyntaxCwd, SpellingsOfOneFileShareOneKey) {
    TestMakeDirs(TestWorkDir() + "/prod/bin");
    ASSERT_EQ(0, RuntimeChdir((TestWorkDir() + "/prod").c_str()));
    std::string work = TestWorkDir();
    struct Group {
        std::vector<std::string> spellings;
    } groups[] = {
        {{"bin\\Core.dll", "BIN/CORE.DLL", "./bin/core.dll", "bin\\..\\bin\\.\\Core.DLL",
          work + "/prod/bin/core.dll", work + "\\PROD\\\\bin\\Core.dll"}},
        {{"C:\\Prod\\a.txt", "c:/prod/A.TXT", "C:\\Prod\\x\\..\\a.txt", "C:\\Prod\\a.txt\\",
          "C:\\Prod\\a.TXT.", "C:\\Prod.\\a.txt . "}},
        {{"\\\\Srv\\Share\\f", "//srv/share/./F", "\\\\SRV\\SHARE\\..\\f"}},
        // Code page 1252's letters beyond ASCII: the accented run and the
        // four that lie apart from it (s caron, oe, z caron, y diaeresis).
        {{"C:\\Prod\\caf\xe9.dll", "C:\\PROD\\CAF\xc9.DLL", "c:/prod/Caf\xc9.dll"}},
        {{"C:\\\x9a\x9c\x9e\xff\xe0\xfe", "C:\\\x8a\x8c\x8e\x9f\xc0\xde"}},
    };
    for (const Group& group : groups) {
        for (const std::string& spelling : group.spellings) {
            SCOPED_TRACE(spelling);
            EXPECT_EQ(Key(group.spellings[0].c_str()), Key(spelling.c_str()));
        }
    }
    // Different files stay different, also where only a step or a root differs.
    EXPECT_NE(Key("bin\\Core.dll"), Key("Core.dll"));
    EXPECT_NE(Key("C:\\Prod\\a.txt"), Key("D:\\Prod\\a.txt"));
    EXPECT_NE(Key("\\\\srv\\share\\f"), Key("\\\\srv\\other\\f"));
    EXPECT_EQ("C:\\PROD\\A.TXT", Key("c:/prod/a.txt"));
    // Signs and letters with no upper case in the code page fold to nothing
    // else: the division and multiplication signs, sharp s, micro.
    EXPECT_NE(Key("C:\\a\xf7"), Key("C:\\a\xd7"));
    EXPECT_EQ("C:\\\xdf\xb5\xf7", Key("c:\\\xdf\xb5\xf7"));
}

} // namespace
