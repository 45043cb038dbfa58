// Stopping the product and starting its service again, against the
// stand-in product on the simulated machine.
#include "winsys/product.h"

#include "platform/posix/fault.h"
#include "platform/posix/machine.h"
#include "platform/posix/service.h"
#include "support/log.h"
#include "support/runstate.h"
#include "support/testenv.h"
#include "winsys_standin.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdarg.h>
#include <stdio.h>

#include <string>

namespace {

// Text gathers here across calls until it is cleared. A test that compares the whole string must
// therefore clear it just before the call it checks, while the others search it for a part.
std::string serviceReports;

// The hook is a plain variadic function and cannot carry the fixture, which is why the text goes
// to a variable outside it. vsnprintf cuts a report longer than 1023 characters instead of
// overrunning the buffer.
void RecordReport(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    serviceReports += text;
}

// Tests watch two outputs: the log file, where ProductStop and ProductRestart write their
// messages, and serviceReports, where ServiceStart and ServiceStop report through the hook. A
// message expected in one is not looked for in the other.
struct ProductStopTest : ::testing::Test {
    std::string logPath = TestWorkDir() + "/install.log";
    FILE* log = nullptr;
    const char* service = "ProdSvc";

    void SetUp() override {
        log = fopen(logPath.c_str(), "w");
        LogSetFile(log);
        serviceReports.clear();
        ServiceMessageHook = RecordReport;
        ProductTiming = {60, 10, 50, 1800};
        // The settings hold bare pointers, some into strings local to the test that set them.
        // Resetting the whole structure drops pointers left by an earlier test before the names
        // are filled in again.
        RunSettings = {};
        RunSettings.LongName = "Fixture Product";
        RunSettings.ServiceName = service;
        TestMakeDirs(TestMachineRoot() + "/drive_c/Prod");
    }
    void TearDown() override {
        // Faults and the older family are undone first, because the cleanup below talks to the
        // simulated service manager and would otherwise meet the errors the test had injected.
        SimFaultClear();
        SimSetOlderFamily(0);
        StopServiceQuietly(service);
        if (DWORD pid = SimServiceProcessId(service)) kill((pid_t)pid, SIGKILL);
        // The log module lets go of the file before it is closed; in the other order it would be
        // left with a closed FILE.
        LogSetFile(nullptr);
        fclose(log);
    }
    // The file is read back by its path while still open for writing, so buffered text must be
    // flushed first or the latest messages would be absent.
    std::string Log() {
        fflush(log);
        return TestReadFile(logPath);
    }
    // This searches everything logged since SetUp. In a test with several stops, a match may come
    // from an earlier one, and a check for absence has to come before any step that logs the text.
    bool LogHas(const std::string& message) { return Log().find(message) != std::string::npos; }
    // A failed ASSERT here returns from this helper alone; the calling test carries on with the
    // failure recorded. Waiting for the running state keeps the test from stopping a service that
    // is still starting.
    void StartStandInService(const std::string& arguments) {
        ASSERT_TRUE(RegisterService(service,
                                    StandInCommand(std::string("--service ProdSvc ") + arguments)));
        ASSERT_TRUE(StartService(service));
        ASSERT_TRUE(WaitFor([&] { return ServiceState(service) == SERVICE_RUNNING; }));
    }
};

TEST_F(ProductStopTest, NothingRunningSendsNoStop) {
    // No directory matches this pattern, and the log shows the name unchanged. Compare the next
    // test, where Server_10 exists for Server$_NUM.
    RunSettings.LockName = "C:\\Prod\\Idle$_NUM";
    EXPECT_EQ(ProductStop(), StopNothingAsService);
    EXPECT_TRUE(LogHas("[O] Fixture Product is not running as a service.\n"));
    EXPECT_TRUE(LogHas("Checking for process via lock `C:\\Prod\\Idle$_NUM'\n"));
    EXPECT_FALSE(LogHas("Stopping"));
    EXPECT_EQ(serviceReports, "");
}

TEST_F(ProductStopTest, RunningServiceInNumberedDirectoryIsStoppedAndStartedAgain) {
    // The service manager answers for a service on the NT family, and there
    // an event cannot be named by a path (a backslash beyond Global\ or
    // Local\ is refused): the stand-in holds a plain name, while the
    // configured name still resolves to the numbered directory.
    TestMakeDirs(TestMachineRoot() + "/drive_c/Prod/Server_10");
    // The delay is in milliseconds: the service needs about 100 of them to stop, far less than the
    // 60 second timeout, so the first wait succeeds.
    StartStandInService("--lock ProdServer10 --stop-delay 100");
    RunSettings.LockName = "C:\\Prod\\Server$_NUM";

    EXPECT_EQ(ProductStop(), StopServiceStopped);
    EXPECT_EQ(ServiceState(service), SERVICE_STOPPED);
    EXPECT_TRUE(LogHas("[O] Fixture Product is running as a service. Stopping...\n"));
    EXPECT_TRUE(LogHas("[O] Fixture Product has stopped.\n"));
    EXPECT_FALSE(LogHas("Checking for process via lock")) << "a stopped service ends the pass";
    EXPECT_NE(serviceReports.find("ServiceStop: Stopping ProdSvc, timeout=60 sec\n"),
              std::string::npos);
    EXPECT_NE(serviceReports.find("ServiceStop: SUCCESS\n"), std::string::npos);

    EXPECT_EQ(ServiceStart(nullptr, service, nullptr), 1);
    EXPECT_TRUE(WaitFor([&] { return ServiceState(service) == SERVICE_RUNNING; }));
    EXPECT_TRUE(WaitFor([] { return EventExists("ProdServer10"); }));
}

TEST_F(ProductStopTest, ServiceThatWillNotStopFailsAfterThreeRechecksThenAsApplication) {
    // The application check that follows needs an event the NT family can
    // hold: a name without a backslash.
    StartStandInService("--lock ProdLock --ignore-stop");
    RunSettings.LockName = "ProdLock";
    // Both passes fail here, as a service and then as an application, so the timeout is spent more
    // than once.
    ProductTiming.stopTimeoutSeconds = 1;

    EXPECT_EQ(ProductStop(), StopFailed);
    EXPECT_TRUE(LogHas("[O] Fixture Product is running as a service. Stopping...\n"));
    // The reports are compared letter for letter, capitals included, and as one block, which also
    // fixes their order and the number of re-checks at three.
    EXPECT_NE(serviceReports.find("ServiceSTop: 1 Checking if service ProdSvc has stopped: False\n"
                                  "ServiceSTop: 2 Checking if service ProdSvc has stopped: False\n"
                                  "ServiceSTop: 3 Checking if service ProdSvc has stopped: False\n"
                                  "ServiceStop: FAILED\n"),
              std::string::npos)
        << serviceReports;
    EXPECT_TRUE(LogHas("[O] Fixture Product is still running as an application. Stopping...\n"));
    std::string log = Log();
    // The same sentence is logged by both passes. The second search starts one character after the
    // first match, so a single message cannot satisfy both checks.
    size_t first = log.find("Fixture Product failed to stop.\n");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(log.find("Fixture Product failed to stop.\n", first + 1), std::string::npos)
        << "once as a service, once as an application";
    EXPECT_EQ(ServiceState(service), SERVICE_RUNNING);
}

TEST_F(ProductStopTest, ServiceGoneThroughItsLockEventAfterTheStopWaitWasStopped) {
    // Stop-pending for longer than the stop wait (6 polls of 400 ms), but
    // gone within the signals that follow (6 more), with margins wide
    // enough for a loaded machine or a sanitizer's pace.
    StartStandInService("--lock ProdPending --stop-delay 3600");
    RunSettings.LockName = "ProdPending";
    ProductTiming.pollMilliseconds = 400;
    ProductTiming.stopTimeoutSeconds = 3;

    // The service wait gives up, yet the result is that of a stopped service: what ended in the
    // second pass was the service, and the caller has to know that it needs starting again.
    EXPECT_EQ(ProductStop(), StopServiceStopped) << Log();
    EXPECT_EQ(serviceReports.find("Checking if service"), std::string::npos)
        << "stop-pending counts as not running: no re-checks";
    std::string log = Log();
    EXPECT_NE(log.find("Fixture Product failed to stop.\n"), std::string::npos);
    EXPECT_NE(log.find("Fixture Product is still running as an application. Stopping...\n"),
              std::string::npos);
    EXPECT_NE(log.find("Fixture Product has stopped.\n"), std::string::npos);
    EXPECT_TRUE(WaitFor([&] { return ServiceState(service) == SERVICE_STOPPED; }));
}

TEST_F(ProductStopTest, ApplicationQuitsWhenItsEventIsSignalled) {
    StandInApp app;
    ASSERT_TRUE(app.Start("--lock ProdApp --stop-delay 50", "ProdApp"));
    RunSettings.LockName = "ProdApp";
    // The application did stop, but the result tells whether a service was stopped. With none,
    // there is nothing to start again afterwards.
    EXPECT_EQ(ProductStop(), StopNothingAsService);
    EXPECT_TRUE(app.Ended());
    EXPECT_TRUE(LogHas("[O] Fixture Product is not running as a service.\n"));
    EXPECT_TRUE(LogHas("Checking for process via lock `ProdApp'\n"));
    EXPECT_TRUE(LogHas("[O] Fixture Product is still running as an application. Stopping...\n"));
    EXPECT_TRUE(LogHas("[O] Fixture Product has stopped.\n"));
}

TEST_F(ProductStopTest, ApplicationInTheGlobalNamespaceIsFoundToo) {
    StandInApp app;
    ASSERT_TRUE(app.Start("--lock Global\\ProdGlobal", "Global\\ProdGlobal"));
    // The event was created as Global\ProdGlobal and is asked for by its plain name, so both the
    // check and the signal must also try the global namespace.
    EXPECT_EQ(LockEventExists("ProdGlobal"), 1);
    EXPECT_EQ(LockEventSignal("ProdGlobal", 60), 1);
    EXPECT_TRUE(app.Ended());
}

TEST_F(ProductStopTest, ApplicationIgnoringTheSignalFailsTheStop) {
    StandInApp app;
    ASSERT_TRUE(app.Start("--lock ProdDeaf --ignore-stop", "ProdDeaf"));
    RunSettings.LockName = "ProdDeaf";
    ProductTiming.stopTimeoutSeconds = 1;
    EXPECT_EQ(ProductStop(), StopFailed);
    EXPECT_TRUE(LogHas("[O] Fixture Product failed to stop.\n"));
    EXPECT_FALSE(app.Ended(0));
}

TEST_F(ProductStopTest, OverLongLockNameAbandonsTheStop) {
    // One character over the limit of 255, the shortest name that is refused.
    std::string name(256, 'L');
    RunSettings.LockName = name.c_str();
    EXPECT_EQ(ProductStop(), StopFailed);
    EXPECT_TRUE(LogHas("[O] The lock name of Fixture Product is longer than 255 characters; the "
                       "product cannot be stopped.\n"));
    // The text is also part of "is not running as a service", so its absence shows that the stop
    // gave up before reporting on the service at all.
    EXPECT_FALSE(LogHas("running as a service"));
}

TEST_F(ProductStopTest, OlderFamilyUsesTheLockEventAndRunServices) {
    ASSERT_TRUE(SimSetOlderFamily(1));
    std::string command = StandInCommand("--lock ProdOld");
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                              "Software\\Microsoft\\Windows\\CurrentVersion\\RunServices", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size of a REG_SZ value counts its terminating NUL, hence the + 1.
    ASSERT_EQ(RegSetValueExA(key, service, 0, REG_SZ, (const BYTE*)command.c_str(),
                             (DWORD)command.size() + 1),
              ERROR_SUCCESS);
    RegCloseKey(key);

    StandInApp app;
    ASSERT_TRUE(app.Start("--lock ProdOld", "ProdOld"));
    RunSettings.LockName = "ProdOld";
    // On this family the lock event alone answers; the service name is not consulted, so an
    // arbitrary one gives 1.
    EXPECT_EQ(ServiceIsRunning("any name at all", "ProdOld"), 1);
    EXPECT_EQ(ProductStop(), StopServiceStopped);
    EXPECT_TRUE(app.Ended());
    EXPECT_TRUE(LogHas("[O] Fixture Product is running as a service. Stopping...\n"));

    // Starting reads the command line stored under RunServices above and launches it as an
    // ordinary process, so the report must quote that command exactly.
    EXPECT_EQ(ServiceStart(nullptr, service, nullptr), 1);
    EXPECT_NE(serviceReports.find("Windows system directory is: C:\\Windows\\System32\n"),
              std::string::npos);
    EXPECT_NE(serviceReports.find("Got service path for ProdSvc: " + command + "\n"),
              std::string::npos);
    EXPECT_NE(serviceReports.find("Service started: PID "), std::string::npos);
    EXPECT_TRUE(WaitFor([] { return EventExists("ProdOld"); }));
    EXPECT_EQ(LockEventSignal("ProdOld", 60), 1); // ends the restarted stand-in

    serviceReports.clear();
    EXPECT_EQ(ServiceStart(nullptr, "Unregistered", nullptr), 0);
    EXPECT_EQ(serviceReports,
              "Failed to query RunServices value `Unregistered'. Is the service registered?\n");
    // A fault names a function, optionally a part of its argument after the colon, and the error
    // it gives. Setting a new one replaces the last: the CreateProcessA case below gets past
    // opening this key without a clear in between.
    ASSERT_TRUE(SimFaultSet("RegOpenKeyExA:RunServices=2"));
    serviceReports.clear();
    EXPECT_EQ(ServiceStart(nullptr, service, nullptr), 0);
    EXPECT_EQ(serviceReports, "Failed to open RunServices registry key.\n");
    ASSERT_TRUE(SimFaultSet("CreateProcessA=2"));
    serviceReports.clear();
    EXPECT_EQ(ServiceStart(nullptr, service, nullptr), 0);
    EXPECT_NE(serviceReports.find("CreateProcess failed to start service. Error 0x2\n"),
              std::string::npos);
}

TEST_F(ProductStopTest, OlderFamilyLockNamedByAnExistingFileIsNamedInTheStopMessage) {
    // Only the older family lets an event be named by a path.
    ASSERT_TRUE(SimSetOlderFamily(1));
    TestWriteFile(TestMachineRoot() + "/drive_c/Prod/prod.lock", "");
    StandInApp app;
    ASSERT_TRUE(app.Start("--lock C:\\Prod\\prod.lock", "C:\\Prod\\prod.lock"));
    RunSettings.LockName = "C:\\Prod\\prod.lock";
    // The path names an existing file, not just an event, so the message carries it after a colon.
    // In the previous test, with a plain event name, the message has no such part.
    EXPECT_EQ(ProductStop(), StopServiceStopped);
    EXPECT_TRUE(app.Ended());
    EXPECT_TRUE(LogHas("[O] Fixture Product is running as a service:\nC:\\Prod\\prod.lock "
                       "Stopping...\n"));
}

TEST_F(ProductStopTest, ServiceStartOfARunningServiceRetriesOnceAndSucceeds) {
    StartStandInService("");
    DWORD before = GetTickCount();
    EXPECT_EQ(ServiceStart(nullptr, service, nullptr), 1);
    // Subtracting unsigned tick counts gives the right distance even if the counter wraps between
    // the two readings.
    EXPECT_GE(GetTickCount() - before, 50u) << "the second request waits the retry delay";
    // Exact equality shows that "already running" is reported once, although two requests were
    // made.
    EXPECT_EQ(serviceReports, "ServiceStart: Service is already running.\n");
}

TEST_F(ProductStopTest, ServiceStartFromStoppedCountsAsStarted) {
    ASSERT_TRUE(RegisterService(service, StandInCommand("--service ProdSvc")));
    EXPECT_EQ(ServiceStart(nullptr, service, nullptr), 1) << serviceReports;
    EXPECT_EQ(serviceReports.find("Failed"), std::string::npos) << serviceReports;
    // The state is read without WaitFor: when ServiceStart returns 1 from a stopped service, the
    // service must already be running.
    EXPECT_EQ(ServiceState(service), SERVICE_RUNNING);
}

TEST_F(ProductStopTest, ServiceStartOutlivesAManagerQuestionThatFailsOnce) {
    ASSERT_TRUE(RegisterService(service, StandInCommand("--service ProdSvc")));
    // "@1" limits the fault to the first call of that function, so the repeated question gets a
    // true answer. Without it the error would come back on each call.
    for (const char* once : {"OpenSCManagerA@1=5", "OpenServiceA@1=5", "QueryServiceStatus@1=5"}) {
        SCOPED_TRACE(once);
        ASSERT_TRUE(SimFaultSet(once));
        EXPECT_EQ(ServiceStart(nullptr, service, nullptr), 1) << serviceReports;
        SimFaultClear();
        EXPECT_TRUE(WaitFor([&] { return ServiceState(service) == SERVICE_RUNNING; }));
        // Each round has to begin with a stopped service, or the next start would take the path
        // for one already running.
        StopServiceQuietly(service);
    }
}

TEST_F(ProductStopTest, ServiceControlFailuresAreReportedAndGiveZero) {
    ASSERT_TRUE(RegisterService(service, StandInCommand("--service ProdSvc")));
    // Lambdas without captures convert to a plain function pointer, which lets starts and stops
    // share one table and one signature.
    struct Case {
        const char* faults;
        int (*call)(const char*);
        const char* report;
    } cases[] = {
        {"OpenSCManagerA=5", [](const char* s) { return ServiceStart(nullptr, s, nullptr); },
         "ServiceStart: Failed to open SCM: 5\n"},
        {"OpenServiceA:ProdSvc=1060",
         [](const char* s) { return ServiceStart(nullptr, s, nullptr); },
         "ServiceStart: Failed to open service ProdSvc: 1060\n"},
        {"StartServiceA=5", [](const char* s) { return ServiceStart(nullptr, s, nullptr); },
         "ServiceStart: Failed to start due to error 5\n"},
        {"OpenSCManagerA=5", [](const char* s) { return ServiceStop(s, "NoLock", 1); },
         "ServiceStop: Failed to open SCM: 5\n"},
        {"OpenServiceA:ProdSvc=5", [](const char* s) { return ServiceStop(s, "NoLock", 1); },
         "ServiceStop: Failed to open service ProdSvc: 5\n"},
    };
    for (const Case& c : cases) {
        serviceReports.clear();
        ASSERT_TRUE(SimFaultSet(c.faults));
        EXPECT_EQ(c.call(service), 0) << c.faults;
        // The reports are searched, not compared whole, because other lines may come first, such
        // as the "Stopping ProdSvc" line of ServiceStop.
        EXPECT_NE(serviceReports.find(c.report), std::string::npos) << c.faults << serviceReports;
        SimFaultClear();
    }

    // Stopping a stopped service succeeds; a refused control fails.
    serviceReports.clear();
    EXPECT_EQ(ServiceStop(service, "NoLock", 1), 1);
    EXPECT_EQ(serviceReports, "ServiceStop: Stopping ProdSvc, timeout=1 sec\n"
                              "ServiceStop: Service is already stopped.\n"
                              "ServiceStop: SUCCESS\n");
    // The service is still stopped at this point, yet the refusal must surface. ServiceStop
    // therefore has to send the control request even then, and may not return early because the
    // service looks stopped.
    ASSERT_TRUE(SimFaultSet("ControlService=1061"));
    serviceReports.clear();
    EXPECT_EQ(ServiceStop(service, "NoLock", 1), 0);
    EXPECT_NE(serviceReports.find("ServiceStop: Failed to stop due to error 1061\n"),
              std::string::npos);
    SimFaultClear();

    // A question that fails once is asked again; one that keeps failing
    // counts as not running.
    ASSERT_TRUE(StartService(service));
    ASSERT_TRUE(WaitFor([&] { return ServiceState(service) == SERVICE_RUNNING; }));
    EXPECT_EQ(ServiceIsRunning(service, "NoLock"), 1);
    for (const char* once : {"OpenSCManagerA@1=5", "OpenServiceA@1=5", "QueryServiceStatus@1=5"}) {
        SCOPED_TRACE(once);
        ASSERT_TRUE(SimFaultSet(once));
        EXPECT_EQ(ServiceIsRunning(service, "NoLock"), 1);
    }
    // Now the question fails on the repeat as well, and a service that is in fact running is given
    // as 0. Callers of ServiceIsRunning cannot tell this from a stopped service.
    ASSERT_TRUE(SimFaultSet("QueryServiceStatus=5"));
    EXPECT_EQ(ServiceIsRunning(service, "NoLock"), 0);
}

// The state may be unreadable while the service runs and holds the lock
// event: stopped through the event, it was still stopped as a service and
// must be started again. A product without a service stays an application.
TEST_F(ProductStopTest, AServiceWhoseStateCannotBeReadIsStoppedThroughItsEventAsAService) {
    StartStandInService("--lock ProdUnread");
    RunSettings.LockName = "ProdUnread";
    ASSERT_TRUE(SimFaultSet("QueryServiceStatus=5"));
    EXPECT_EQ(ProductStop(), StopServiceStopped) << Log();
    EXPECT_TRUE(LogHas("[O] Fixture Product may be running as a service: its state cannot be "
                       "read (error 5).\n"));
    EXPECT_FALSE(LogHas("is not running as a service"));
    EXPECT_TRUE(LogHas("[O] Fixture Product is still running as an application. Stopping...\n"));
    EXPECT_EQ(ProductServiceStopAsked(), 1);
    // The fault must go before the restart, which reads the state to confirm its work; with the
    // fault still set ProductRestart would return 0, as the next test shows.
    SimFaultClear();
    ASSERT_TRUE(WaitFor([&] { return ServiceState(service) == SERVICE_STOPPED; }));
    EXPECT_EQ(ProductRestart(0), 1);
    EXPECT_EQ(ProductServiceStopAsked(), 0) << "started again: nothing left to restart";
    EXPECT_TRUE(LogHas("[O] Restarting Fixture Product service.\n"));
    EXPECT_TRUE(WaitFor([&] { return ServiceState(service) == SERVICE_RUNNING; }));

    StopServiceQuietly(service);
    StandInApp app; // the same faults, but no such service: an application
    ASSERT_TRUE(app.Start("--lock ProdAppOnly", "ProdAppOnly"));
    RunSettings.ServiceName = "NoSuchSvc";
    RunSettings.LockName = "ProdAppOnly";
    ASSERT_TRUE(SimFaultSet("QueryServiceStatus=5"));
    EXPECT_EQ(ProductStop(), StopNothingAsService);
    // The check above found this message absent after the first stop, so a match here can come
    // from the second one alone.
    EXPECT_TRUE(LogHas("[O] Fixture Product is not running as a service.\n"));
    EXPECT_TRUE(app.Ended());
}

TEST_F(ProductStopTest, ARestartThatFailsOrCannotBeSeenSaysHowToStart) {
    ASSERT_TRUE(RegisterService(service, StandInCommand("--service ProdSvc")));
    struct {
        const char* faults;
        const char* said;
    } cases[] = {
        {"StartServiceA=5", "[O] Fixture Product service could not be started (error 5): it is "
                            "stopped.\n"},
        {"QueryServiceStatus=5", "[O] Fixture Product service was asked to start, but its state "
                                 "cannot be read (error 5): it may still be stopped.\n"},
    };
    // The first fault refuses the start itself, the second hides the state after a start was
    // requested. Both give 0, since ProductRestart reports success just for a service it has seen
    // running, but the messages differ in what they claim.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.faults);
        ASSERT_TRUE(SimFaultSet(c.faults));
        EXPECT_EQ(ProductRestart(0), 0);
        SimFaultClear();
        EXPECT_TRUE(LogHas(c.said)) << Log();
        // In the second case the service may well have started, so it is stopped before the test
        // goes on.
        StopServiceQuietly(service);
    }
    EXPECT_TRUE(LogHas("[O] To start Fixture Product, run `net start \"ProdSvc\"' or start the "
                       "service `ProdSvc' from the Services console.\n"));
}

// Once the console handler has closed the gate, no stop request leaves:
// the product keeps running and nothing counts as asked to stop.
TEST_F(ProductStopTest, NoStopRequestLeavesOnceStopsAreRefused) {
    // In this style the child process runs the test again from its beginning, SetUp included,
    // instead of continuing from a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            StandInApp app;
            if (!app.Start("--lock ProdGate", "ProdGate")) _exit(3);
            RunSettings.LockName = "ProdGate";
            ProductStopsRefuse();
            int stopped = ProductStop();
            int asked = ProductServiceStopAsked();
            int running = !app.Ended(300);
            TerminateProcess(app.process, 9);
            _exit(stopped == StopFailed && !asked && running ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
