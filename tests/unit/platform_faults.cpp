// The fault switch: the runtime's stream calls and CloseHandle as rows of
// the table, crash and power loss, and the call census.
#include "platform/posix/fault.h"
#include "platform/win32.h"
#include "support/testenv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <stdlib.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

struct Outcome {
    int exit;
    std::string err;
};

// Runs a program with extra environment variables; its standard error is
// collected, its exit is 128 plus the signal when a signal ended it.
Outcome RunWith(const char* program, const std::vector<std::pair<std::string, std::string>>& env,
                const std::vector<std::string>& args) {
    int pipeErr[2];
    // Close-on-exec drops both original pipe ends in the program; the copy that dup2 makes as
    // descriptor 2 lacks the flag and stays open.
    EXPECT_EQ(0, pipe2(pipeErr, O_CLOEXEC));
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeErr[1], 2);
        for (const auto& [name, value] : env)
            setenv(name.c_str(), value.c_str(), 1);
        // The pointers borrow from `program` and `args`, which outlive the execv call.
        std::vector<char*> argv{(char*)program};
        for (const std::string& a : args)
            argv.push_back((char*)a.c_str());
        argv.push_back(nullptr);
        execv(program, argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied
        // from the test process.
        _exit(127);
    }
    // While the parent held this end open, the read below would never see the end of the stream.
    close(pipeErr[1]);
    Outcome run;
    char buffer[4096];
    ssize_t n;
    // The pipe is drained before waitpid: a program that fills it would block on its write while
    // the parent waited for its exit.
    while ((n = read(pipeErr[0], buffer, sizeof buffer)) > 0)
        run.err.append(buffer, (size_t)n);
    close(pipeErr[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A kill by SIGKILL, signal 9, gives 137, which an ordinary exit status of a test program is
    // unlikely to match.
    run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

// Hands the rules over in the environment and the steps as arguments, so {"fopen", "made.txt",
// "w"} is a script the child program carries out.
Outcome Child(const std::string& faults, const std::vector<std::string>& steps) {
    return RunWith(FW_FAULTS_CHILD, {{"FIXWRIGHT_FAULTS", faults}}, steps);
}

// The count includes ".", ".." and the descriptor opendir itself uses. That excess is the same
// each time, so only a comparison of two counts means anything.
int OpenDescriptors() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dir && readdir(dir))
        ++count;
    if (dir) closedir(dir);
    return count;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// The rules belong to the whole process. Clearing them here also covers a test that an ASSERT left
// early, so the next one starts without faults.
struct Faults : ::testing::Test {
    void TearDown() override { SimFaultClear(); }
};

TEST_F(Faults, StreamCallsFailByNameOnTheFilesTheProgramOpened) {
    struct {
        const char* rule;
        int (*call)(FILE*); // 1 when the call reports success
    } cases[] = {
        {"fwrite=28", [](FILE* f) { return (int)(fwrite("x", 1, 1, f) == 1); }},
        {"fputs=28", [](FILE* f) { return (int)(fputs("x", f) >= 0); }},
        {"fprintf=28", [](FILE* f) { return (int)(fprintf(f, "%s", "x") >= 0); }},
        {"fflush=28", [](FILE* f) { return (int)(fflush(f) == 0); }},
        {"fwrite:out.txt=28", [](FILE* f) { return (int)(fwrite("x", 1, 1, f) == 1); }},
    };
    for (const auto& c : cases) {
        for (const char* mode : {"w", "wb"}) {
            // Opened before the rule is set, and truncated by either mode, so each round starts
            // with an empty file.
            FILE* f = RuntimeFopen("out.txt", mode);
            ASSERT_NE(nullptr, f);
            ASSERT_TRUE(SimFaultSet(c.rule));
            // Zeroed so that the 28 checked below can only come from this call and not from the
            // round before.
            errno = 0;
            EXPECT_FALSE(c.call(f)) << c.rule << " " << mode;
            EXPECT_EQ(28, errno) << c.rule;
            EXPECT_TRUE(ferror(f)) << c.rule << ": a failed write marks the stream";
            // The rule goes before the close so that the close itself runs normally. It would
            // write out anything left in the buffer, which makes the empty file below proof that
            // the failed call kept nothing.
            SimFaultClear();
            EXPECT_EQ(0, fclose(f));
            EXPECT_EQ("", TestReadFile("out.txt")) << c.rule << ": the failed call wrote nothing";
        }
    }
    // The console's streams are not files the program opened.
    ASSERT_TRUE(SimFaultSet("fwrite=28;fputs=28;fprintf=28;fflush=28"));
    // Empty strings keep the test's own output undisturbed.
    EXPECT_GE(fputs("", stdout), 0);
    EXPECT_GE(fprintf(stdout, "%s", ""), 0);
    EXPECT_EQ(0, fflush(stdout));

    // A subject that the path does not hold leaves the stream alone.
    FILE* f = RuntimeFopen("other.txt", "w");
    // Setting a list replaces the one before: the plain "fwrite=28" from above would otherwise
    // fail this write too.
    ASSERT_TRUE(SimFaultSet("fwrite:out.txt=28"));
    EXPECT_EQ(1u, fwrite("y", 1, 1, f));
    EXPECT_EQ(0, fclose(f));
    EXPECT_EQ("y", TestReadFile("other.txt"));
}

TEST_F(Faults, AFullDiskFailsEveryWriteFromTheNthOn) {
    FILE* f = RuntimeFopen("full.bin", "wb");
    ASSERT_NE(nullptr, f);
    // "@3+" means the third matching call and those after it: "a" and "b" are written, "c" and "d"
    // return 0, and the file holds "ab".
    ASSERT_TRUE(SimFaultSet("fwrite@3+=28"));
    std::vector<size_t> written;
    for (const char* piece : {"a", "b", "c", "d"})
        written.push_back(fwrite(piece, 1, 1, f));
    EXPECT_EQ((std::vector<size_t>{1, 1, 0, 0}), written);
    SimFaultClear();
    EXPECT_EQ(0, fclose(f));
    EXPECT_EQ("ab", TestReadFile("full.bin"));
}

TEST_F(Faults, AFailingCloseStillFreesTheStreamAndTheHandle) {
    // A second lookup of a new name in a directory starts the simulation's
    // directory watch, which lives as long as the process: counted before,
    // it is no leak.
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA("closing.txt"));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA("closing.txt"));
    int before = OpenDescriptors();
    FILE* f = RuntimeFopen("closing.txt", "w");
    ASSERT_NE(nullptr, f);
    ASSERT_EQ(1, fputs("kept", f));
    ASSERT_TRUE(SimFaultSet("fclose=28"));
    errno = 0;
    EXPECT_EQ(EOF, fclose(f));
    EXPECT_EQ(28, errno);
    EXPECT_EQ(before, OpenDescriptors());
    EXPECT_EQ("kept", TestReadFile("closing.txt"));

    // A handle held without sharing: after the failed close nothing holds it.
    SimFaultClear();
    HANDLE h = CreateFileA("closing.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    ASSERT_TRUE(SimFaultSet("CloseHandle=6"));
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ((DWORD)ERROR_INVALID_HANDLE, GetLastError());
    SimFaultClear();
    EXPECT_TRUE(DeleteFileA("closing.txt")) << GetLastError();
    EXPECT_FALSE(CloseHandle(h)) << "the handle is gone";
}

