// The simulated service control manager, driven with the stand-in product
// as the service's process.
#include "platform/posix/fault.h"
#include "platform/posix/service.h"
#include "support/testenv.h"
#include "winsys_standin.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>

namespace {

// Tests that register a service put its name in `name`, which is how TearDown finds what to stop.
struct ServiceTest : ::testing::Test {
    std::string name;
    void TearDown() override {
        // Faults are cleared first so that none interferes with stopping the service. The kill is
        // for a service that ignores the stop request, which would otherwise outlive its test.
        SimFaultClear();
        StopServiceQuietly(name.c_str());
        if (DWORD pid = SimServiceProcessId(name.c_str())) kill((pid_t)pid, SIGKILL);
    }
    // Returns null if either open fails. The caller closes both handles, and the manager comes
    // back through the pointer so that it can.
    SC_HANDLE Open(DWORD access, SC_HANDLE* manager) {
        *manager = OpenSCManagerA(nullptr, "ServicesActive", SC_MANAGER_ALL_ACCESS);
        return *manager ? OpenServiceA(*manager, name.c_str(), access) : nullptr;
    }
};

// Where Windows keeps a registration, the simulation keeps it too: the
// manager has no store of its own. (The manager's answers are conformance
// cases.)
TEST_F(ServiceTest, RegistrationLivesInTheRegistry) {
    name = "Registered";
    ASSERT_TRUE(RegisterService("Registered", StandInCommand("--service Registered")));
    HKEY key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\registered",
                            0, KEY_READ, &key),
              ERROR_SUCCESS);
    char image[1024] = {};
    // Holding back one byte of the zeroed buffer keeps the text terminated even if the data fills
    // the rest.
    DWORD size = sizeof image - 1, type = 0;
    ASSERT_EQ(RegQueryValueExA(key, "ImagePath", nullptr, &type, (LPBYTE)image, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_EXPAND_SZ);
    EXPECT_EQ(std::string(image), StandInCommand("--service Registered"));
    DWORD start = 0;
    size = sizeof start;
    ASSERT_EQ(RegQueryValueExA(key, "Start", nullptr, &type, (LPBYTE)&start, &size), ERROR_SUCCESS);
    EXPECT_EQ(start, SERVICE_DEMAND_START);
    RegCloseKey(key);
    ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\Registered"),
              ERROR_SUCCESS);
    // State 0 is none of the service states; here it means that no such service is registered.
    // Deleting the key was enough, without a call to the manager.
    EXPECT_EQ(ServiceState("Registered"), 0u) << "gone with its key";
}

// The stand-in product as the service: its own process holds its lock while
// it runs, and the manager knows that process.
TEST_F(ServiceTest, TheServiceRunsInItsOwnProcessUntilTheHandlerStopsIt) {
    name = "Cycle";
    ASSERT_TRUE(RegisterService("Cycle", StandInCommand("--service Cycle --lock CycleLock")));
    SC_HANDLE manager;
    SC_HANDLE service = Open(SERVICE_ALL_ACCESS, &manager);
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(SimServiceProcessId("Cycle"), 0u);
    ASSERT_TRUE(StartServiceA(service, 0, nullptr)) << GetLastError();
    // The state changes in another process, so it is polled. The lambdas capture nothing and
    // therefore repeat the service's name.
    EXPECT_TRUE(WaitFor([] { return ServiceState("Cycle") == SERVICE_RUNNING; }));
    EXPECT_TRUE(EventExists("CycleLock")) << "the service's own process holds its lock";
    EXPECT_NE(SimServiceProcessId("Cycle"), 0u);
    SERVICE_STATUS status;
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status)) << GetLastError();
    EXPECT_TRUE(WaitFor([] { return ServiceState("Cycle") == SERVICE_STOPPED; }));
    // Checked without polling: the lock must already be gone once the state reads as stopped. The
    // process may take a little longer to disappear, so its id is polled next.
    EXPECT_FALSE(EventExists("CycleLock"));
    EXPECT_TRUE(WaitFor([] { return SimServiceProcessId("Cycle") == 0; }));
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
}

TEST_F(ServiceTest, AServiceThatIgnoresStopKeepsRunningAndADeadOneIsStopped) {
    name = "Stubborn";
    ASSERT_TRUE(RegisterService("Stubborn", StandInCommand("--service Stubborn --ignore-stop")));
    ASSERT_TRUE(StartService("Stubborn"));
    ASSERT_TRUE(WaitFor([] { return ServiceState("Stubborn") == SERVICE_RUNNING; }));
    SC_HANDLE manager;
    SC_HANDLE service = Open(SERVICE_ALL_ACCESS, &manager);
    SERVICE_STATUS status;
    // Success means only that the request was delivered, not that the service stopped.
    EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    // Gives a wrongly honoured stop time to show before the state is read.
    Sleep(200);
    EXPECT_EQ(ServiceState("Stubborn"), SERVICE_RUNNING);

    DWORD pid = SimServiceProcessId("Stubborn");
    ASSERT_NE(pid, 0u);
    // SIGKILL cannot be caught, so the service has no chance to report that it stopped. The
    // manager has to notice the death itself.
    kill((pid_t)pid, SIGKILL);
    EXPECT_TRUE(WaitFor([] { return ServiceState("Stubborn") == SERVICE_STOPPED; }));
    EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SERVICE_NOT_ACTIVE);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
}

