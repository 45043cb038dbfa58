/*
 * Exercises CreateProcessA and the process-handle calls by launching a small child program and
 * comparing its exit code and output with expected values. Most tests go through StartChild, which
 * points descriptor 1 at a file, starts the child with inheritance on, waits for it and returns an
 * Outcome; two tests call the API directly. Tests lay out programs and directories by host path
 * under the simulated C: drive, then name them by Windows path. The capture has to begin before
 * the child is created, and the child has to end before the captured file is read.
 */
#include "platform/win32.h"

#include "platform_process_capture.h"
#include "support/testenv.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

// `error` is filled in only when `started` is FALSE; `exitCode` and `out` only when the child ran.
// The others keep their defaults.
struct Outcome {
    BOOL started = FALSE;
    DWORD error = 0;
    DWORD exitCode = 0;
    std::string out;
};

// The null defaults are passed on to CreateProcessA, except that a null `startup` selects a zeroed
// block. The pointers are borrowed and must stay valid until StartChild returns.
struct Options {
    const char* directory = nullptr;
    DWORD creationFlags = 0;
    STARTUPINFOA* startup = nullptr;
    LPVOID environment = nullptr;
};

// Starts `commandLine`, waits for it and returns its exit code and what it
// wrote on the standard output it inherited.
Outcome StartChild(const std::string& commandLine, const Options& options = {}) {
    Outcome outcome;
    // CreateProcessA takes a writable command line, so it gets a private, NUL-terminated copy. An
    // empty line becomes a single NUL.
    std::vector<char> command(commandLine.begin(), commandLine.end());
    command.push_back('\0');
    STARTUPINFOA defaultStartup;
    memset(&defaultStartup, 0, sizeof defaultStartup);
    defaultStartup.cb = sizeof defaultStartup;
    PROCESS_INFORMATION info;
    memset(&info, 0, sizeof info);
    // Must precede CreateProcessA, because the child receives whatever descriptor 1 refers to when
    // it starts.
    CapturedFd captured(1);
    outcome.started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE,
                                     options.creationFlags, options.environment, options.directory,
                                     options.startup ? options.startup : &defaultStartup, &info);
    if (!outcome.started) {
        // Read before Finish, whose file work could otherwise disturb the last error.
        outcome.error = GetLastError();
        captured.Finish();
        return outcome;
    }
    // EXPECT rather than ASSERT, since ASSERT can only be used in a function returning void. The
    // wait has no limit, so a child that never ends would hang the test.
    EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &outcome.exitCode));
    EXPECT_TRUE(CloseHandle(info.hProcess));
    outcome.out = captured.Finish();
    return outcome;
}

std::string Child() {
    return std::string("\"") + TestChildPath() + "\"";
}

// Copies the child program to a host path, keeping it executable.
void InstallChild(const std::string& hostPath) {
    TestWriteFile(hostPath, TestReadFile(TestChildPath()));
    // Copying the content does not carry the mode over, so the execute permission is set
    // separately.
    chmod(hostPath.c_str(), 0755);
}

std::string DriveC() {
    GetFileAttributesA("C:\\"); // the machine is created on first use
    return TestMachineRoot() + "/drive_c";
}

// The child prints each argument in brackets on its own line. With the newlines dropped, the
// brackets show exactly where the line was split, and an empty argument still shows as [].
TEST(CreateProcessSplitting, ArgumentsFollowTheRuntimeRules) {
    struct {
        // Traced for \\"x y\\": two backslashes before a quote give one backslash and open the
        // quoting, the blank stays inside, and the second pair gives one backslash and closes it.
        // The result is the single argument \x y\.
        const char* arguments;
        const char* expected;
    } cases[] = {
        {R"(a b  c)", "[a][b][c]"},
        {"\ttab\tsep ", "[tab][sep]"},
        {R"("a b" c)", "[a b][c]"},
        {R"(a"b c"d)", "[ab cd]"},
        {R"(a\b c\\d)", R"([a\b][c\\d])"}, // backslashes before no quote stay
        {R"(\"x\")", R"(["x"])"},          // 2n+1: n and a literal quote
        {R"(\\"x y\\")", R"([\x y\])"},    // 2n: n and the quote toggles
        {R"(\\\"x)", R"([\"x])"},          // three: one and a literal quote
        {R"(x\\\\"y z")", R"([x\\y z])"},  // four: two and a toggle
        {R"(tail\)", R"([tail\])"},        // a final backslash stays
        {R"("a""b")", R"([a"b])"},         // "" inside quotes: a literal quote
        {R"("a""b c")", R"([a"b c])"},     // ... and the quoting goes on
        {R"(a "" b)", "[a][][b]"},         // an empty argument
        {R"("unterminated arg)", "[unterminated arg]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        Outcome outcome = StartChild(Child() + " echo " + c.arguments);
        ASSERT_TRUE(outcome.started) << outcome.error;
        std::string joined;
        for (char ch : outcome.out)
            if (ch != '\n') joined += ch;
        EXPECT_EQ(joined, c.expected);
    }
}

