// Maintenance scripts: order, working directories, placeholders, failures.
#include "removal/scripts.h"

#include "removal_component_support.h"
#include "support/runstate.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

// These are paths as the simulated machine sees them. HostPath turns them into host paths for the
// file helpers, which know nothing of drive letters.
const char kProd[] = "C:\\Prod";
const char kWork[] = "C:\\Work";
const char kScratch[] = "C:\\Scratch";

// Writes the directory it runs in (physical) into the file named by $1.
const char kWhereScript[] = "#!/bin/sh\npwd -P > \"$1\"\n";

// `pwd -P` prints a path with its links resolved, so an expected directory has to be resolved in
// the same way before the two are compared. A path that cannot be resolved is returned as it came.
std::string RealDir(const std::string& host) {
    char out[PATH_MAX];
    return realpath(host.c_str(), out) ? out : host;
}

// Drops the newline that `pwd` adds. Text without a newline is returned whole, because substr
// accepts npos as a length.
std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// AddScript puts command lines into the hive for one component, `comp`, and Run executes them.
// What a script did is read back from the files it wrote, and what was reported about it from
// `log`, which captures from the end of SetUp to the start of TearDown.
class ScriptsTest : public ::testing::Test {
  protected:
    Hive hive = nullptr;
    LogCapture log;
    // An absolute host path, so a script reaches the same file from whichever directory it runs
    // in.
    std::string outFile = TestWorkDir() + "/where.txt";

    void SetUp() override {
        // Every directory gets the same `where.sh`. A script started in the wrong place would
        // therefore still run, and would give itself away by the directory it prints.
        for (const char* dir : {kProd, kWork, kScratch}) {
            RemoveTree(HostPath(dir));
            TestMakeDirs(HostPath(dir));
            PutWhereScript(HostPath(dir));
        }
        // The work directory is the process's current directory, where a script runs when there is
        // no scratch directory.
        PutWhereScript(TestWorkDir());
        remove(outFile.c_str());
        HiveInit(&hive);
        // Must be heap memory, because TearDown releases it with free.
        ScratchDir = strdup(kScratch);
        log.Start();
    }
    void TearDown() override {
        log.Stop();
        free(ScratchDir);
        // ScratchDir is global, so it must not be left pointing at freed memory.
        ScratchDir = nullptr;
        HiveFree(hive);
    }
    static void PutWhereScript(const std::string& hostDir) {
        TestWriteFile(hostDir + "/where.sh", kWhereScript);
        // The tests start `where.sh` by its own name and not through `/bin/sh`, so it needs the
        // execute bit.
        chmod((hostDir + "/where.sh").c_str(), 0755);
    }
    // Stores the command as a value at `Components/comp/<kind>/<name>`. The name also decides the
    // place in the running order.
    void AddScript(const char* kind, const std::string& name, const std::string& command) {
        SetValue(hive, std::string("Components/comp/") + kind + "/" + name, command);
    }
    // Always runs the Uninstall kind. A script added under another kind must stay untouched.
    int Run(const char* sourceDir = kProd, const char* workDir = kWork) {
        return ScriptsRun(hive, "comp", sourceDir, workDir, "Uninstall");
    }
    std::string Out(const std::string& hostDir, const char* name) {
        return TestReadFile(hostDir + "/" + name);
    }
};

// The result is 1 when the first name sorts after the second. A shorter name comes first, so "10"
// is after "9" and "ab" after "b". Equal lengths are compared as signed bytes: "\x80" is -128 and
// sorts before "a", which is 97. A null name is after nothing, any other name is after null, and
// equal names give 0.
TEST(ScriptNameAfter, OrdersByLengthThenSignedBytes) {
    struct {
        const char* a;
        const char* b;
        int after;
    } cases[] = {
        {nullptr, "x", 0}, {nullptr, nullptr, 0}, {"x", nullptr, 1}, {"10", "9", 1},
        {"9", "10", 0},    {"b", "a", 1},         {"a", "b", 0},     {"ab", "b", 1},
        {"a", "a", 0},     {"", "", 0},           {"a", "", 1},      {"\x80", "a", 0},
        {"a", "\xff", 1},  {"a\x80", "a1", 0},
    };
    for (const auto& c : cases) {
        // A std::string cannot be built from a null pointer, so null names get a label instead.
        SCOPED_TRACE(std::string(c.a ? c.a : "(none)") + " vs " + (c.b ? c.b : "(none)"));
        EXPECT_EQ(c.after, ScriptNameAfter(c.a, c.b));
    }
}

