// fwmachine service: registers, starts, stops, queries and deletes a
// service. On the older Windows family there is no service control manager:
// a service is the command line of its value under RunServices.
#include "commands.h"
#include "win32text.h"

#include "platform/win32.h"

#include <stdio.h>
#include <string.h>

namespace {

// Carries out one service verb per call, through one of two back ends chosen by Windows family:
// the service control manager, or a command line stored under RunServices. CommandService matches
// the verb and argument count and hands over to the function for that verb, which asks OlderFamily
// first. On the manager path, Start, Stop, Status and Delete get both handles from OpenNamed and
// close them themselves. Start and Stop then poll through WaitWhile, so their result reflects the
// state reached and not just the request being accepted.
const char kRunServicesKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\RunServices";
const DWORD kWaitMilliseconds = 30000;
// Added to the waited total after each sleep, so the 30000 ms limit allows 1500 sleeps of 20 ms
// between status queries.
const DWORD kPollMilliseconds = 20;

int OlderFamily() {
    // GetVersion sets the top bit on the Windows 95 family and leaves it clear on the NT family.
    return (GetVersion() & 0x80000000u) != 0;
}

unsigned long LastError() {
    // The cast gives the type that %lu and Win32ErrorText take.
    return (unsigned long)GetLastError();
}

const char* StateName(DWORD state) {
    switch (state) {
    case SERVICE_STOPPED:
        return "stopped";
    case SERVICE_START_PENDING:
        return "start-pending";
    case SERVICE_RUNNING:
        return "running";
    case SERVICE_STOP_PENDING:
        return "stop-pending";
    // Also covers the paused states and the 0 that WaitWhile returns when the status cannot be
    // read.
    default:
        return "unknown";
    }
}

// Opens the manager and the service; on failure reports and returns null.
SC_HANDLE OpenNamed(const char* verb, const char* name, SC_HANDLE* manager) {
    *manager = OpenSCManagerA(nullptr, "ServicesActive", SC_MANAGER_ALL_ACCESS);
    if (!*manager) {
        Fail("service %s %s: cannot open the service control manager: error %lu (%s)", verb, name,
             LastError(), Win32ErrorText(LastError()));
        return nullptr;
    }
    SC_HANDLE service = OpenServiceA(*manager, name, SERVICE_ALL_ACCESS);
    if (!service) {
        // The error is read before the manager handle is closed, because closing may overwrite it.
        // With both handles gone, a caller that gets null has nothing to close.
        Fail("service %s %s: cannot open the service: error %lu (%s)", verb, name, LastError(),
             Win32ErrorText(LastError()));
        CloseServiceHandle(*manager);
    }
    return service;
}

// Waits while the service is in `passing` (or, with `until`, until it is
// in that state); its final state, or 0 when the status cannot be read.
DWORD WaitWhile(SC_HANDLE service, DWORD passing, int until = 0) {
    SERVICE_STATUS status;
    DWORD waited = 0;
    for (;;) {
        if (!QueryServiceStatus(service, &status)) return 0;
        // With `until` set, `passing` is the state to reach; without it, the state to leave. Start
        // leaves start-pending, so a service that dies while starting ends the wait at once as
        // stopped. Stop waits for stopped itself, since a service may still read as running just
        // after it accepts the control.
        int done = until ? status.dwCurrentState == passing : status.dwCurrentState != passing;
        // A timeout returns the current state like a normal finish, so the caller must compare it
        // with the state it wanted.
        if (done || waited >= kWaitMilliseconds) return status.dwCurrentState;
        Sleep(kPollMilliseconds);
        waited += kPollMilliseconds;
    }
}

int CreateRunService(const char* name, const char* command) {
    HKEY key;
    // Creates the key when it is absent and opens it otherwise, so the first registration works on
    // a machine without RunServices. Start and delete only open it.
    LSTATUS status =
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, kRunServicesKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS)
        return Fail("service create %s: cannot open RunServices: error %ld (%s)", name,
                    (long)status, Win32ErrorText((long)status));
    // The size counts the terminating zero, as REG_SZ data should: "a.exe" is written as 6 bytes.
    // An existing value of the same name is replaced, while CreateServiceA on the other path fails
    // for a name already in use.
    status = RegSetValueExA(key, name, 0, REG_SZ, (const BYTE*)command, (DWORD)strlen(command) + 1);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS)
        return Fail("service create %s: cannot write RunServices: error %ld (%s)", name,
                    (long)status, Win32ErrorText((long)status));
    return 0;
}

int StartRunService(const char* name) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRunServicesKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return Fail("service start %s: no RunServices key", name);
    char command[1024];
    memset(command, 0, sizeof command);
    // One byte less than the buffer, which was zeroed above: at most 1023 bytes are read, so the
    // command stays terminated even if the stored value has no zero of its own.
    DWORD size = sizeof command - 1;
    LSTATUS status = RegQueryValueExA(key, name, nullptr, nullptr, (LPBYTE)command, &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return Fail("service start %s: not registered", name);
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    // With no application name given, the program is taken from the start of the command line, so
    // a path with spaces needs its own quotes in the registered value.
    if (!CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return Fail("service start %s: cannot run '%s': error %lu (%s)", name, command, LastError(),
                    Win32ErrorText(LastError()));
    // Closing the handles does not end the process. Start returns here without waiting, so success
    // means only that the process was created.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
}

int DeleteRunService(const char* name) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRunServicesKey, 0, KEY_ALL_ACCESS, &key) !=
        ERROR_SUCCESS)
        return Fail("service delete %s: not registered", name);
    // Removes only the registration; a process already started from it keeps running.
    LSTATUS status = RegDeleteValueA(key, name);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return Fail("service delete %s: not registered", name);
    return 0;
}

