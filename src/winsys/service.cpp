// The product's service: is it running, stop it, start it again. The NT
// family asks the service control manager; the older family has none, so
// there the lock event is the service and RunServices holds its command.
#include "winsys/product.h"

#include "platform/win32.h"

#include <string.h>

namespace {

void ReportNothing(const char*, ...) {}

// What the last ServiceStart of this thread found (the driver's restart and
// the console handler's may run at once).
thread_local int lastStart = ServiceStartStarted;
thread_local unsigned long lastStartError = 0;

const char kRunServicesKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\RunServices";

int OlderFamily(void) {
    return (GetVersion() & 0x80000000u) != 0;
}

const char* Text(const char* text) {
    return text ? text : "";
}

unsigned long LastError(void) {
    return (unsigned long)GetLastError();
}

// Sends the stop control and waits for the stopped state; 1 when it came.
int StopThroughManager(const char* serviceName, int timeoutSeconds) {
    SC_HANDLE manager = OpenSCManagerA(nullptr, "ServicesActive", SC_MANAGER_ALL_ACCESS);
    if (!manager) {
        ServiceMessageHook("ServiceStop: Failed to open SCM: %lu\n", LastError());
        return 0;
    }
    SC_HANDLE service = OpenServiceA(manager, serviceName, SERVICE_ALL_ACCESS);
    if (!service) {
        ServiceMessageHook("ServiceStop: Failed to open service %s: %lu\n", serviceName,
                           LastError());
        CloseServiceHandle(manager);
        return 0;
    }
    int result = 0;
    SERVICE_STATUS status;
    memset(&status, 0, sizeof status);
    // Refused once the console handler has taken over: nothing more stops.
    if (!ProductStopGateEnter(1)) {
        ServiceMessageHook("ServiceStop: Not sent: the run was interrupted.\n");
        CloseServiceHandle(service);
        CloseServiceHandle(manager);
        return 0;
    }
    BOOL sent = ControlService(service, SERVICE_CONTROL_STOP, &status);
    DWORD sendError = GetLastError();
    ProductStopGateLeave();
    SetLastError(sendError);
    if (sent) {
        DWORD state = status.dwCurrentState;
        int limit = timeoutSeconds * 1000 / 500;
        for (int poll = 0; poll < limit && state != SERVICE_STOPPED; ++poll) {
            Sleep(ProductTiming.pollMilliseconds);
            if (!QueryServiceStatus(service, &status)) {
                state = SERVICE_STOP_PENDING;
                break;
            }
            state = status.dwCurrentState;
        }
        result = state == SERVICE_STOPPED;
    } else if (GetLastError() == ERROR_SERVICE_NOT_ACTIVE) {
        ServiceMessageHook("ServiceStop: Service is already stopped.\n");
        result = 1;
    } else {
        ServiceMessageHook("ServiceStop: Failed to stop due to error %lu\n", LastError());
    }
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return result;
}

int StartFromRunServices(const char* serviceName) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRunServicesKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        ServiceMessageHook("Failed to open RunServices registry key.\n");
        return 0;
    }
    char commandLine[256];
    memset(commandLine, 0, sizeof commandLine);
    DWORD size = sizeof commandLine - 1; // the last byte stays a terminator
    if (RegQueryValueExA(key, serviceName, nullptr, nullptr, (LPBYTE)commandLine, &size) !=
        ERROR_SUCCESS) {
        ServiceMessageHook("Failed to query RunServices value `%s'. Is the service registered?\n",
                           serviceName);
        RegCloseKey(key);
        return 0;
    }
    char systemDirectory[256];
    if (GetSystemDirectoryA(systemDirectory, sizeof systemDirectory) == 0) systemDirectory[0] = 0;
    ServiceMessageHook("Windows system directory is: %s\n", systemDirectory);
    ServiceMessageHook("Got service path for %s: %s\n", serviceName, commandLine);
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    memset(&process, 0, sizeof process);
    int result = 0;
    if (CreateProcessA(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr,
                       systemDirectory[0] ? systemDirectory : nullptr, &startup, &process)) {
        ServiceMessageHook("Service started: PID %lu\n", (unsigned long)process.dwProcessId);
        // Not waited for: the service runs on after this program ends.
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        result = 1;
    } else {
        ServiceMessageHook("CreateProcess failed to start service. Error %#x\n",
                           (unsigned)GetLastError());
    }
    RegCloseKey(key);
    return result;
}