TEST_F(ScriptsTest, EveryScriptRunsOnceInScriptOrder) {
    struct {
        std::vector<std::string> names;
        std::string order;
    } cases[] = {
        {{"2", "10", "1"}, "1,2,10,"},
        {{"b", "a", "ab"}, "a,b,ab,"},
        {{"5", "3", "4", "1", "6", "2"}, "1,2,3,4,5,6,"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.order);
        // Scripts of the previous case would run again, and `>>` would add to its output, so both
        // are removed first.
        HiveDelete(hive, nullptr, "/Components");
        remove((HostPath(kWork) + "/order.txt").c_str());
        // Each script appends its own name, so the file shows the order and also that no script
        // ran twice. Length comes first, so numbered names run by number: "2", "10", "1" become
        // "1,2,10,".
        for (const std::string& name : c.names)
            AddScript("Uninstall", name, "/bin/sh -c \"printf " + name + ", >> order.txt\"");
        EXPECT_EQ(1, Run());
        EXPECT_EQ(c.order, Out(HostPath(kWork), "order.txt"));
    }
    EXPECT_TRUE(log.Has("[O] Executing Uninstall scripts for comp from C:\\Prod"));
    EXPECT_TRUE(log.Has("[O] Executing script /bin/sh -c \"printf ab, >> order.txt\" in directory "
                        "C:\\Work."));
}

