// Named events of the simulated machine, within one process and across
// processes (a forked child holds, signals or is killed).
#include "platform/posix/fault.h"
#include "platform/posix/machine.h"
#include "platform/win32.h"
#include "support/testenv.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

bool Exists(const char* name) {
    HANDLE event = OpenEventA(EVENT_ALL_ACCESS, FALSE, name);
    if (!event) return false;
    CloseHandle(event);
    return true;
}

// A child process that creates the event, reports through a pipe, and then
// waits on it for `waitMs` (exit 0 when signalled, 1 on timeout), or sleeps
// until killed when `waitMs` is 0.
pid_t SpawnHolder(const char* name, BOOL manualReset, DWORD waitMs) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        HANDLE event = CreateEventA(nullptr, manualReset, FALSE, name);
        char ok = event ? 'y' : 'n';
        if (write(ready[1], &ok, 1) != 1) _exit(3);
        if (!event) _exit(2);
        if (waitMs == 0) {
            for (;;)
                pause();
        }
        _exit(WaitForSingleObject(event, waitMs) == WAIT_OBJECT_0 ? 0 : 1);
    }
    close(ready[1]);
    char ok = 0;
    if (read(ready[0], &ok, 1) != 1 || ok != 'y') pid = -1;
    close(ready[0]);
    return pid;
}

int ExitStatus(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// The simulation's choices where Windows versions differ or its own names
// are at stake: Global\\ is a namespace of its own (as in any session since
// Windows Vista), the older family takes any name, and long names stay
// distinct where their file names are shortened.
TEST(SimEvent, TheGlobalPrefixIsANameOfItsOwnAndLongNamesStayDistinct) {
    HANDLE plain = CreateEventA(nullptr, FALSE, FALSE, "Server_10");
    ASSERT_NE(plain, nullptr);
    EXPECT_FALSE(Exists("Global\\Server_10"));
    HANDLE global = CreateEventA(nullptr, FALSE, FALSE, "Global\\Other");
    ASSERT_NE(global, nullptr);
    EXPECT_FALSE(Exists("Other"));
    CloseHandle(plain);
    CloseHandle(global);

    ASSERT_TRUE(SimSetOlderFamily(1));
    HANDLE older = CreateEventA(nullptr, FALSE, FALSE, "C:\\Prod\\Server_10");
    EXPECT_NE(older, nullptr);
    EXPECT_TRUE(Exists("C:\\Prod\\Server_10"));
    if (older) CloseHandle(older);
    ASSERT_TRUE(SimSetOlderFamily(0));

    std::string a(MAX_PATH, 'a'), b = a;
    b[MAX_PATH - 1] = 'b';
    HANDLE longA = CreateEventA(nullptr, FALSE, FALSE, a.c_str());
    ASSERT_NE(longA, nullptr);
    EXPECT_FALSE(Exists(b.c_str()));
    CloseHandle(longA);
    std::string tooLong(MAX_PATH + 1, 'x');
    EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, tooLong.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILENAME_EXCED_RANGE);
    EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, ""), nullptr);
}

TEST(SimEvent, AutoResetReleasesOneWaitManualResetStaysSet) {
    HANDLE automatic = CreateEventA(nullptr, FALSE, TRUE, "Auto");
    ASSERT_NE(automatic, nullptr);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0) << "created signalled";
    EXPECT_EQ(WaitForSingleObject(automatic, 30), WAIT_TIMEOUT) << "the wait reset it";
    EXPECT_TRUE(SetEvent(automatic));
    HANDLE opened = OpenEventA(EVENT_ALL_ACCESS, FALSE, "Auto");
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(WaitForSingleObject(opened, 0), WAIT_OBJECT_0) << "set through another handle";
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);

    HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, "Manual");
    ASSERT_NE(manual, nullptr);
    EXPECT_EQ(WaitForSingleObject(manual, 20), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0) << "stays set until reset";
    EXPECT_TRUE(ResetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);

    // Opening an existing event keeps the kind it was created with.
    HANDLE reopened = CreateEventA(nullptr, TRUE, FALSE, "Auto");
    SetEvent(reopened);
    EXPECT_EQ(WaitForSingleObject(reopened, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(reopened, 0), WAIT_TIMEOUT);

    for (HANDLE h : {automatic, opened, manual, reopened})
        CloseHandle(h);
    EXPECT_FALSE(SetEvent(automatic));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

TEST(SimEvent, AnotherProcessIsWokenBySetEvent) {
    pid_t holder = SpawnHolder("Wake", FALSE, 5000);
    ASSERT_GT(holder, 0);
    HANDLE event = OpenEventA(EVENT_ALL_ACCESS, FALSE, "Wake");
    ASSERT_NE(event, nullptr);
    EXPECT_TRUE(SetEvent(event));
    CloseHandle(event);
    EXPECT_EQ(ExitStatus(holder), 0);
    EXPECT_FALSE(Exists("Wake")) << "its only holder has ended";
}

TEST(SimEvent, AKilledHolderTakesItsEventWithIt) {
    pid_t holder = SpawnHolder("Killed", FALSE, 0);
    ASSERT_GT(holder, 0);
    EXPECT_TRUE(Exists("Killed"));
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_FALSE(Exists("Killed"));
    HANDLE fresh = CreateEventA(nullptr, FALSE, FALSE, "Killed");
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_TIMEOUT) << "no state left from the dead one";
    CloseHandle(fresh);
}

TEST(SimEvent, FaultSwitchFailsEventCalls) {
    ASSERT_TRUE(SimFaultSet("OpenEventA:Guarded=5;CreateEventA@1=8"));
    EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, "Guarded"), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_ENOUGH_MEMORY);
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, "Guarded");
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, "Guarded"), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    SimFaultClear();
    CloseHandle(event);
}

} // namespace
