// The fwarc tool, run as other tools run it.
#include "archive_fixture.h"
#include "support/testenv.h"
#include "support/toolrun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>
#include <string.h>

namespace {

// Runs the fwarc program as a separate process and checks what a caller sees of it: exit status,
// standard output, standard error and the files left behind. The fixture lays out a small tree in
// the work directory, and a test then creates archives from it by relative names and lists, tests
// or extracts them. The same names reach the files from the test's side once this helper puts the
// work directory before them. Expected listings are literal text whose offsets are sums of the
// body lengths before them, so the fixture's file sizes and the listings have to change together.
std::string Path(const std::string& name) {
    return TestWorkDir() + "/" + name;
}

ToolRun Fwarc(const std::string& arguments) {
    return TestRunTool(FWARC_BINARY, arguments);
}

// The lengths 2, 4, 1 and 40000 under tree appear in the expected listings as lengths and, added
// up, as offsets. Changing a file's content here breaks those strings.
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
    // A mode option holds for the paths after it until another replaces it, while --name applies
    // to the one path that follows. So tree/bin/a.dll goes in twice: as bin/a.dll through the
    // directory, and as the excluded dup. The later dup has a body of its own, taken from b.dll.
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
    // Just the start is compared as a whole: the offsets after readme.txt depend on how far bzip2
    // packs it. Up to there they are sums, 2 + 4 + 1 = 7 for dup and 7 + 2 = 9 for readme.txt.
    ASSERT_EQ(head, list.out.substr(0, head.size()));
    EXPECT_NE(std::string::npos, list.out.find(" SHELL\n"));
    // Starting the search at size() - 2 steps over the newline that ends the listing, so rfind
    // stops at the one before the last line and + 1 gives that line's flag.
    EXPECT_EQ('z', list.out[list.out.rfind("\n", list.out.size() - 2) + 1]);

    EXPECT_EQ(0, Fwarc("test out.bak").status);
    ToolRun extract = Fwarc("extract out.bak dest");
    ASSERT_EQ(0, extract.status) << extract.err;
    EXPECT_EQ("aa", TestReadFile(Path("dest/bin/a.dll")));
    EXPECT_EQ("c", TestReadFile(Path("dest/bin/sub/c.txt")));
    EXPECT_EQ(TextLike(40000), TestReadFile(Path("dest/readme.txt")));
    // A member named SHELL is in the listing, but extracting the whole archive writes no file for
    // it.
    EXPECT_FALSE(TestFileExists(Path("dest/SHELL")));
    // The second "dup" is written from its own body, not from the first
    // (excluded) entry of its name.
    EXPECT_EQ("bbbb", TestReadFile(Path("dest/dup")));
}

TEST_F(FwarcTool, DefaultBaseIsTheCurrentDirectoryAndTheArchiveIsNotItsOwnMember) {
    ASSERT_EQ(0, Fwarc("create self.bak --stored .").status);
    ToolRun list = Fwarc("list self.bak");
    // Without --base the names start at the current directory, so they keep the leading tree/. The
    // blank and the newline in the pattern pin the whole name, not a part of a longer one.
    EXPECT_NE(std::string::npos, list.out.find(" tree/bin/a.dll\n"));
    EXPECT_EQ(std::string::npos, list.out.find("self.bak"));
}

TEST_F(FwarcTool, FailuresNameTheArchiveErrorOnOneLine) {
    ASSERT_EQ(0, Fwarc("create z.bak tree/readme.txt").status);
    std::string bytes = TestReadFile(Path("z.bak"));
    // XOR with a nonzero value changes the byte whatever it was. The directory lies after the
    // bodies and stays intact, so the archive still opens and the damage shows up when the member
    // is decoded.
    bytes[100] ^= 0x55; // inside the bzip2 stream
    TestWriteFile(Path("broken.bak"), bytes);
    TestWriteFile(Path("short.bak"), "ab");
    struct Case {
        const char* arguments;
        // Null where the wording is left open; such a case still has to exit with 1 and print a
        // single line.
        const char* err;
    };
    // The same damage reads differently by command: test adds the member's name, extract stops
    // after the error text. A missing file fails at opening (66), a file of two bytes opens and
    // fails at seeking (69).
    const Case cases[] = {
        {"test broken.bak",
         "fwarc: broken.bak: error 3 (not a backup archive, or a damaged member) "
         "in member tree/readme.txt\n"},
        {"extract broken.bak dest",
         "fwarc: broken.bak: error 3 (not a backup archive, or a damaged member)\n"},
        {"list missing.bak", "fwarc: missing.bak: error 66 (cannot open or create the file)\n"},
        {"extract missing.bak dest",
         "fwarc: missing.bak: error 66 (cannot open or create the file)\n"},
        {"test short.bak", "fwarc: short.bak: error 69 (cannot seek)\n"},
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
        // Said once: not also by the extraction on standard output.
        if (!strncmp(c.arguments, "extract", 7)) {
            // The extraction code can report on standard output by itself, so an empty one shows
            // that the error was not printed twice.
            EXPECT_EQ("", run.out);
        }
    }
    // The failing create cases share the name x.bak, so one look after the loop covers them all.
    EXPECT_FALSE(TestFileExists(Path("x.bak")));
    EXPECT_EQ(0, Fwarc("--help").status);
}

