// fwmachine's command lines, run as the real binary against this test's
// machine: the fixed interface that the end-to-end suite relies on.
#include "platform/win32.h"
#include "support/testenv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// These tests start the fwmachine binary as a separate process and then check its effect from the
// test process with ordinary platform calls, so both sides must see the same machine. Commands
// that end by themselves go through RunFwmachine, which gathers exit code and output into a
// Result. The hold command keeps running, so its tests use Child directly: Start, wait for "held"
// with FirstLine, try the file calls, then Finish. Finish closes the child's standard input, which
// is the holder's signal to let go.
struct Result {
    int exit;
    std::string out, err;
};

// Reads until end of file, which comes only when the last write end of the pipe is closed, so this
// normally waits for the child to exit.
std::string Drain(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, (size_t)n);
    return text;
}

// A running fwmachine with pipes on its standard streams.
struct Child {
    pid_t pid = -1;
    int in = -1, out = -1, err = -1;

    void Start(const std::vector<std::string>& args) {
        int pin[2], pout[2], perr[2];
        // Close-on-exec keeps the parent's pipe ends out of the new program. Otherwise the child
        // would hold the write end of its own standard input and never see it close. The copies
        // dup2 makes do not carry the flag, so streams 0 to 2 survive execv.
        ASSERT_EQ(0, pipe2(pin, O_CLOEXEC));
        ASSERT_EQ(0, pipe2(pout, O_CLOEXEC));
        ASSERT_EQ(0, pipe2(perr, O_CLOEXEC));
        pid = fork();
        if (pid == 0) {
            dup2(pin[0], 0);
            dup2(pout[1], 1);
            dup2(perr[1], 2);
            std::vector<char*> argv{(char*)FWMACHINE_PATH};
            for (const std::string& a : args)
                argv.push_back((char*)a.c_str());
            argv.push_back(nullptr);
            execv(FWMACHINE_PATH, argv.data());
            // Reached only when execv fails. _exit skips the exit handlers and buffered output
            // copied from the test process, and 127 shows up as the exit code.
            _exit(127);
        }
        // The parent must give up the child's ends: with its own copy of a write end still open,
        // Drain would never reach end of file.
        close(pin[0]);
        close(pout[1]);
        close(perr[1]);
        in = pin[1];
        out = pout[0];
        err = perr[0];
    }

    // The first line of standard output, waiting at most a few seconds.
    std::string FirstLine() {
        // Reads one byte at a time so that nothing after the newline is taken from the pipe; the
        // rest stays for Drain. The 5000 ms limit applies to each byte. On a timeout or end of
        // file the partial line is returned, which then fails the caller's comparison.
        std::string line;
        char c;
        while (line.find('\n') == std::string::npos) {
            struct pollfd p = {out, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0 || read(out, &c, 1) != 1) break;
            line.push_back(c);
        }
        return line;
    }

    // The order matters: closing standard input lets a holder end, and the output is read before
    // waitpid because a child blocked on a full pipe would never exit.
    Result Finish() {
        if (in >= 0) close(in);
        in = -1;
        Result result;
        result.out = Drain(out);
        result.err = Drain(err);
        int status = 0;
        waitpid(pid, &status, 0);
        // A child ended by a signal has no exit code, so it is given as 128 plus the signal, as
        // shells do: SIGKILL, 9, becomes 137.
        result.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        close(out);
        close(err);
        return result;
    }
};

Result RunFwmachine(const std::vector<std::string>& args) {
    Child child;
    child.Start(args);
    return child.Finish();
}

// A refused command must exit with 1, not with 127 or a signal's code, and print exactly one line
// on standard error. rfind with position 0 looks for the prefix only at the start of the text.
void ExpectFailure(const Result& r, const char* what) {
    EXPECT_EQ(1, r.exit) << what;
    EXPECT_EQ(0u, r.err.rfind("fwmachine: ", 0)) << what << ": " << r.err;
    EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << what << ": " << r.err;
}

// The tests delete, rename or replace this file, so it is written anew before each of them.
struct Fwmachine : ::testing::Test {
    void SetUp() override { TestWriteFile("in-use.dll", "image"); }
};

TEST_F(Fwmachine, HoldKeepsTheFileUntilStandardInputCloses) {
    Child holder;
    holder.Start({"hold", "in-use.dll"});
    // The line tells that the hold is in place; trying the file any sooner would race with the
    // child's start.
    ASSERT_EQ("held\n", holder.FirstLine());
    EXPECT_FALSE(DeleteFileA("in-use.dll"));
    EXPECT_EQ((DWORD)ERROR_SHARING_VIOLATION, GetLastError());
    FILE* reading = RuntimeFopen("in-use.dll", "rb"); // read sharing is the default
    EXPECT_NE(nullptr, reading);
    if (reading) fclose(reading);
    // Appending needs write access, which a hold that shares only reading refuses.
    EXPECT_EQ(nullptr, RuntimeFopen("in-use.dll", "ab"));

    Result r = holder.Finish();
    EXPECT_EQ(0, r.exit) << r.err;
    EXPECT_TRUE(DeleteFileA("in-use.dll"));
}

