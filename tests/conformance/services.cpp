// The service control manager's states as the product's stop and restart
// meet them: a missing service, start through START_PENDING, stop through
// STOP_PENDING, the errors of a control or start in the wrong state, and
// deletion. The service is this program itself, started with `service`
// (ConformServiceMain); two global events let the cases hold it in each
// pending state for as long as they look. The older family has no service
// manager: the cases are skipped there, as the product skips it.
#include "conform.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <string>

namespace {

const char kService[] = "FwConformService";
// Set by a case: the service leaves START_PENDING for RUNNING without
// taking the stop (go), then takes it (accept), and leaves STOP_PENDING
// (done).
const char kGo[] = "Global\\FwConformGo";
const char kAccept[] = "Global\\FwConformAccept";
const char kDone[] = "Global\\FwConformDone";
const DWORD kServiceWait = 20000;
const DWORD kErrorNeverStarted = 1077;
const DWORD kErrorDatabaseDoesNotExist = 1065;

// ---- the service's side ----

SERVICE_STATUS_HANDLE statusHandle;
std::atomic<int> stopAsked{0};

void Report(DWORD state, DWORD accepted = 0) {
    SERVICE_STATUS status;
    memset(&status, 0, sizeof status);
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = accepted;
    int pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
    status.dwCheckPoint = pending ? 1 : 0;
    status.dwWaitHint = pending ? kServiceWait : 0;
    SetServiceStatus(statusHandle, &status);
}

// Waits for a case's event; goes on without it after a while, so that a
// case that failed half-way leaves no service behind for good.
void Await(const char* name) {
    HANDLE event = OpenEventA(SYNCHRONIZE, FALSE, name);
    if (!event) return;
    WaitForSingleObject(event, kServiceWait);
    CloseHandle(event);
}

void WINAPI Handler(DWORD control) {
    if (control != SERVICE_CONTROL_STOP) return;
    Report(SERVICE_STOP_PENDING);
    stopAsked = 1;
}

void WINAPI ServiceMain(DWORD, LPSTR*) {
    statusHandle = RegisterServiceCtrlHandlerA(kService, Handler);
    if (!statusHandle) return;
    Report(SERVICE_START_PENDING);
    Await(kGo);
    Report(SERVICE_RUNNING);
    Await(kAccept);
    Report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP);
    for (DWORD waited = 0; !stopAsked && waited < 3 * kServiceWait; waited += 10)
        Sleep(10);
    if (!stopAsked) Report(SERVICE_STOP_PENDING);
    Await(kDone);
    Report(SERVICE_STOPPED);
}

// ---- the cases' side ----

struct Manager {
    SC_HANDLE handle = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ~Manager() {
        if (handle) CloseServiceHandle(handle);
    }
};

DWORD StateOf(SC_HANDLE service) {
    SERVICE_STATUS status;
    memset(&status, 0, sizeof status);
    return QueryServiceStatus(service, &status) ? status.dwCurrentState : 0;
}

// Polls for `state` for up to the service's own wait.
int Reaches(SC_HANDLE service, DWORD state) {
    for (DWORD waited = 0; waited < kServiceWait; waited += 10) {
        if (StateOf(service) == state) return 1;
        Sleep(10);
    }
    return 0;
}

// Stops and deletes what an earlier run left, then registers this program
// as the service. Null on failure (with a check that says so).
SC_HANDLE Install(SC_HANDLE manager) {
    SC_HANDLE old = OpenServiceA(manager, kService, SERVICE_ALL_ACCESS);
    if (old) {
        SERVICE_STATUS status;
        HANDLE events[] = {CreateEventA(nullptr, TRUE, TRUE, kGo),
                           CreateEventA(nullptr, TRUE, TRUE, kAccept),
                           CreateEventA(nullptr, TRUE, TRUE, kDone)};
        for (DWORD waited = 0; waited < kServiceWait; waited += 10) {
            DWORD state = StateOf(old);
            if (state == SERVICE_STOPPED) break;
            if (state == SERVICE_RUNNING) ControlService(old, SERVICE_CONTROL_STOP, &status);
            Sleep(10);
        }
        DeleteService(old);
        CloseServiceHandle(old);
        for (HANDLE event : events)
            if (event) CloseHandle(event);
    }
    char self[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
    CHECK(length > 0 && length < sizeof self);
    std::string command = std::string("\"") + self + "\" service";
    SC_HANDLE service =
        CreateServiceA(manager, kService, kService, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                       SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, command.c_str(), nullptr,
                       nullptr, nullptr, nullptr, nullptr);
    CHECK(service != nullptr);
    return service;
}

int Skipped() {
    if (!ConformOlderFamily()) return 0;
    ConformSkip("the older family has no service manager");
    return 1;
}

} // namespace