TEST_F(FwarcTool, OverlongNamesAndCommentsAreRefused) {
    std::string longName(256, 'n');
    EXPECT_EQ(1, Fwarc("create x.bak --name " + longName + " script.cmd").status);
    EXPECT_EQ(1, Fwarc("create x.bak --comment " + std::string(256, 'c') + " script.cmd").status);
    EXPECT_FALSE(TestFileExists(Path("x.bak")));
    // substr(1) drops one of the 256 characters: 255 is the longest name accepted, 256 the first
    // refused.
    EXPECT_EQ(0, Fwarc("create y.bak --name " + longName.substr(1) + " script.cmd").status);
}

TEST_F(FwarcTool, TestVerboseNamesEachMemberAndEndsWithASummary) {
    ASSERT_EQ(0, Fwarc("create t.bak -C tree --stored bin/a.dll --bzip2 readme.txt").status);
    ToolRun quiet = Fwarc("test t.bak");
    EXPECT_EQ(0, quiet.status);
    EXPECT_EQ("", quiet.out); // as before: silence is success
    ToolRun verbose = Fwarc("test -v t.bak");
    EXPECT_EQ(0, verbose.status);
    // A stored member is reported as read, not as whole, because there is no checksum to compare.
    // It still counts among the members of the summary.
    EXPECT_EQ("read (stored, no checksum) bin/a.dll\n"
              "whole (bzip2) readme.txt\n"
              "2 members, all whole (1 stored: a stored member carries no checksum, only its "
              "length was read)\n",
              verbose.out);

    std::string bytes = TestReadFile(Path("t.bak"));
    bytes[100] ^= 0x55; // inside readme.txt's stream, after a.dll's 2 bytes
    TestWriteFile(Path("t.bak"), bytes);
    ToolRun broken = Fwarc("test t.bak -v");
    EXPECT_EQ(1, broken.status);
    // Members are checked in archive order, so the one before the damage is still reported. The
    // summary is missing, since the run ends at the first damaged member. This run also shows that
    // -v may follow the archive's name.
    EXPECT_EQ("read (stored, no checksum) bin/a.dll\n", broken.out);
    EXPECT_EQ("fwarc: t.bak: error 3 (not a backup archive, or a damaged member) in member "
              "readme.txt\n",
              broken.err);
}