// The start-pending wait: 1 when a poll before the last one saw another state.
int AwaitStarted(SC_HANDLE service, SERVICE_STATUS* status) {
    for (int poll = 1; poll <= ProductTiming.startPolls; ++poll) {
        // A failed query leaves the state as it was: the wait stays bounded.
        QueryServiceStatus(service, status);
        if (poll < ProductTiming.startPolls && status->dwCurrentState != SERVICE_START_PENDING)
            return 1;
        Sleep(ProductTiming.pollMilliseconds);
    }
    ServiceMessageHook("ServiceStart: Timeout waiting for service start.\n");
    return 0;
}

// The manager and the service opened for a start; 0 (said) when either
// would not open.
int OpenForStart(const char* serviceName, SC_HANDLE* manager, SC_HANDLE* service) {
    *manager = OpenSCManagerA(nullptr, "ServicesActive", SC_MANAGER_ALL_ACCESS);
    if (!*manager) {
        ServiceMessageHook("ServiceStart: Failed to open SCM: %lu\n", LastError());
        return 0;
    }
    *service = OpenServiceA(*manager, serviceName, SERVICE_ALL_ACCESS);
    if (!*service) {
        ServiceMessageHook("ServiceStart: Failed to open service %s: %lu\n", serviceName,
                           LastError());
        CloseServiceHandle(*manager);
        return 0;
    }
    return 1;
}

int StartThroughManager(const char* serviceName) {
    SC_HANDLE manager = nullptr;
    SC_HANDLE service = nullptr;
    // An open that fails once is tried once more: given up, it would leave
    // the stopped product stopped until the next run.
    lastStart = ServiceStartRefused;
    if (!OpenForStart(serviceName, &manager, &service)) {
        Sleep(ProductTiming.startRetryMilliseconds);
        if (!OpenForStart(serviceName, &manager, &service)) {
            lastStartError = LastError();
            return 0;
        }
    }
    DWORD keptError = 0;
    if (!StartServiceA(service, 0, nullptr)) {
        Sleep(ProductTiming.startRetryMilliseconds);
        if (!StartServiceA(service, 0, nullptr)) keptError = GetLastError();
    }
    SERVICE_STATUS status;
    memset(&status, 0, sizeof status);
    int queried = QueryServiceStatus(service, &status);
    if (!queried) { // asked once more, as for ServiceIsRunning
        Sleep(ProductTiming.pollMilliseconds);
        queried = QueryServiceStatus(service, &status);
    }
    // The request was taken but whether it runs cannot be read: not
    // counted as started, and the caller says so.
    if (!queried && !keptError) {
        keptError = GetLastError();
        lastStart = ServiceStartUnconfirmed;
    }
    int result = 0;
    if (queried && status.dwCurrentState == SERVICE_START_PENDING) {
        result = AwaitStarted(service, &status);
    } else if (keptError == ERROR_SERVICE_ALREADY_RUNNING) {
        ServiceMessageHook("ServiceStart: Service is already running.\n");
        result = 1;
    } else if (!keptError && status.dwCurrentState != SERVICE_STOPPED) {
        result = 1; // the request was taken and the service is already up
    } else {
        if (!keptError)
            keptError =
                status.dwWin32ExitCode ? status.dwWin32ExitCode : (DWORD)ERROR_SERVICE_NOT_ACTIVE;
        ServiceMessageHook("ServiceStart: Failed to start due to error %lu\n",
                           (unsigned long)keptError);
    }
    if (result) lastStart = ServiceStartStarted;
    lastStartError = keptError;
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return result;
}