TEST_F(Fwmachine, KillingTheHolderReleasesTheFile) {
    Child holder;
    holder.Start({"hold", "--share=none", "in-use.dll"});
    ASSERT_EQ("held\n", holder.FirstLine());
    EXPECT_EQ(nullptr, RuntimeFopen("in-use.dll", "rb"));
    // SIGKILL leaves the child no chance to clean up, so the release cannot depend on code it runs
    // on its way out. Finish then waits for the process to be gone before the deletion is tried.
    kill(holder.pid, SIGKILL);
    Result r = holder.Finish();
    EXPECT_EQ(128 + SIGKILL, r.exit);
    EXPECT_TRUE(DeleteFileA("in-use.dll"));
}

TEST_F(Fwmachine, HoldShareLettersAndImages) {
    TestWriteFile("second.dll", "2");
    Child sharing;
    sharing.Start({"hold", "--share=rwd", "in-use.dll", "second.dll"});
    ASSERT_EQ("held\n", sharing.FirstLine());
    // The letter d permits renaming as well as deleting while the holder still runs.
    EXPECT_TRUE(MoveFileExA("in-use.dll", "moved.dll", 0));
    EXPECT_TRUE(DeleteFileA("second.dll"));
    EXPECT_EQ(0, sharing.Finish().exit);

    Child image;
    image.Start({"hold", "--image", "moved.dll"});
    ASSERT_EQ("held\n", image.FirstLine());
    EXPECT_FALSE(DeleteFileA("moved.dll"));
    // An image gives access denied, where an ordinary hold gives a sharing violation.
    EXPECT_EQ((DWORD)ERROR_ACCESS_DENIED, GetLastError());
    EXPECT_EQ(nullptr, RuntimeFopen("moved.dll", "r+b"));
    EXPECT_TRUE(MoveFileExA("moved.dll", "in-use.dll", 0)); // a running image can be renamed
    EXPECT_EQ(0, image.Finish().exit);
    EXPECT_TRUE(DeleteFileA("in-use.dll"));

    ExpectFailure(RunFwmachine({"hold", "missing.dll"}), "missing file");
    ExpectFailure(RunFwmachine({"hold", "--share=rx", "second.dll"}), "bad letters");
    ExpectFailure(RunFwmachine({"hold", "--share=r"}), "no files");
    ExpectFailure(RunFwmachine({"hold", "--wat", "x"}), "unknown option");
}