TEST_F(FwarcTool, ListVerboseShowsSizesTotalsAndTheComment) {
    // The single quotes keep the comment, which has a blank in it, together as one argument.
    ASSERT_EQ(0, Fwarc("create t.bak --comment 'for KB100' -C tree --stored bin/a.dll "
                       "--excluded bin/b.dll --included --bzip2 readme.txt")
                     .status);
    ToolRun list = Fwarc("list -v t.bak");
    ASSERT_EQ(0, list.status) << list.err;
    std::vector<std::string> lines;
    // Each turn cuts the text from at up to the next newline and goes on behind it. Text after the
    // last newline would not be collected.
    for (size_t at = 0, end; (end = list.out.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(list.out.substr(at, end - at));
    // One heading, three members, the totals and the comment. Stopping here on a mismatch keeps
    // the fixed indexes below within the vector.
    ASSERT_EQ(6u, lines.size()) << list.out;
    EXPECT_EQ("FLAGS     LENGTH     PACKED     OFFSET NAME", lines[0]);
    // Numbers are right-aligned under their headings: one flag, 14 blanks and one digit make 16
    // columns, where LENGTH ends. With two flags, 13 blanks do the same.
    EXPECT_EQ("s" + std::string(14, ' ') + "2          2          0 bin/a.dll", lines[1]);
    EXPECT_EQ("sx" + std::string(13, ' ') + "4          4          2 bin/b.dll", lines[2]);
    // The bzip2 body runs from offset 6 to the directory.
    long long packed = 0, offset = 0;
    char name[64];
    // A blank in the format matches a run of any length, so the padding does not matter here. The
    // 3 counts the converted fields; z and 40000 are literals and must match before any conversion
    // happens. %63s leaves room for the terminator in name.
    ASSERT_EQ(3, sscanf(lines[3].c_str(), "z 40000 %lld %lld %63s", &packed, &offset, name));
    EXPECT_EQ(6, offset);
    EXPECT_STREQ("readme.txt", name);
    long long size = (long long)TestReadFile(Path("t.bak")).size();
    // LENGTH adds up to 2 + 4 + 40000 = 40006, the excluded member included. The bodies take 2 + 4
    // = 6 stored bytes plus whatever bzip2 made of readme.txt, and the last figure is the size of
    // the file on disk.
    EXPECT_EQ("3 members, 40006 bytes of LENGTH, " + std::to_string(6 + packed) +
                  " bytes of bodies, " + std::to_string(size) + " bytes in all",
              lines[4]);
    EXPECT_EQ("comment: for KB100", lines[5]);
    EXPECT_EQ("s 2 0 bin/a.dll\nsx 4 2 bin/b.dll\nz 40000 6 readme.txt\n", Fwarc("list t.bak").out);
}

TEST_F(FwarcTool, CreateReadsPathsRelativeToTheDirectoryOfMinusC) {
    struct Case {
        const char* arguments;
        const char* list;
    };
    // Sorting applies inside a directory, not across arguments: sub comes before a.dll in the
    // second case because it was given first, which puts a.dll at offset 1.
    const Case cases[] = {
        {"create t.bak -C tree --stored .",
         "s 2 0 bin/a.dll\ns 4 2 bin/b.dll\ns 1 6 bin/sub/c.txt\ns 40000 7 readme.txt\n"},
        {"create t.bak --stored -C tree/bin sub a.dll", "s 1 0 sub/c.txt\ns 2 1 a.dll\n"},
        // --base still names the members; -C only finds the files.
        {"create t.bak --base tree --stored -C tree/bin a.dll", "s 2 0 bin/a.dll\n"},
        // -C applies to the PATHs after it, as tar's does.
        {"create t.bak --stored script.cmd --directory tree/bin a.dll",
         "s 4 0 script.cmd\ns 2 4 a.dll\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        ToolRun create = Fwarc(c.arguments);
        // Every case writes t.bak again. Going on after a failed create could list the archive of
        // the case before.
        ASSERT_EQ(0, create.status) << create.err;
        EXPECT_EQ(c.list, Fwarc("list t.bak").out);
    }
}

TEST_F(FwarcTool, ExtractTakesOnlyTheNamedMembers) {
    ASSERT_EQ(0, Fwarc("create t.bak -C tree --stored bin/a.dll --excluded bin/b.dll --included "
                       "readme.txt")
                     .status);
    // Naming members replaces the usual choice: bin/a.dll is left out although it is not excluded,
    // and bin/b.dll is written although it is.
    ToolRun extract = Fwarc("extract t.bak only bin/b.dll readme.txt");
    ASSERT_EQ(0, extract.status) << extract.err;
    EXPECT_FALSE(TestFileExists(Path("only/bin/a.dll")));
    EXPECT_EQ("bbbb", TestReadFile(Path("only/bin/b.dll"))); // excluded, but named
    EXPECT_EQ(TextLike(40000), TestReadFile(Path("only/readme.txt")));

    // bin/a.dll does exist, so the failure comes from the unknown name alone; one such name fails
    // the whole command.
    ToolRun missing = Fwarc("extract t.bak dest2 bin/a.dll nope");
    EXPECT_EQ(1, missing.status);
    EXPECT_EQ("fwarc: nope: no such member\n", missing.err);
    EXPECT_EQ("", missing.out);
}

TEST_F(FwarcTool, UnknownOptionsAreRefusedAsOptions) {
    ASSERT_EQ(0, Fwarc("create t.bak --stored tree/bin/a.dll").status);
    TestWriteFile(Path("-odd"), "odd");
    struct Case {
        const char* arguments;
        const char* err;
    };
    // The hint depends on the command: unknown options of create point to its own help page, those
    // of list and test to the general one.
    const Case cases[] = {
        {"create x.bak -x tree", "fwarc: -x: unknown option (see fwarc help create)\n"},
        {"create x.bak --bogus tree", "fwarc: --bogus: unknown option (see fwarc help create)\n"},
        {"create x.bak -C", "fwarc: -C: needs a value\n"},
        {"list -x t.bak", "fwarc: -x: unknown option (see fwarc help)\n"},
        {"test --frob t.bak", "fwarc: --frob: unknown option (see fwarc help)\n"},
        {"list t.bak t.bak", "fwarc: list: takes one ARCHIVE (see fwarc help)\n"},
        {"test -v", "fwarc: test: needs an ARCHIVE (see fwarc help)\n"},
        {"help frobnicate", "fwarc: frobnicate: unknown command (see --help)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        ToolRun run = Fwarc(c.arguments);
        EXPECT_EQ(1, run.status);
        EXPECT_EQ(c.err, run.err);
    }
    EXPECT_FALSE(TestFileExists(Path("x.bak")));
    // After "--" a name that looks like an option is a PATH.
    ASSERT_EQ(0, Fwarc("create y.bak --stored -- -odd").status);
    EXPECT_EQ("s 3 0 -odd\n", Fwarc("list y.bak").out);
}

TEST_F(FwarcTool, HelpForOneCommandAndTheExitCodes) {
    ToolRun all = Fwarc("--help");
    EXPECT_EQ(0, all.status);
    // Position 0, not merely found: the help has to begin with the usage text.
    EXPECT_EQ(0u, all.out.find("usage: fwarc create ARCHIVE [--base DIR] [--comment TEXT] "
                               "(MODE | PATH)...\n       fwarc list"));
    EXPECT_NE(std::string::npos, all.out.find("Exit codes: 0 success, 1 failure"));
    EXPECT_EQ(all.out, Fwarc("help").out);
    struct Case {
        const char* command;
        const char* has;
        // Text that belongs to another command's help; its absence shows that the page was cut
        // down to the one asked for.
        const char* lacks;
    };
    const Case cases[] = {
        {"create", "  -C DIR ", "fwarc list"},
        {"list", "usage: fwarc list [-v] ARCHIVE\n", "--stored"},
        {"test", "carries no checksum", "fwarc extract"},
        {"extract", "usage: fwarc extract ARCHIVE DIR [MEMBER...]\n", "-v"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        ToolRun help = Fwarc(std::string("help ") + c.command);
        EXPECT_EQ(0, help.status);
        EXPECT_NE(std::string::npos, help.out.find(c.has)) << help.out;
        EXPECT_EQ(std::string::npos, help.out.find(c.lacks)) << help.out;
        EXPECT_NE(std::string::npos, help.out.find("Exit codes:"));
    }
}

// The fopen calls a run of fwarc made, from FIXWRIGHT_CALL_COUNTS.
long FopenCalls(const std::string& counts) {
    std::string text = TestReadFile(counts);
    // The blanks on both sides keep a longer name that contains fopen from matching. The pattern
    // is 7 characters long, so at + 7 is where the number starts; -1 means that no such entry was
    // found.
    size_t at = text.find(" fopen ");
    return at == std::string::npos ? -1 : atol(text.c_str() + at + 7);
}

// fwarc extract decodes with the workers as a removal does: each worker
// opens the archive with a handle of its own, and the files are the same.
TEST_F(FwarcTool, ExtractDecodesWithTheWorkers) {
    TestMakeDirs(Path("many"));
    // Length and content vary with i, so a body written under another member's name would be
    // noticed.
    for (int i = 0; i < 6; ++i)
        TestWriteFile(Path("many/m" + std::to_string(i) + ".txt"), TextLike(30000 + i, i + 2));
    ASSERT_EQ(0, Fwarc("create many.bak --base many many").status);
    long calls[2];
    const char* const threads[] = {"1", "4"};
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(threads[run]);
        std::string counts = Path(std::string("counts") + threads[run]);
        // The variables are set in the test's own environment, from which the tool's process
        // inherits them. The counts go to a different file for each run, so the two can be
        // compared.
        setenv("FIXWRIGHT_THREADS", threads[run], 1);
        setenv("FIXWRIGHT_CALL_COUNTS", counts.c_str(), 1);
        ToolRun extract = Fwarc(std::string("extract many.bak out") + threads[run]);
        // Cleared before the assertion below, which leaves the test when it fails and would
        // otherwise pass the settings on to later tests.
        unsetenv("FIXWRIGHT_CALL_COUNTS");
        unsetenv("FIXWRIGHT_THREADS");
        ASSERT_EQ(0, extract.status) << extract.err;
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(TextLike(30000 + i, i + 2),
                      TestReadFile(Path(std::string("out") + threads[run] + "/m" +
                                        std::to_string(i) + ".txt")));
        calls[run] = FopenCalls(counts);
    }
    // Rules out -1 and 0, with which the comparison below would say nothing about the workers.
    ASSERT_GT(calls[0], 0);
    // Four threads cost exactly four more opens than one thread. A difference of 3 would mean that
    // the single-threaded run opened a worker's handle too.
    EXPECT_EQ(calls[0] + 4, calls[1]);
}

} // namespace