TEST(CreateProcessSplitting, ProgramNameIsQuotedOrEndsAtABlank) {
    std::string c = DriveC();
    TestMakeDirs(c + "/Program Files/Tool");
    InstallChild(c + "/Program Files/Tool/child");
    Outcome quoted = StartChild(R"("C:\Program Files\Tool\child" echo q)");
    ASSERT_TRUE(quoted.started) << quoted.error;
    EXPECT_EQ(quoted.out, "[q]\n");
    // Unquoted, the words are tried in turn ("C:\Program" names nothing);
    // the child's runtime still splits its line at the first blank.
    Outcome unquoted = StartChild(R"(C:\Program Files\Tool\child echo q)");
    // Only the start is checked. The child sees "C:\Program" as its own name and
    // "Files\Tool\child" as its mode, which matches nothing, so it exits with 100 and prints
    // nothing.
    EXPECT_TRUE(unquoted.started) << unquoted.error;
    Outcome missing = StartChild(R"(C:\Program Files\Tool\none echo q)");
    EXPECT_FALSE(missing.started);
    EXPECT_EQ(missing.error, (DWORD)ERROR_FILE_NOT_FOUND);
    // A backslash before a quote in the name is ordinary.
    Outcome mixed = StartChild(R"(C:\"Program Files"\Tool\child echo m)");
    // The quotes drop out of the middle of the name and protect the blank, so the program is
    // C:\Program Files\Tool\child and its arguments are echo and m.
    ASSERT_TRUE(mixed.started) << mixed.error;
    EXPECT_EQ(mixed.out, "[m]\n");
}

TEST(CreateProcessFinding, ProgramsThatCannotStartFailTheCall) {
    std::string c = DriveC();
    TestMakeDirs(c + "/dir");
    TestWriteFile(c + "/plain.txt", "not a program");
    chmod((c + "/plain.txt").c_str(), 0644);
    struct {
        // A name that leads to nothing gives ERROR_FILE_NOT_FOUND. One that exists but cannot be
        // run, a directory or a file without execute permission, gives ERROR_ACCESS_DENIED.
        const char* command;
        DWORD error;
    } cases[] = {
        {"C:\\missing.exe", ERROR_FILE_NOT_FOUND},
        {"no-such-program-anywhere arg", ERROR_FILE_NOT_FOUND},
        {"no-such-program.exe", ERROR_FILE_NOT_FOUND},
        {"C:\\dir", ERROR_ACCESS_DENIED},
        {"C:\\plain.txt", ERROR_ACCESS_DENIED},
        {"", ERROR_FILE_NOT_FOUND},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.command);
        Outcome outcome = StartChild(test.command);
        EXPECT_FALSE(outcome.started);
        EXPECT_EQ(outcome.error, test.error);
    }
}

TEST(CreateProcessFinding, PathsAndBareNames) {
    std::string c = DriveC();
    TestMakeDirs(c + "/bin");
    InstallChild(c + "/bin/child");
    TestMakeDirs(TestWorkDir() + "/rel");
    InstallChild(TestWorkDir() + "/rel/child");
    InstallChild(TestWorkDir() + "/here-child");

    // Each launch uses its own nonzero exit code. A failed start leaves exitCode at 0, so one
    // comparison proves both that the child started and that it got its arguments.
    EXPECT_EQ(StartChild("C:\\bin\\child exit 4").exitCode, 4u);
    EXPECT_EQ(StartChild("C:/bin/child exit 5").exitCode, 5u);
    // Relative to the caller's directory even when the child starts elsewhere.
    Options elsewhere;
    // C:\bin holds a child program but no rel\child, so looking there instead of in the caller's
    // directory would fail.
    elsewhere.directory = "C:\\bin";
    EXPECT_EQ(StartChild("rel\\child exit 6", elsewhere).exitCode, 6u);
    EXPECT_EQ(StartChild("here-child exit 7").exitCode, 7u); // the current directory first
    Outcome onPath = StartChild("sh -c \"exit 8\"");         // then PATH
    ASSERT_TRUE(onPath.started) << onPath.error;
    EXPECT_EQ(onPath.exitCode, 8u);
}

