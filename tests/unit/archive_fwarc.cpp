// The fwarc tool, run as other tools run it.
#include "archive_fixture.h"
#include "support/testenv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdio.h>
#include <sys/wait.h>

namespace {

std::string Path(const std::string& name) {
    return TestWorkDir() + "/" + name;
}

struct ToolRun {
    int status;
    std::string out;
    std::string err;
};

ToolRun Fwarc(const std::string& arguments) {
    std::string errPath = Path("fwarc.err");
    std::string command =
        "cd '" + TestWorkDir() + "' && " FWARC_BINARY " " + arguments + " 2>'" + errPath + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ToolRun run{-1, "", ""};
    if (!pipe) return run;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.out.append(buffer, got);
    int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = TestReadFile(errPath);
    return run;
}

class FwarcTool : public ::testing::Test {
  protected:
    void SetUp() override {
        TestMakeDirs(Path("tree/bin/sub"));
        TestWriteFile(Path("tree/bin/b.dll"), "bbbb");
        TestWriteFile(Path("tree/bin/a.dll"), "aa");
        TestWriteFile(Path("tree/bin/sub/c.txt"), "c");
        TestWriteFile(Path("tree/readme.txt"), TextLike(40000));
        TestWriteFile(Path("script.cmd"), "echo");
    }
};

TEST_F(FwarcTool, CreateListExtractRoundTrip) {
    ToolRun create =
        Fwarc("create out.bak --base tree --comment hello --stored tree/bin --excluded "
              "--name dup tree/bin/a.dll --included --bzip2 tree/readme.txt --name SHELL "
              "script.cmd --name dup tree/bin/b.dll");
    ASSERT_EQ(0, create.status) << create.err;
    EXPECT_EQ("", create.err);

    ToolRun list = Fwarc("list out.bak");
    ASSERT_EQ(0, list.status) << list.err;
    // Stored bodies lie one after the other from offset 0, in sorted order.
    std::string head = "s 2 0 bin/a.dll\n"
                       "s 4 2 bin/b.dll\n"
                       "s 1 6 bin/sub/c.txt\n"
                       "sx 2 7 dup\n"
                       "z 40000 9 readme.txt\n";
    ASSERT_EQ(head, list.out.substr(0, head.size()));
    EXPECT_NE(std::string::npos, list.out.find(" SHELL\n"));
    EXPECT_EQ('z', list.out[list.out.rfind("\n", list.out.size() - 2) + 1]);

    EXPECT_EQ(0, Fwarc("test out.bak").status);
    ToolRun extract = Fwarc("extract out.bak dest");
    ASSERT_EQ(0, extract.status) << extract.err;
    EXPECT_EQ("aa", TestReadFile(Path("dest/bin/a.dll")));
    EXPECT_EQ("c", TestReadFile(Path("dest/bin/sub/c.txt")));
    EXPECT_EQ(TextLike(40000), TestReadFile(Path("dest/readme.txt")));
    EXPECT_FALSE(TestFileExists(Path("dest/SHELL")));
    // The second "dup" is extracted by name, which finds the first (excluded)
    // entry: its body is the one written.
    EXPECT_EQ("aa", TestReadFile(Path("dest/dup")));
}

TEST_F(FwarcTool, DefaultBaseIsTheCurrentDirectoryAndTheArchiveIsNotItsOwnMember) {
    ASSERT_EQ(0, Fwarc("create self.bak --stored .").status);
    ToolRun list = Fwarc("list self.bak");
    EXPECT_NE(std::string::npos, list.out.find(" tree/bin/a.dll\n"));
    EXPECT_EQ(std::string::npos, list.out.find("self.bak"));
}

TEST_F(FwarcTool, FailuresNameTheArchiveErrorOnOneLine) {
    ASSERT_EQ(0, Fwarc("create z.bak tree/readme.txt").status);
    std::string bytes = TestReadFile(Path("z.bak"));
    bytes[100] ^= 0x55; // inside the bzip2 stream
    TestWriteFile(Path("broken.bak"), bytes);
    TestWriteFile(Path("short.bak"), "ab");
    struct Case {
        const char* arguments;
        const char* err;
    };
    const Case cases[] = {
        {"test broken.bak", "fwarc: broken.bak: error 3\n"},
        {"extract broken.bak dest", "fwarc: broken.bak: error 3\n"},
        {"list missing.bak", "fwarc: missing.bak: error 66\n"},
        {"extract missing.bak dest", "fwarc: missing.bak: error 66\n"},
        {"test short.bak", "fwarc: short.bak: error 69\n"},
        {"create x.bak nothing-here", "fwarc: nothing-here: cannot read\n"},
        {"create x.bak --base tree script.cmd", nullptr},
        {"create x.bak --name n tree", nullptr},
        {"create x.bak --bogus tree", nullptr},
        {"frobnicate", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        ToolRun run = Fwarc(c.arguments);
        EXPECT_EQ(1, run.status);
        if (c.err) {
            EXPECT_EQ(c.err, run.err);
        }
        EXPECT_EQ(1, std::count(run.err.begin(), run.err.end(), '\n')) << run.err;
    }
    EXPECT_FALSE(TestFileExists(Path("x.bak")));
    EXPECT_EQ(0, Fwarc("--help").status);
}

TEST_F(FwarcTool, OverlongNamesAndCommentsAreRefused) {
    std::string longName(256, 'n');
    EXPECT_EQ(1, Fwarc("create x.bak --name " + longName + " script.cmd").status);
    EXPECT_EQ(1, Fwarc("create x.bak --comment " + std::string(256, 'c') + " script.cmd").status);
    EXPECT_FALSE(TestFileExists(Path("x.bak")));
    EXPECT_EQ(0, Fwarc("create y.bak --name " + longName.substr(1) + " script.cmd").status);
}

} // namespace
