/*
 * Sends real signals to the test process and checks which console control handlers run, in which
 * order, and how the process ends. Handlers append to a shared list under a lock, and
 * SignalAndWait raises a signal, polls that list and empties it for the next step. Where the
 * process has to die, the work moves into a death test, whose handlers report through stderr
 * because the parent cannot see the child's list. The last test checks that a started child does
 * not inherit the signal state set up here.
 */
#include "platform/win32.h"

#include "platform_process_capture.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::mutex callsLock;
std::vector<std::string> calls;

void Record(const char* who, DWORD event) {
    std::lock_guard<std::mutex> guard(callsLock);
    // An entry is the handler's name and the event number: Top taking CTRL_C_EVENT, which is 0,
    // records "top:0".
    calls.push_back(std::string(who) + ":" + std::to_string(event));
}

BOOL WINAPI Bottom(DWORD event) {
    Record("bottom", event);
    return TRUE;
}
BOOL WINAPI Refuses(DWORD event) {
    Record("refuses", event);
    return FALSE;
}
BOOL WINAPI Top(DWORD event) {
    Record("top", event);
    return TRUE;
}

// Sends the signal to this process and waits until `count` calls are recorded.
std::vector<std::string> SignalAndWait(int signal, size_t count) {
    kill(getpid(), signal);
    // On timeout the calls recorded so far are returned, so a handler that never ran shows up as a
    // failed comparison and not as a hang.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(callsLock);
            // A call recorded after this return stays in the list and is seen by the next
            // SignalAndWait.
            if (calls.size() >= count || std::chrono::steady_clock::now() > deadline) {
                std::vector<std::string> taken = calls;
                calls.clear();
                return taken;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TEST(ConsoleHandlers, NewestFirstUntilOneTakesTheEvent) {
    ASSERT_TRUE(SetConsoleCtrlHandler(Bottom, TRUE));
    ASSERT_TRUE(SetConsoleCtrlHandler(Refuses, TRUE));
    ASSERT_TRUE(SetConsoleCtrlHandler(Top, TRUE));
    // Top was added last and returns TRUE, so Refuses and Bottom are not asked.
    EXPECT_EQ(SignalAndWait(SIGINT, 1), std::vector<std::string>{"top:0"});

    ASSERT_TRUE(SetConsoleCtrlHandler(Top, FALSE));
    EXPECT_FALSE(SetConsoleCtrlHandler(Top, FALSE));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    // (Close and shutdown end the process: see the death tests below.)
    struct {
        int signal;
        DWORD event;
    } events[] = {
        {SIGINT, CTRL_C_EVENT},
        {SIGQUIT, CTRL_BREAK_EVENT},
    };
    for (const auto& e : events) {
        SCOPED_TRACE(e.signal);
        std::string event = std::to_string(e.event);
        // Refuses returns FALSE, which passes the event on to Bottom. For SIGQUIT the event is 1,
        // giving "refuses:1" and then "bottom:1".
        EXPECT_EQ(SignalAndWait(e.signal, 2),
                  (std::vector<std::string>{"refuses:" + event, "bottom:" + event}));
    }
}

TEST(ConsoleHandlers, CtrlCCanBeIgnored) {
    // Bottom takes whatever it gets, so as the newest handler it hides those an earlier test left
    // registered.
    ASSERT_TRUE(SetConsoleCtrlHandler(Bottom, TRUE));
    ASSERT_TRUE(SetConsoleCtrlHandler(nullptr, TRUE));
    kill(getpid(), SIGINT);
    // Gives a Ctrl-C that was wrongly delivered time to be recorded; it would then stand as
    // "bottom:0" ahead of the break below.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Break still reaches the handlers; the Ctrl-C before it did not.
    EXPECT_EQ(SignalAndWait(SIGQUIT, 1), std::vector<std::string>{"bottom:1"});
    ASSERT_TRUE(SetConsoleCtrlHandler(nullptr, FALSE));
    EXPECT_EQ(SignalAndWait(SIGINT, 1), std::vector<std::string>{"bottom:0"});
}

TEST(ConsoleHandlersDeathTest, UnhandledEventEndsTheProcessByItsSignal) {
    // This style runs the test binary anew for the child, so handlers registered by earlier tests
    // are not present there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            SetConsoleCtrlHandler(Refuses, TRUE);
            kill(getpid(), SIGTERM);
            sleep(10);
            _exit(0);
        },
        ::testing::KilledBySignal(SIGTERM), "");
}