int Create(const char* name, const char* command) {
    if (OlderFamily()) return CreateRunService(name, command);
    SC_HANDLE manager = OpenSCManagerA(nullptr, "ServicesActive", SC_MANAGER_ALL_ACCESS);
    if (!manager)
        return Fail("service create %s: cannot open the service control manager: error %lu (%s)",
                    name, LastError(), Win32ErrorText(LastError()));
    // The name doubles as the display name, and the service starts only on demand. The null
    // account runs it as LocalSystem.
    SC_HANDLE service = CreateServiceA(
        manager, name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
        SERVICE_ERROR_NORMAL, command, nullptr, nullptr, nullptr, nullptr, nullptr);
    // Saved before the manager is closed, since that call may change the last error. The value is
    // used only when `service` is null.
    unsigned long error = LastError();
    CloseServiceHandle(manager);
    if (!service)
        return Fail("service create %s: error %lu (%s)", name, error, Win32ErrorText(error));
    CloseServiceHandle(service);
    return 0;
}

int Start(const char* name) {
    if (OlderFamily()) return StartRunService(name);
    SC_HANDLE manager;
    SC_HANDLE service = OpenNamed("start", name, &manager);
    // OpenNamed has already reported the failure and closed the manager, so only the exit code is
    // left to give.
    if (!service) return 1;
    int result = 0;
    if (!StartServiceA(service, 0, nullptr)) {
        result = Fail("service start %s: error %lu (%s)", name, LastError(),
                      Win32ErrorText(LastError()));
    } else {
        DWORD state = WaitWhile(service, SERVICE_START_PENDING);
        // A service still start-pending after the timeout counts as a failure too, and the message
        // names that state.
        if (state != SERVICE_RUNNING)
            result = Fail("service start %s: the service is %s", name, StateName(state));
    }
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return result;
}

int Stop(const char* name) {
    if (OlderFamily())
        return Fail("service stop %s: the older family has no service control manager", name);
    SC_HANDLE manager;
    SC_HANDLE service = OpenNamed("stop", name, &manager);
    if (!service) return 1;
    int result = 0;
    SERVICE_STATUS status;
    // Success means only that the control was delivered; the wait below finds out whether the
    // service really stopped.
    if (!ControlService(service, SERVICE_CONTROL_STOP, &status)) {
        result =
            Fail("service stop %s: error %lu (%s)", name, LastError(), Win32ErrorText(LastError()));
    } else {
        DWORD state = WaitWhile(service, SERVICE_STOPPED, 1);
        if (state != SERVICE_STOPPED)
            result = Fail("service stop %s: the service is %s", name, StateName(state));
    }
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return result;
}

int Status(const char* name) {
    if (OlderFamily())
        return Fail("service status %s: the older family has no service control manager", name);
    SC_HANDLE manager;
    SC_HANDLE service = OpenNamed("status", name, &manager);
    if (!service) return 1;
    SERVICE_STATUS status;
    int result = 0;
    if (QueryServiceStatus(service, &status)) {
        printf("%s\n", StateName(status.dwCurrentState));
    } else {
        result = Fail("service status %s: error %lu (%s)", name, LastError(),
                      Win32ErrorText(LastError()));
    }
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return result;
}

int Delete(const char* name) {
    if (OlderFamily()) return DeleteRunService(name);
    SC_HANDLE manager;
    SC_HANDLE service = OpenNamed("delete", name, &manager);
    if (!service) return 1;
    // DeleteService only marks the service: it disappears once it has stopped and every open
    // handle to it is closed, including the one closed below.
    int result = DeleteService(service) ? 0
                                        : Fail("service delete %s: error %lu (%s)", name,
                                               LastError(), Win32ErrorText(LastError()));
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return result;
}

} // namespace

int CommandService(int argc, char** argv) {
    // argv[0] is the verb, not the program. The command must arrive as a single argument, so one
    // with spaces has to be quoted by the caller's shell; otherwise the count is not 3 and the
    // usage message appears.
    if (argc == 3 && strcmp(argv[0], "create") == 0) return Create(argv[1], argv[2]);
    if (argc == 2) {
        if (strcmp(argv[0], "start") == 0) return Start(argv[1]);
        if (strcmp(argv[0], "stop") == 0) return Stop(argv[1]);
        if (strcmp(argv[0], "status") == 0) return Status(argv[1]);
        if (strcmp(argv[0], "delete") == 0) return Delete(argv[1]);
    }
    return Fail("service: usage: service create NAME COMMAND | start|stop|status|delete NAME");
}