TEST_F(Fwmachine, RegCommands) {
    const std::string key = "HKLM\\SOFTWARE\\Vendor\\Prod";
    struct {
        std::vector<std::string> set;
        const char* shown;
    } values[] = {
        {{"Path", "REG_SZ", "C:\\Prod \"x\" = 1"}, "C:\\Prod \"x\" = 1\n"},
        {{"Expand", "REG_EXPAND_SZ", "%SystemRoot%\\x"}, "%SystemRoot%\\x\n"},
        {{"Count", "REG_DWORD", "0x1F"}, "31\n"},
        {{"Big", "REG_DWORD", "4294967295"}, "4294967295\n"},
        {{"List", "REG_MULTI_SZ", "one", "two words"}, "one\ntwo words\n"},
        {{"Blob", "REG_BINARY", "00ff", "7F"}, "00ff7f\n"},
    };
    // Each row is written by one process and read back by another, with the key in lower case to
    // show that case does not matter. Numbers come back in decimal, 0x1F as 1 * 16 + 15 = 31, and
    // the binary pieces "00ff" and "7F" are joined as "00ff7f".
    for (const auto& v : values) {
        std::vector<std::string> args{"reg", "set", key};
        args.insert(args.end(), v.set.begin(), v.set.end());
        Result r = RunFwmachine(args);
        ASSERT_EQ(0, r.exit) << r.err;
        Result got = RunFwmachine({"reg", "get", "hklm\\software\\vendor\\prod", v.set[0]});
        EXPECT_EQ(0, got.exit) << got.err;
        EXPECT_EQ(v.shown, got.out);
    }
    // What the program itself sees is what fwmachine wrote.
    HKEY opened;
    ASSERT_EQ(ERROR_SUCCESS,
              RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor\\Prod", 0, KEY_READ, &opened));
    DWORD count = 0, size = sizeof count, type = 0;
    EXPECT_EQ(ERROR_SUCCESS,
              RegQueryValueExA(opened, "Count", nullptr, &type, (LPBYTE)&count, &size));
    EXPECT_EQ(31u, count);
    EXPECT_EQ(REG_DWORD, type);
    RegCloseKey(opened);

    ASSERT_EQ(0, RunFwmachine({"reg", "set", key + "\\Sub", "x", "REG_SZ", "y"}).exit);
    Result list = RunFwmachine({"reg", "list", key});
    EXPECT_EQ(0, list.exit);
    // Subkeys come first, marked by a backslash, then the values in the order they were set. A
    // list of strings takes one line here, joined by spaces, where "get" prints one string to a
    // line.
    EXPECT_EQ("Sub\\\n"
              "Path REG_SZ C:\\Prod \"x\" = 1\n"
              "Expand REG_EXPAND_SZ %SystemRoot%\\x\n"
              "Count REG_DWORD 31\n"
              "Big REG_DWORD 4294967295\n"
              "List REG_MULTI_SZ one two words\n"
              "Blob REG_BINARY 00ff7f\n",
              list.out);

    EXPECT_EQ(0, RunFwmachine({"reg", "delete", key, "Blob"}).exit);
    ExpectFailure(RunFwmachine({"reg", "get", key, "Blob"}), "deleted value");
    // With a value name "delete" removes that value, without one the key; the key is refused as
    // long as Sub exists under it.
    ExpectFailure(RunFwmachine({"reg", "delete", key}), "key with subkeys");
    EXPECT_EQ(0, RunFwmachine({"reg", "delete", key + "\\Sub"}).exit);
    ExpectFailure(RunFwmachine({"reg", "list", key + "\\Sub"}), "deleted key");
    ExpectFailure(RunFwmachine({"reg", "get", "HKXX\\SOFTWARE", "x"}), "unknown root");
    // 0x100000000 is 4294967296, one more than the largest value accepted above.
    ExpectFailure(RunFwmachine({"reg", "set", key, "n", "REG_DWORD", "0x100000000"}), "too big");
    ExpectFailure(RunFwmachine({"reg", "set", key, "n", "REG_DWORD", "-1"}), "negative");
    ExpectFailure(RunFwmachine({"reg", "set", key, "n", "REG_BINARY", "abc"}), "odd hex");
    ExpectFailure(RunFwmachine({"reg", "set", key, "n", "REG_SZ", "a", "b"}), "two strings");
    ExpectFailure(RunFwmachine({"reg", "set", key, "n", "REG_QWORD", "1"}), "unknown type");
    ExpectFailure(RunFwmachine({"reg", "frob"}), "unknown subcommand");

    EXPECT_EQ(
        0, RunFwmachine({"reg", "set", "HKCU\\Software\\Wine", "Version", "REG_SZ", "winxp"}).exit);
    // Written under HKCU and read under the long name, so both must mean the same root.
    EXPECT_EQ("winxp\n",
              RunFwmachine({"reg", "get", "HKEY_CURRENT_USER\\Software\\Wine", "Version"}).out);
}

TEST_F(Fwmachine, PendingRebootAndFamily) {
    EXPECT_EQ("", RunFwmachine({"pending"}).out);
    TestWriteFile("aside.tmp", "new");
    // The test never makes this file: a delayed deletion is recorded without it, and the reboot
    // below still succeeds.
    ASSERT_TRUE(MoveFileExA("C:\\Prod\\a.dll", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    ASSERT_TRUE(MoveFileExA("aside.tmp", "in-use.dll",
                            MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING));
    Result pending = RunFwmachine({"pending"});
    EXPECT_EQ(0, pending.exit);
    // Operations are listed in the order they were asked for. The relative names were recorded as
    // full paths, so they no longer depend on the directory the later process runs in.
    EXPECT_EQ("delete C:\\Prod\\a.dll\n"
              "rename " +
                  TestWorkDir() + "/aside.tmp -> " + TestWorkDir() + "/in-use.dll\n",
              pending.out);

    EXPECT_EQ(0, RunFwmachine({"reboot"}).exit);
    // SetUp wrote "image" here, so "new" shows that the rename replaced the file; the empty list
    // after it shows that finished operations are dropped.
    EXPECT_EQ("new", TestReadFile("in-use.dll"));
    EXPECT_EQ("", RunFwmachine({"pending"}).out);

    EXPECT_EQ(0, RunFwmachine({"family", "9x"}).exit);
    // The child changed the family, yet this process sees it: the setting belongs to the machine
    // and not to the process. It is put back to nt below and checked again.
    EXPECT_NE(0u, GetVersion() & 0x80000000u);
    EXPECT_EQ(0, RunFwmachine({"family", "nt"}).exit);
    EXPECT_EQ(0u, GetVersion() & 0x80000000u);
    ExpectFailure(RunFwmachine({"family", "me"}), "unknown family");
    ExpectFailure(RunFwmachine({"pending", "x"}), "pending with arguments");
    ExpectFailure(RunFwmachine({"nonsense"}), "unknown command");

    Result help = RunFwmachine({"--help"});
    EXPECT_EQ(0, help.exit);
    EXPECT_NE(std::string::npos, help.out.find("hold [--share=LETTERS|none] [--image] FILE..."));
}

} // namespace