BOOL WINAPI Announces(DWORD event) {
    // Death tests match the child's stderr, so the event number has to be printed there.
    fprintf(stderr, "handled %u\n", (unsigned)event);
    return TRUE;
}

// Takes the event and runs on far past any limit.
BOOL WINAPI Overruns(DWORD event) {
    fprintf(stderr, "started %u\n", (unsigned)event);
    sleep(30);
    fprintf(stderr, "finished\n");
    return TRUE;
}

// Takes a Ctrl-C, runs past the close limit, then lets the program go on.
BOOL WINAPI Lingers(DWORD) {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    fprintf(stderr, "lingered\n");
    return TRUE;
}

TEST(ConsoleHandlersDeathTest, CloseAndShutdownEndTheProcessOnceTheHandlerReturns) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int signal : {SIGHUP, SIGTERM}) {
        // Returning TRUE does not save the process here: the handler runs to its end, then the
        // signal still kills it.
        EXPECT_EXIT(
            {
                SetConsoleCtrlHandler(Announces, TRUE);
                kill(getpid(), signal);
                sleep(10);
                _exit(0);
            },
            ::testing::KilledBySignal(signal), signal == SIGHUP ? "handled 2" : "handled 6");
    }
}

TEST(ConsoleHandlersDeathTest, AHandlerThatOverrunsTheCloseLimitIsCutShort) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The limit is 5 s of the machine's time: 100 ms at this scale.
    setenv("FIXWRIGHT_SLEEP_SCALE", "50", 1);
    auto start = std::chrono::steady_clock::now();
    // The "$" after the newline rejects any further output, so "finished" from a handler that ran
    // to its end would fail the match.
    EXPECT_EXIT(
        {
            SetConsoleCtrlHandler(Overruns, TRUE);
            kill(getpid(), SIGHUP);
            sleep(30);
            _exit(0);
        },
        ::testing::KilledBySignal(SIGHUP), "started 2\n$");
    auto took = std::chrono::steady_clock::now() - start;
    // Well below the handler's 30 s sleep, so waiting for it to return would fail here.
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_GE(took, std::chrono::milliseconds(100));

    // Ctrl-C has no limit: the handler takes longer, and the program goes on.
    EXPECT_EXIT(
        {
            SetConsoleCtrlHandler(Lingers, TRUE);
            kill(getpid(), SIGINT);
            sleep(1);
            fprintf(stderr, "went on\n");
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "lingered\nwent on");
    unsetenv("FIXWRIGHT_SLEEP_SCALE");
}

TEST(ConsoleHandlers, ChildrenStartWithSignalsAtTheirDefaults) {
    ASSERT_TRUE(SetConsoleCtrlHandler(Bottom, TRUE)); // blocks the console signals here
    // An ignored signal stays ignored across exec, as a blocked one stays blocked, so the child
    // sees defaults only if CreateProcessA restores them.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous;
    sigaction(SIGINT, &ignore, &previous);

    std::string line = std::string("\"") + TestChildPath() + "\" signals";
    std::vector<char> command(line.begin(), line.end());
    command.push_back('\0');
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info;
    CapturedFd out(1);
    ASSERT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                               &startup, &info));
    WaitForSingleObject(info.hProcess, INFINITE);
    CloseHandle(info.hProcess);
    EXPECT_EQ(out.Finish(), "blocked=0 sigint=default\n");
    sigaction(SIGINT, &previous, nullptr);
}

} // namespace