// The service's state through the manager, or 0 when it cannot be asked
// (the manager or the service does not open, the query fails). *absent
// (when given) is set when the manager says there is no such service, and
// *error to the failure's error.
DWORD QueryState(const char* serviceName, int* absent = nullptr, DWORD* error = nullptr) {
    if (absent) *absent = 0;
    SC_HANDLE manager = OpenSCManagerA(nullptr, "ServicesActive", GENERIC_READ);
    if (!manager) {
        if (error) *error = GetLastError();
        return 0;
    }
    DWORD state = 0;
    SC_HANDLE service = OpenServiceA(manager, Text(serviceName), GENERIC_READ);
    if (service) {
        SERVICE_STATUS status;
        if (QueryServiceStatus(service, &status))
            state = status.dwCurrentState;
        else if (error)
            *error = GetLastError();
        CloseServiceHandle(service);
    } else {
        DWORD failed = GetLastError();
        if (absent) *absent = failed == ERROR_SERVICE_DOES_NOT_EXIST;
        if (error) *error = failed;
    }
    CloseServiceHandle(manager);
    return state;
}

} // namespace

ServiceMessageFunction ServiceMessageHook = ReportNothing;

int ServiceIsRunning(const char* serviceName, const char* lockName) {
    if (OlderFamily()) return LockEventExists(lockName);
    DWORD state = QueryState(serviceName);
    // A question that failed once is asked once more: taken for "not
    // running", it would stop a running service as an application and
    // never start it again.
    if (!state) {
        Sleep(ProductTiming.pollMilliseconds);
        state = QueryState(serviceName);
    }
    return state && state != SERVICE_STOPPED && state != SERVICE_STOP_PENDING;
}

int ServiceStateRead(const char* serviceName, const char* lockName, unsigned long* error) {
    if (error) *error = 0;
    if (OlderFamily()) return LockEventExists(lockName) ? ServiceKnownRunning : ServiceKnownStopped;
    int absent = 0;
    DWORD failed = 0;
    DWORD state = QueryState(serviceName, &absent, &failed);
    if (!state && !absent) { // asked once more, as ServiceIsRunning does
        Sleep(ProductTiming.pollMilliseconds);
        state = QueryState(serviceName, &absent, &failed);
    }
    if (state)
        return state != SERVICE_STOPPED && state != SERVICE_STOP_PENDING ? ServiceKnownRunning
                                                                         : ServiceKnownStopped;
    if (absent) return ServiceKnownStopped;
    if (error) *error = (unsigned long)failed;
    return ServiceKnownUnknown;
}

int ServiceStop(const char* serviceName, const char* lockName, int timeoutSeconds) {
    serviceName = Text(serviceName);
    ServiceMessageHook("ServiceStop: Stopping %s, timeout=%d sec\n", serviceName, timeoutSeconds);
    int result = OlderFamily() ? LockEventSignal(lockName, timeoutSeconds)
                               : StopThroughManager(serviceName, timeoutSeconds);
    if (ServiceIsRunning(serviceName, lockName)) {
        result = 0;
        for (int check = 1; check <= 3 && !result; ++check) {
            Sleep(ProductTiming.pollMilliseconds);
            ServiceMessageHook("ServiceSTop: %d Checking if service %s has stopped: ", check,
                               serviceName);
            int running = ServiceIsRunning(serviceName, lockName);
            ServiceMessageHook("%s\n", running ? "False" : "True");
            if (!running) result = 1;
        }
    }
    ServiceMessageHook("ServiceStop: %s\n", result ? "SUCCESS" : "FAILED");
    return result;
}

int ServiceAwaitStopping(const char* serviceName, int timeoutSeconds) {
    if (OlderFamily()) return 1; // the lock event goes at once or not at all
    DWORD start = GetTickCount();
    while (QueryState(serviceName) == SERVICE_STOP_PENDING) {
        if (GetTickCount() - start >= (DWORD)timeoutSeconds * 1000) return 0;
        Sleep(ProductTiming.pollMilliseconds);
    }
    return 1;
}

int ServiceStart(const char*, const char* serviceName, const char*) {
    serviceName = Text(serviceName);
    if (!OlderFamily()) return StartThroughManager(serviceName);
    int started = StartFromRunServices(serviceName);
    lastStart = started ? ServiceStartStarted : ServiceStartRefused;
    lastStartError = started ? 0 : LastError();
    return started;
}

int ServiceLastStart(unsigned long* error) {
    if (error) *error = lastStartError;
    return lastStart;
}