int ConformServiceMain() {
    SERVICE_TABLE_ENTRYA table[] = {{(LPSTR)kService, ServiceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherA(table) ? 0 : 1;
}

CONFORM_CASE(AMissingServiceOrDatabaseIsNamedInTheError) {
    if (Skipped()) return;
    Manager manager;
    CHECK(manager.handle != nullptr);
    SetLastError(0);
    CHECK(OpenServiceA(manager.handle, "FwConformNoSuchService", SERVICE_QUERY_STATUS) == nullptr);
    CHECK_ERROR(ERROR_SERVICE_DOES_NOT_EXIST);
    CHECK(OpenServiceA(nullptr, kService, SERVICE_QUERY_STATUS) == nullptr);
    CHECK_ERROR(ERROR_INVALID_HANDLE);
    // Windows answers 1065 for the failed-services database and 123 for a
    // name it does not know at all.
    for (const char* database : {"ServicesFailed", "FwConformNoSuchDatabase"}) {
        CHECK(OpenSCManagerA(nullptr, database, SC_MANAGER_CONNECT) == nullptr);
        CHECK_ERROR(kErrorDatabaseDoesNotExist, ERROR_INVALID_NAME);
    }
}

CONFORM_CASE(StartAndStopPassThroughTheirPendingStates) {
    if (Skipped()) return;
    Manager manager;
    SC_HANDLE service = manager.handle ? Install(manager.handle) : nullptr;
    if (!service) return;
    SERVICE_STATUS status;
    memset(&status, 0, sizeof status);
    CHECK(QueryServiceStatus(service, &status));
    CHECK(status.dwCurrentState == SERVICE_STOPPED);
    CHECK(status.dwWin32ExitCode == kErrorNeverStarted);
    SetLastError(0);
    CHECK(!ControlService(service, SERVICE_CONTROL_STOP, &status));
    CHECK_ERROR(ERROR_SERVICE_NOT_ACTIVE);

    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, kGo);
    HANDLE accept = CreateEventA(nullptr, TRUE, FALSE, kAccept);
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, kDone);
    CHECK(go && accept && done);
    CHECK(StartServiceA(service, 0, nullptr));
    CHECK(StateOf(service) == SERVICE_START_PENDING);
    CHECK(!StartServiceA(service, 0, nullptr));
    CHECK_ERROR(ERROR_SERVICE_ALREADY_RUNNING);
    // Wine answers as for a running service that takes no stop.
    CHECK(!ControlService(service, SERVICE_CONTROL_STOP, &status));
    TODO_WINE(GetLastError() == ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    SetEvent(go);
    CHECK(Reaches(service, SERVICE_RUNNING));
    CHECK(!StartServiceA(service, 0, nullptr));
    CHECK_ERROR(ERROR_SERVICE_ALREADY_RUNNING);
    CHECK(!ControlService(service, SERVICE_CONTROL_STOP, &status));
    CHECK_ERROR(ERROR_INVALID_SERVICE_CONTROL);
    SetEvent(accept);
    for (DWORD waited = 0; waited < kServiceWait; waited += 10) {
        if (QueryServiceStatus(service, &status) && status.dwControlsAccepted) break;
        Sleep(10);
    }
    CHECK(status.dwControlsAccepted == SERVICE_ACCEPT_STOP);

    // The stop returns once the handler has answered: STOP_PENDING.
    memset(&status, 0, sizeof status);
    CHECK(ControlService(service, SERVICE_CONTROL_STOP, &status));
    CHECK(status.dwCurrentState == SERVICE_STOP_PENDING);
    CHECK(StateOf(service) == SERVICE_STOP_PENDING);
    CHECK(!ControlService(service, SERVICE_CONTROL_STOP, &status));
    CHECK_ERROR(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    SetEvent(done);
    CHECK(Reaches(service, SERVICE_STOPPED));
    CHECK(QueryServiceStatus(service, &status));
    CHECK(status.dwWin32ExitCode == NO_ERROR);
    CHECK(!ControlService(service, SERVICE_CONTROL_STOP, &status));
    CHECK_ERROR(ERROR_SERVICE_NOT_ACTIVE);

    // And it starts again (with every event set, straight through).
    CHECK(StartServiceA(service, 0, nullptr));
    for (DWORD waited = 0; waited < kServiceWait; waited += 10) {
        if (QueryServiceStatus(service, &status) && status.dwControlsAccepted) break;
        Sleep(10);
    }
    CHECK(status.dwCurrentState == SERVICE_RUNNING);
    CHECK(ControlService(service, SERVICE_CONTROL_STOP, &status));
    CHECK(Reaches(service, SERVICE_STOPPED));

    CHECK(DeleteService(service));
    CloseServiceHandle(service);
    CloseHandle(go);
    CloseHandle(accept);
    CloseHandle(done);
}

CONFORM_CASE(ADeletedServiceIsGoneOnceItsHandleIsClosed) {
    if (Skipped()) return;
    Manager manager;
    SC_HANDLE service = manager.handle ? Install(manager.handle) : nullptr;
    if (!service) return;
    // Service names ignore case.
    SC_HANDLE other = OpenServiceA(manager.handle, "FWCONFORMSERVICE", SERVICE_QUERY_STATUS);
    CHECK(other != nullptr);
    if (other) CloseServiceHandle(other);
    SetLastError(0);
    CHECK(CreateServiceA(manager.handle, "fwconformservice", "x", SERVICE_ALL_ACCESS,
                         SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                         "x.exe", nullptr, nullptr, nullptr, nullptr, nullptr) == nullptr);
    CHECK_ERROR(ERROR_SERVICE_EXISTS);
    CHECK(DeleteService(service));
    SetLastError(0);
    CHECK(!DeleteService(service));
    CHECK_ERROR(ERROR_SERVICE_MARKED_FOR_DELETE);
    CHECK(CloseServiceHandle(service));
    CHECK(OpenServiceA(manager.handle, kService, SERVICE_QUERY_STATUS) == nullptr);
    CHECK_ERROR(ERROR_SERVICE_DOES_NOT_EXIST);
    SC_HANDLE closed = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    CHECK(CloseServiceHandle(closed));
    CHECK(!CloseServiceHandle(closed));
    CHECK_ERROR(ERROR_INVALID_HANDLE);
}