TEST_F(ScriptsTest, EachScriptRunsWhereItsLeadingTokenSays) {
    const std::string prod = RealDir(HostPath(kProd));
    const std::string work = RealDir(HostPath(kWork));
    const std::string scratch = RealDir(HostPath(kScratch));
    const std::string out = outFile;
    // A leading token is taken off the command and picks the directory to run in, so `logged`
    // holds the command without it. With two leading tokens the last one decides:
    // `$INSTALLDIR\$TEMPDIR\where.sh` runs in the scratch directory. A command without a token
    // runs in the work directory.
    struct {
        std::string command;
        bool scratchDir;
        std::string ranIn;
        std::string logged;
    } cases[] = {
        {"$INSTALLDIR\\where.sh " + out, true, prod, "where.sh " + out + " in directory C:\\Prod."},
        {"$TEMPDIR\\where.sh " + out, true, scratch,
         "where.sh " + out + " in directory C:\\Scratch."},
        {"$INSTALLDIR\\$TEMPDIR\\where.sh " + out, true, scratch,
         "where.sh " + out + " in directory C:\\Scratch."},
        {"/bin/sh -c \"pwd -P > " + out + "\"", true, work,
         "/bin/sh -c \"pwd -P > " + out + "\" in directory C:\\Work."},
        // No scratch directory: the current directory, shown as "cwd".
        {"$TEMPDIR\\where.sh " + out, false, RealDir(TestWorkDir()),
         "where.sh " + out + " in directory cwd."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        HiveDelete(hive, nullptr, "/Components");
        remove(out.c_str());
        // The pointer is kept, not freed, and goes back after the run because the next case and
        // TearDown need it.
        char* saved = ScratchDir;
        if (!c.scratchDir) ScratchDir = nullptr;
        AddScript("Uninstall", "1", c.command);
        EXPECT_EQ(1, Run());
        ScratchDir = saved;
        EXPECT_EQ(c.ranIn, FirstLine(TestReadFile(out)));
        EXPECT_TRUE(log.Has("[O] Executing script " + c.logged));
    }
}

TEST_F(ScriptsTest, TokensLaterInTheCommandAreReplacedByTheirDirectories) {
    // The `x` becomes `$0` of the shell, so the two token arguments arrive as `$1` and `$2`.
    // Neither token is at the start of the command, so both turn into text and the script stays in
    // the work directory.
    AddScript("Uninstall", "1",
              "/bin/sh -c \"printf %s/%s $1 $2 > args.txt\" x $INSTALLDIR\\a $TEMPDIR\\b");
    EXPECT_EQ(1, Run());
    EXPECT_EQ("C:\\Prod\\a/C:\\Scratch\\b", Out(HostPath(kWork), "args.txt"));
    EXPECT_TRUE(log.Has("[O] Executing script /bin/sh -c \"printf %s/%s $1 $2 > args.txt\" x "
                        "C:\\Prod\\a C:\\Scratch\\b in directory C:\\Work."));
}

TEST_F(ScriptsTest, TempDirInsideACommandWithoutScratchIsTheCurrentDirectory) {
    // Released here because the pointer is about to be overwritten. TearDown then calls free with
    // null, which does nothing.
    free(ScratchDir);
    ScratchDir = nullptr;
    AddScript("Uninstall", "1", "/bin/sh -c \"printf %s $1 > args.txt\" x $TEMPDIR\\y");
    EXPECT_EQ(1, Run());
    EXPECT_EQ(".\\y", Out(HostPath(kWork), "args.txt"));
}

// A script's program is the one its command names: a bare name is never
// taken from the working directory (where a user could plant one), a name
// after a token and a separator is the one in that directory, and a
// directory with a blank never yields a program at the blank.
TEST_F(ScriptsTest, OnlyTheNamedProgramStarts) {
    const std::string marks = TestWorkDir() + "/marks.txt";
    auto plant = [&](const std::string& host, const std::string& mark) {
        TestMakeDirs(host.substr(0, host.rfind('/')));
        TestWriteFile(host, "#!/bin/sh\necho " + mark + " >> " + marks + "\n");
        chmod(host.c_str(), 0755);
    };
    const char kSpaced[] = "C:\\Tools\\My App";
    RemoveTree(HostPath("C:\\Tools"));
    plant(HostPath(kSpaced) + "/helper.sh", "helper");
    plant(HostPath("C:\\Tools\\My"), "prefix");
    plant(HostPath("C:\\Tools\\My.exe"), "prefix-exe");
    for (const char* dir : {kWork, kScratch, kSpaced})
        plant(HostPath(dir) + "/planted", "planted");
    plant(TestWorkDir() + "/planted", "planted-cwd");
    struct {
        std::string command;
        int result;
        std::string marks;
    } cases[] = {
        {"planted", 0, ""},
        {"$TEMPDIR planted", 0, ""},
        {"$INSTALLDIR planted", 0, ""},
        {"$INSTALLDIR\\helper.sh", 1, "helper\n"},
        {"$TEMPDIR\\$INSTALLDIR\\helper.sh", 1, "helper\n"},
        {"\"$INSTALLDIR\\helper.sh\"", 1, "helper\n"},
        {"$INSTALLDIR\\planted", 1, "planted\n"}, // named: that directory's
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        HiveDelete(hive, nullptr, "/Components");
        remove(marks.c_str());
        AddScript("Uninstall", "1", c.command);
        EXPECT_EQ(c.result, Run(kSpaced, kWork));
        EXPECT_EQ(c.marks, TestFileExists(marks) ? TestReadFile(marks) : "");
    }
}

TEST_F(ScriptsTest, FailuresAreReportedAndTheOtherScriptsStillRun) {
    // Scripts run in other directories, but the process itself must end up where it started, even
    // after a script that fails or cannot be started.
    char before[PATH_MAX];
    ASSERT_TRUE(getcwd(before, sizeof before));
    AddScript("Uninstall", "1", "/bin/sh -c \"exit 3\"");
    AddScript("Uninstall", "2", "no-such-program-here.exe");
    AddScript("Uninstall", "3", "/bin/sh -c \"printf ran > third.txt\"");
    // One failure is enough for a result of 0, even though the last script succeeds.
    EXPECT_EQ(0, Run());
    EXPECT_EQ("ran", Out(HostPath(kWork), "third.txt"));
    char after[PATH_MAX];
    ASSERT_TRUE(getcwd(after, sizeof after));
    EXPECT_STREQ(before, after);
    std::vector<std::string> lines = log.Lines();
    // The whole list is compared, so a script that succeeds must add nothing after its Executing
    // line. A script's own exit code is shown as it is, here 3, while a program that cannot be
    // started gives -1.
    std::vector<std::string> expected = {
        "[O] Executing Uninstall scripts for comp from C:\\Prod",
        "[O] Executing script /bin/sh -c \"exit 3\" in directory C:\\Work.",
        "[O] Execution failed (3)",
        "[O] Executing script no-such-program-here.exe in directory C:\\Work.",
        "[O] Execution failed (-1)",
        "[O] Executing script /bin/sh -c \"printf ran > third.txt\" in directory C:\\Work.",
    };
    EXPECT_EQ(expected, lines);
}

TEST_F(ScriptsTest, ACommandThatDoesNotFitIsNotRun) {
    // The value would be left out of the command, or the command cut: either
    // way a different command line than the manifest's.
    std::string longSource = "C:\\" + std::string(250, 's');
    // The command up to the token has 36 characters and the source directory 253, which makes 289
    // once the token is replaced. The third command is too long without any token: 36 and 300 make
    // 336. The short one between them must still run.
    AddScript("Uninstall", "1", "/bin/sh -c \"printf ran > first.txt\" $INSTALLDIR");
    AddScript("Uninstall", "2", "/bin/sh -c \"printf ran > second.txt\"");
    AddScript("Uninstall", "3", "/bin/sh -c \"printf ran > third.txt\" " + std::string(300, 'x'));
    EXPECT_EQ(0, Run(longSource.c_str(), kWork));
    EXPECT_FALSE(HasFile(std::string(kWork) + "\\first.txt"));
    EXPECT_EQ("ran", Out(HostPath(kWork), "second.txt"));
    EXPECT_FALSE(HasFile(std::string(kWork) + "\\third.txt"));
    int failures = 0;
    for (const std::string& line : log.Lines()) {
        if (line == "[O] Execution failed (-1)") ++failures;
        // The first command must not be logged at all, not even in a shortened form that never
        // ran.
        EXPECT_EQ(std::string::npos, line.find("first.txt")) << line;
    }
    // Commands one and three each count as a failure, with the same -1 as a program that cannot be
    // started.
    EXPECT_EQ(2, failures);
}

TEST_F(ScriptsTest, ASectionAmongTheScriptsIsSkipped) {
    // Makes `5` a section where a command line is expected. It is passed over with a message and
    // does not count as a failure, so the run still returns 1.
    MakeSections(hive, "Components/comp/Uninstall/5");
    AddScript("Uninstall", "6", "/bin/sh -c \"printf six > six.txt\"");
    EXPECT_EQ(1, Run());
    EXPECT_EQ("six", Out(HostPath(kWork), "six.txt"));
    EXPECT_TRUE(log.Has("[?] Skipping script 5: not a command line."));
}

TEST_F(ScriptsTest, NoScriptsSectionIsSuccessWithoutAMessage) {
    // This script would fail if it ran, so a result of 1 shows that the other kind was left alone.
    // The empty log shows that even the heading line is left out when there is nothing to run.
    AddScript("PostUninstall", "1", "/bin/sh -c \"exit 1\"");
    EXPECT_EQ(1, Run());
    EXPECT_TRUE(log.Lines().empty());
}

} // namespace