TEST_F(ServiceTest, StartFailsWhenTheProcessNeverCallsTheDispatcher) {
    name = "NoDispatcher";
    // Without --service the stand-in runs as an application.
    ASSERT_TRUE(RegisterService("NoDispatcher", StandInCommand("--lock NoDispatcherLock")));
    // Shortens the wait for a connection that will not come, so the test fails the start quickly.
    SimServiceSetTimeout(300);
    DWORD error = 0;
    EXPECT_FALSE(StartService("NoDispatcher", &error));
    EXPECT_EQ(error, (DWORD)ERROR_SERVICE_REQUEST_TIMEOUT);
    EXPECT_EQ(ServiceState("NoDispatcher"), SERVICE_STOPPED);
    EXPECT_TRUE(WaitFor([] { return !EventExists("NoDispatcherLock"); }, 3000))
        << "the process that did not connect was ended";

    // The other way to fail: here the program does not exist, so there is no process to wait for
    // or end. The exact error is left open.
    ASSERT_TRUE(RegisterService("Missing", "C:\\NoSuch\\program.exe"));
    EXPECT_FALSE(StartService("Missing", &error));
    EXPECT_NE(error, 0u);
    EXPECT_EQ(ServiceState("Missing"), SERVICE_STOPPED);
    SimServiceSetTimeout(0);
}

TEST_F(ServiceTest, TheServiceDoesNotInheritTheStartersFaultList) {
    name = "Clean";
    ASSERT_TRUE(RegisterService("Clean", StandInCommand("--service Clean")));
    // The service manager starts the service, not the client: a list that
    // would keep the service from connecting stays with the client.
    setenv("FIXWRIGHT_FAULTS", "StartServiceCtrlDispatcherA=5", 1);
    // If the service received the list, its dispatcher call would fail and the start with it, at
    // the latest when this limit ran out.
    SimServiceSetTimeout(3000);
    DWORD error = 0;
    bool started = StartService("Clean", &error);
    // Removed straight after the start, before the checks, so it cannot affect later calls or
    // tests.
    unsetenv("FIXWRIGHT_FAULTS");
    SimServiceSetTimeout(0);
    EXPECT_TRUE(started) << error;
    EXPECT_TRUE(WaitFor([] { return ServiceState("Clean") == SERVICE_RUNNING; }));
}

TEST_F(ServiceTest, TheServiceSideNeedsTheManager) {
    // These calls come from the test process, which the manager did not start as a service, so
    // there is nothing to connect to. The null pair ends the table.
    SERVICE_TABLE_ENTRYA table[] = {{(LPSTR) "Alone", [](DWORD, LPSTR*) {}}, {nullptr, nullptr}};
    EXPECT_FALSE(StartServiceCtrlDispatcherA(table));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    EXPECT_EQ(RegisterServiceCtrlHandlerA("Alone", [](DWORD) {}), nullptr);
    SERVICE_STATUS status = {};
    status.dwCurrentState = SERVICE_RUNNING;
    EXPECT_FALSE(SetServiceStatus(nullptr, &status));
}

TEST_F(ServiceTest, RightsOfTheHandleAndFaultsAreHonoured) {
    name = "Rights";
    ASSERT_TRUE(RegisterService("Rights", StandInCommand("--service Rights")));
    SC_HANDLE manager;
    SC_HANDLE reader = Open(GENERIC_READ, &manager);
    ASSERT_NE(reader, nullptr);
    EXPECT_FALSE(StartServiceA(reader, 0, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    SERVICE_STATUS status;
    EXPECT_TRUE(QueryServiceStatus(reader, &status));
    // The service is not running, yet the error is about access rather than
    // ERROR_SERVICE_NOT_ACTIVE, so the handle's rights are checked before the state.
    EXPECT_FALSE(ControlService(reader, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);

    // A semicolon separates the two faults. The first applies only to the service named Rights,
    // while the second names no service.
    ASSERT_TRUE(SimFaultSet("OpenServiceA:Rights=5;QueryServiceStatus=6"));
    EXPECT_EQ(OpenServiceA(manager, "Rights", GENERIC_READ), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    // The same handle answered this query above, so the failure comes from the fault alone.
    EXPECT_FALSE(QueryServiceStatus(reader, &status));
    SimFaultClear();
    CloseServiceHandle(reader);
    CloseServiceHandle(manager);
}

} // namespace