TEST(CreateProcessFinding, ApplicationNameIsTheProgramAndTheLineItsArguments) {
    // An array rather than a literal, because the line must be writable. Its first word only fills
    // argv[0], so the child's mode is echo and it prints just "from-line".
    char line[] = "anything echo from-line";
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info;
    CapturedFd out(1);
    ASSERT_TRUE(CreateProcessA(TestChildPath(), line, nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                               &startup, &info));
    WaitForSingleObject(info.hProcess, INFINITE);
    CloseHandle(info.hProcess);
    EXPECT_EQ(out.Finish(), "[from-line]\n");
    // An application name is never looked up on PATH.
    char shell[] = "sh -c true";
    // The PathsAndBareNames test starts sh from a command line, so this failure comes from passing
    // the name as the application.
    EXPECT_FALSE(
        CreateProcessA("sh", shell, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
}

TEST(CreateProcessStart, CurrentDirectoryAndEnvironment) {
    std::string c = DriveC();
    TestMakeDirs(c + "/work dir");
    Options inDir;
    inDir.directory = "C:\\work dir";
    Outcome pwd = StartChild(Child() + " pwd", inDir);
    ASSERT_TRUE(pwd.started) << pwd.error;
    char real[4096];
    // getcwd reports a path with symbolic links resolved, so the expected path is resolved too.
    ASSERT_NE(realpath((c + "/work dir").c_str(), real), nullptr);
    EXPECT_EQ(pwd.out, std::string(real) + "\n");

    Options missingDir;
    missingDir.directory = "C:\\no-such-dir";
    Outcome failed = StartChild(Child() + " pwd", missingDir);
    EXPECT_FALSE(failed.started);
    // A bad starting directory has an error of its own, distinct from that of a missing program.
    EXPECT_EQ(failed.error, (DWORD)ERROR_DIRECTORY);

    // Each variable ends in a NUL and one more NUL ends the block. The last \0 written here closes
    // FW_TWO, and the literal's implicit NUL closes the block.
    char block[] = "FW_ONE=1\0FW_TWO=two words\0";
    Options withBlock;
    withBlock.environment = block;
    EXPECT_EQ(StartChild(Child() + " env FW_TWO", withBlock).out, "two words\n");
    // The block replaces the caller's environment instead of adding to it, so HOME is gone.
    EXPECT_EQ(StartChild(Child() + " env HOME", withBlock).out, "(unset)\n");
    setenv("FW_INHERITED", "yes", 1);
    EXPECT_EQ(StartChild(Child() + " env FW_INHERITED").out, "yes\n");
}

TEST(CreateProcessStart, StandardHandles) {
    STARTUPINFOA none;
    memset(&none, 0, sizeof none);
    none.cb = sizeof none;
    // With this flag the zeroed handle fields count as given, so the child gets null standard
    // handles instead of the captured descriptor.
    none.dwFlags = STARTF_USESTDHANDLES;
    Options nullHandles;
    nullHandles.startup = &none;
    // Stays active across all three launches, so the final check also catches stray stderr output
    // from the silent and detached children.
    CapturedFd err(2);
    Outcome silent = StartChild(Child() + " speak hidden", nullHandles);
    EXPECT_TRUE(silent.started);
    EXPECT_EQ(silent.out, "");

    STARTUPINFOA swapped = none;
    // Only standard output is redirected. The child speaks on both streams, so a stderr that also
    // arrived would make "once" appear twice.
    swapped.hStdOutput = GetStdHandle(STD_ERROR_HANDLE);
    Options toStderr;
    toStderr.startup = &swapped;
    Outcome redirected = StartChild(Child() + " speak once", toStderr);
    EXPECT_EQ(redirected.out, "");

    Options detached;
    detached.creationFlags = DETACHED_PROCESS;
    Outcome noConsole = StartChild(Child() + " speak detached", detached);
    EXPECT_EQ(noConsole.out, "");
    // Only the standard output that was sent to stderr arrives; the child's
    // own stderr was null.
    EXPECT_EQ(err.Finish(), "once\n");
}

TEST(ProcessHandle, WaitsTimeOutAndExitCodes) {
    std::vector<char> command;
    // Three seconds leaves the child alive during the STILL_ACTIVE and 50 ms timeout checks below.
    std::string line = Child() + " sleep 3000";
    command.assign(line.begin(), line.end());
    command.push_back('\0');
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info;
    ASSERT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                               &startup, &info));
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 50), WAIT_TIMEOUT);
    EXPECT_TRUE(TerminateProcess(info.hProcess, 42));
    // Termination need not be complete when TerminateProcess returns, so the exit code is read
    // only after this wait.
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 0), WAIT_OBJECT_0); // stays signalled
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_FALSE(TerminateProcess(info.hProcess, 1)); // it has already ended
    EXPECT_TRUE(CloseHandle(info.hProcess));
    EXPECT_FALSE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);

    // An end by a console event reads as Windows gives it
    // (STATUS_CONTROL_C_EXIT); any other death by a signal as 128 plus the
    // signal's number.
    Outcome closed = StartChild("sh -c \"kill -TERM $$\"");
    ASSERT_TRUE(closed.started);
    // $$ is the shell's own process id, so the started process itself dies. SIGTERM counts as a
    // console event here.
    EXPECT_EQ(closed.exitCode, 0xC000013Au);
    Outcome killed = StartChild("sh -c \"kill -USR1 $$\"");
    ASSERT_TRUE(killed.started);
    // Where SIGUSR1 is 10, as on common Linux systems, this is 138.
    EXPECT_EQ(killed.exitCode, 128u + SIGUSR1);
    EXPECT_EQ(StartChild(Child() + " exit 255").exitCode, 255u);
}

} // namespace