TEST_F(Faults, FlushFileBuffersAndCommitAreRows) {
    HANDLE h = CreateFileA("flushed.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    EXPECT_TRUE(FlushFileBuffers(h));
    // For Win32 calls the number in a rule becomes the GetLastError value; for stream calls, as
    // with "_commit=28" below, it becomes errno.
    ASSERT_TRUE(SimFaultSet("FlushFileBuffers=112"));
    EXPECT_FALSE(FlushFileBuffers(h));
    EXPECT_EQ(112u, GetLastError());
    SimFaultClear();
    EXPECT_TRUE(CloseHandle(h));
    HANDLE reader = CreateFileA("flushed.bin", GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    EXPECT_FALSE(FlushFileBuffers(reader)) << "a handle without write access";
    CloseHandle(reader);

    FILE* f = RuntimeFopen("committed.txt", "w");
    EXPECT_EQ(0, RuntimeCommit(f));
    ASSERT_TRUE(SimFaultSet("_commit=28"));
    errno = 0;
    EXPECT_EQ(-1, RuntimeCommit(f));
    EXPECT_EQ(28, errno);
    // This list names only fflush, so _commit can fail here only through the flush it does first.
    ASSERT_TRUE(SimFaultSet("fflush=5"));
    EXPECT_EQ(-1, RuntimeCommit(f)) << "the flush comes first";
    SimFaultClear();
    fclose(f);
}

// ---- the strict switch ----

TEST_F(Faults, ARuleTheSwitchCannotApplyIsRefused) {
    const char* bad[] = {
        "RegCreatKeyExA=5",        // not a row
        "RegCreateKeyExA=five",    // not a number
        "RegCreateKeyExA=5;bogus", // a stray entry
        "DeleteFileA=0",           // fails nothing
        "DeleteFileA=crashed",     // not an action
        "DeleteFileA@2-=5",        // a count that does not parse
        "fwrite@=28",
        "DeleteFileA",
        "=5",
    };
    for (const char* rules : bad) {
        EXPECT_FALSE(SimFaultSet(rules)) << rules;
        // DeleteFileA serves as a probe because several of the refused rules name it. A rule
        // applied in part would show its own error in place of ERROR_FILE_NOT_FOUND.
        EXPECT_TRUE(DeleteFileA("none") || GetLastError() == ERROR_FILE_NOT_FOUND)
            << rules << ": a refused list fails nothing";
        // From the environment the process ends before its first step.
        Outcome run = Child(rules, {"fopen", "made.txt", "w"});
        // The child must exit with 2 and write exactly one line naming the variable; the absent
        // made.txt shows that its first step did not run.
        EXPECT_EQ(2, run.exit) << rules;
        EXPECT_EQ(1, std::count(run.err.begin(), run.err.end(), '\n')) << rules << run.err;
        EXPECT_NE(std::string::npos, run.err.find("FIXWRIGHT_FAULTS")) << run.err;
        EXPECT_FALSE(TestFileExists("made.txt")) << rules;
    }
    // Covers the accepted forms: an open-ended count, a subject, both end actions, spaces and a
    // newline around the separator, and the empty list, which sets no rule.
    for (const char* good : {"fwrite@3+=28", "DeleteFileA:x=crash", "WriteFile@1=powerloss",
                             "_commit=5 ;\n fclose=28", ""}) {
        EXPECT_TRUE(SimFaultSet(good)) << good;
        EXPECT_EQ(0, Child(good, {}).exit) << good;
    }
}

TEST_F(Faults, FwmachineListsEveryRow) {
    std::string listed = TestWorkDir() + "/rows";
    // The output goes to a file, not a pipe, so the parent can simply wait without draining it.
    int out = open(listed.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out, 1);
        execl(FWMACHINE_PATH, FWMACHINE_PATH, "faults", (char*)nullptr);
        _exit(127);
    }
    close(out);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string rows = TestReadFile(listed);
    for (const char* row :
         {"DeleteFileA\n", "CloseHandle\n", "FlushFileBuffers\n", "fopen\n", "_commit\n",
          "fwrite\n", "fputs\n", "fprintf\n", "fflush\n", "fclose\n"})
        EXPECT_NE(std::string::npos, rows.find(row)) << row;
    // Each listed row is one a rule can name.
    size_t start = 0;
    // Takes one line at a time without its newline, so "DeleteFileA\n" is tried as the rule
    // "DeleteFileA=5". This ties the printed list to the names the rule parser accepts.
    for (size_t end; (end = rows.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string rule = rows.substr(start, end - start) + "=5";
        EXPECT_TRUE(SimFaultSet(rule.c_str())) << rule;
    }
}

// ---- crash and power loss (in a child process) ----

struct Expected {
    // Relative to the working directory, which the child inherits from the test.
    const char* path;
    const char* content; // null: the file does not exist
};

// One scripted run: the steps are carried out under the fault rules, and `files` says what must be
// on disk once the process is gone.
struct EndCase {
    const char* what;
    const char* faults;
    std::vector<std::string> steps;
    std::vector<Expected> files;
};

void CheckEnd(const EndCase& c) {
    Outcome run = Child(c.faults, c.steps);
    // Crash and power loss both end the child by SIGKILL. Any other status means the rule did not
    // fire, and the message then shows what the child printed.
    EXPECT_EQ(128 + SIGKILL, run.exit) << c.what << ": " << run.err;
    for (const Expected& file : c.files) {
        if (!file.content) {
            EXPECT_FALSE(TestFileExists(file.path)) << c.what << ": " << file.path;
            // A null content and an empty one differ: null demands that the file is absent, ""
            // that it exists with nothing in it.
            continue;
        }
        EXPECT_TRUE(TestFileExists(file.path)) << c.what << ": " << file.path;
        EXPECT_EQ(file.content, TestReadFile(file.path)) << c.what << ": " << file.path;
    }
}

TEST_F(Faults, ACrashEndsTheProcessAtOnceKeepingWhatReachedTheSystem) {
    TestWriteFile("old.txt", "old");
    // The cases share one directory and therefore use different file names. A count such as
    // "fputs@2" refers to calls in that child: "one" is written by the first, and the second ends
    // the process before "two" is.
    EndCase cases[] = {
        {"text streams write through",
         "fputs@2=crash",
         {"fopen", "t.txt", "w", "fputs", "one", "fputs", "two"},
         {{"t.txt", "one"}}},
        {"a binary stream's buffer is lost unless flushed",
         "fputs@3=crash",
         {"fopen", "b.bin", "wb", "fputs", "one", "fflush", "fputs", "two", "fputs", "three"},
         {{"b.bin", "one"}}},
        {"handle writes stay",
         "WriteFile@2=crash",
         {"create", "h.bin", "write", "one", "write", "two"},
         {{"h.bin", "one"}}},
        {"at a call of its own",
         "DeleteFileA:old.txt=crash",
         {"fopen", "t2.txt", "w", "fputs", "x", "delete", "old.txt", "fputs", "y"},
         {{"t2.txt", "x"}, {"old.txt", "old"}}},
    };
    for (const EndCase& c : cases)
        CheckEnd(c);
}

TEST_F(Faults, APowerLossCutsEveryFileBackToItsLastFlush) {
    // Both files are written before the child starts, so the child finds them as old content:
    // appended data is cut back to "old", not to nothing.
    TestWriteFile("existing.txt", "old");
    TestWriteFile("doomed.txt", "x");
    // Where a case ends with "delete", "none", that step is only the trigger for the DeleteFileA
    // rule; no such file is needed. The link case counts to @2 because its first deletion, of
    // l.txt, has to happen. The last case sets fflush apart from commit: flushed data survives a
    // crash, as b.bin does above, but not a power loss.
    EndCase cases[] = {
        {"a committed stream keeps what was committed",
         "fputs@3=powerloss",
         {"fopen", "c.txt", "w", "fputs", "one", "commit", "fputs", "two", "fputs", "three"},
         {{"c.txt", "one"}}},
        {"a flushed handle, renamed since, keeps its flushed part",
         "DeleteFileA=powerloss",
         {"create", "h.bin", "write", "abc", "flush", "write", "def", "close", "move", "h.bin",
          "moved.bin", "delete", "none"},
         {{"h.bin", nullptr}, {"moved.bin", "abc"}}},
        {"a closed file never flushed is empty; it still exists",
         "DeleteFileA=powerloss",
         {"fopen", "n.txt", "w", "fputs", "lost", "fclose", "delete", "none"},
         {{"n.txt", ""}}},
        {"appended data goes, the old content stays",
         "fclose=powerloss",
         {"fopen", "existing.txt", "a", "fputs", "new", "fclose"},
         {{"existing.txt", "old"}}},
        {"a deletion stays",
         "fputs@2=powerloss",
         {"fopen", "t.txt", "w", "fputs", "x", "commit", "delete", "doomed.txt", "fputs", "y"},
         {{"doomed.txt", nullptr}, {"t.txt", "x"}}},
        {"a file's unflushed data is lost under the link that outlives its name",
         "DeleteFileA@2=powerloss",
         {"fopen", "l.txt", "w", "fputs", "lost", "fclose", "link", "l.txt", "l2.txt", "delete",
          "l.txt", "delete", "none"},
         {{"l.txt", nullptr}, {"l2.txt", ""}}},
        {"a flush through fflush alone is no commit",
         "fputs@2=powerloss",
         {"fopen", "f.bin", "wb", "fputs", "one", "fflush", "fputs", "two"},
         {{"f.bin", ""}}},
    };
    // Each case runs in a new child, so call counts start again from one.
    for (const EndCase& c : cases)
        CheckEnd(c);
}

// ---- rules that wait for another, interrupts, allocations ----

TEST_F(Faults, ARuleAfterAnotherCountsOnlyFromThatOnesFirstHit) {
    for (const char* name : {"a", "b", "c", "d", "e"})
        TestWriteFile(name, "x");
    // b's refusal starts the count: c is the first DeleteFileA after it.
    ASSERT_TRUE(SimFaultSet("DeleteFileA:b=5;>DeleteFileA@2+=32"));
    std::vector<DWORD> errors;
    for (const char* name : {"a", "b", "c", "d", "e"})
        errors.push_back(DeleteFileA(name) ? 0 : GetLastError());
    EXPECT_EQ((std::vector<DWORD>{0, 5, 0, 32, 32}), errors);

    // A rule that passes its call marks the moment all the same.
    for (const char* name : {"p", "q"})
        TestWriteFile(name, "x");
    ASSERT_TRUE(SimFaultSet("DeleteFileA:p=pass;>DeleteFileA@1=32"));
    EXPECT_TRUE(DeleteFileA("p"));
    EXPECT_FALSE(DeleteFileA("q"));
    EXPECT_EQ(32u, GetLastError());

    // Nothing hit: the waiting rule never counts.
    TestWriteFile("f", "x");
    ASSERT_TRUE(SimFaultSet("DeleteFileA:nothing=5;>DeleteFileA@1+=32"));
    EXPECT_TRUE(DeleteFileA("f"));
    // A first entry has nothing to wait for.
    EXPECT_FALSE(SimFaultSet(">DeleteFileA@1=5"));
}

std::atomic<int> interrupts{0};
BOOL WINAPI CountInterrupt(DWORD event) {
    if (event == CTRL_C_EVENT) interrupts.fetch_add(1);
    return TRUE;
}

TEST_F(Faults, AnInterruptRuleSendsCtrlCAndTheCallGoesOn) {
    // Without a handler the process dies of it, as of a Ctrl-C. (First: a
    // child forked once the handler is set would inherit the blocked signal.)
    EXPECT_EQ(128 + SIGINT,
              Child("DeleteFileA=interrupt", {"create", "h", "close", "delete", "h"}).exit);

    ASSERT_TRUE(SetConsoleCtrlHandler(CountInterrupt, TRUE));
    TestWriteFile("g", "x");
    ASSERT_TRUE(SimFaultSet("DeleteFileA:g=interrupt"));
    EXPECT_TRUE(DeleteFileA("g"));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA("g"));
    for (int i = 0; i < 500 && interrupts.load() == 0; ++i)
        usleep(2000);
    EXPECT_EQ(1, interrupts.load());
}

int newHandlerCalls = 0;
void FreeSomeMemory() {
    ++newHandlerCalls;
    SimFaultClear();
}

TEST_F(Faults, TheAllocRowFailsMallocAndOperatorNew) {
    if (!SimFaultAllocHooked()) GTEST_SKIP() << "a sanitizer's allocator is in place";
    // Nothing may allocate between setting the rule and the calls.
    int set = SimFaultSet("alloc@2=12");
    void* first = malloc(16);
    errno = 0;
    void* second = malloc(16);
    int error = errno;
    void* third = malloc(16);
    SimFaultClear();
    ASSERT_TRUE(set);
    EXPECT_NE(nullptr, first);
    EXPECT_EQ(nullptr, second);
    EXPECT_EQ(12, error);
    EXPECT_NE(nullptr, third);
    free(first);
    free(third);

    // operator new meets the failure as a full heap: it asks the new
    // handler, then tries again.
    std::new_handler before = std::set_new_handler(FreeSomeMemory);
    set = SimFaultSet("alloc@1+=12");
    int* number = new int(7);
    std::set_new_handler(before);
    EXPECT_TRUE(set);
    EXPECT_EQ(1, newHandlerCalls);
    EXPECT_EQ(7, *number);
    delete number;

    set = SimFaultSet("alloc@1=12");
    int* none = new (std::nothrow) int(8);
    SimFaultClear();
    EXPECT_TRUE(set);
    EXPECT_EQ(nullptr, none);
}

// ---- the call census ----

TEST_F(Faults, EveryProcessAppendsTheCallsItMade) {
    std::string census = TestWorkDir() + "/census";
    std::vector<std::string> steps = {"fopen", "c.txt", "w",      "fputs",  "a",
                                      "fputs", "b",     "fclose", "delete", "c.txt"};
    for (int i = 0; i < 2; ++i) {
        Outcome run = RunWith(FW_FAULTS_CHILD, {{"FIXWRIGHT_CALL_COUNTS", census}}, steps);
        ASSERT_EQ(0, run.exit) << run.err;
    }
    const std::string once = "platform_faults_child fopen 1\n"
                             "platform_faults_child fputs 2\n"
                             "platform_faults_child fclose 1\n"
                             "platform_faults_child DeleteFileA 1\n";
    // Allocations are counted too (the alloc row), however many the C++
    // runtime makes; the rest of the census is exact.
    std::string text;
    int allocLines = 0;
    for (const std::string& line : Lines(TestReadFile(census))) {
        if (line.rfind("platform_faults_child alloc ", 0) == 0)
            ++allocLines;
        else
            text += line + "\n";
    }
    // A sanitizer keeps the allocator to itself: no alloc row there.
    EXPECT_EQ(SimFaultAllocHooked() ? 2 : 0, allocLines);
    for (const char* line :
         {"platform_faults_child fopen 1\n", "platform_faults_child fputs 2\n",
          "platform_faults_child fclose 1\n", "platform_faults_child DeleteFileA 1\n"}) {
        size_t first = text.find(line);
        EXPECT_NE(std::string::npos, first) << line << text;
        EXPECT_NE(std::string::npos, text.find(line, first + 1)) << "twice: " << line << text;
    }
    // Nothing else: no stream call on the console, no call it did not make.
    EXPECT_EQ(2 * once.size(), text.size()) << text;

    // A crash writes nothing, as nothing runs at a kill.
    TestWriteFile(census, "");
    RunWith(FW_FAULTS_CHILD,
            {{"FIXWRIGHT_CALL_COUNTS", census}, {"FIXWRIGHT_FAULTS", "fputs=crash"}}, steps);
    EXPECT_EQ("", TestReadFile(census));

    // Once a rule has acted, the calls made after it are counted apart.
    TestWriteFile(census, "");
    TestWriteFile("d.txt", "x");
    RunWith(FW_FAULTS_CHILD,
            {{"FIXWRIGHT_CALL_COUNTS", census}, {"FIXWRIGHT_FAULTS", "DeleteFileA@1=5"}},
            {"?delete", "d.txt", "delete", "d.txt"});
    RunWith(FW_FAULTS_CHILD,
            {{"FIXWRIGHT_CALL_COUNTS", census}, {"FIXWRIGHT_FAULTS", "fputs:nothing=4"}},
            {"fopen", "e.txt", "w", "fputs", "a", "fclose", "delete", "e.txt"});
    text = TestReadFile(census);
    EXPECT_EQ(std::string::npos, text.find(">fputs")) << text;
    EXPECT_EQ(std::string::npos, text.find(">fopen")) << text;
    EXPECT_NE(std::string::npos, text.find("platform_faults_child >DeleteFileA 1\n")) << text;
}

} // namespace
