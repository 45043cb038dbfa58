// The stand-in product (fwmachine product) for tests of the product stop,
// the service control manager and the lock event: started as a child
// process, or registered as a service, on the test's simulated machine.
#pragma once

#include "platform/win32.h"

#include <string>

#ifndef FWMACHINE_PATH
#error "FWMACHINE_PATH names the fwmachine program"
#endif

// The Windows command line that runs the stand-in with `arguments`.
inline std::string StandInCommand(const std::string& arguments) {
    return std::string("\"") + FWMACHINE_PATH + "\" product " + arguments;
}

// Polls `condition` every 10 ms for at most `milliseconds`.
template <typename Condition> bool WaitFor(Condition condition, DWORD milliseconds = 10000) {
    DWORD start = GetTickCount();
    for (;;) {
        if (condition()) return true;
        if (GetTickCount() - start >= milliseconds) return false;
        Sleep(10);
    }
}

inline bool EventExists(const char* name) {
    HANDLE event = OpenEventA(EVENT_ALL_ACCESS, FALSE, name);
    if (!event) return false;
    CloseHandle(event);
    return true;
}

// A stand-in run as an application; ended (killed if need be) when the
// record goes out of scope.
struct StandInApp {
    HANDLE process = nullptr;

    // Starts it and waits until its lock event exists (when it has one).
    bool Start(const std::string& arguments, const char* lockName) {
        std::string command = StandInCommand(arguments);
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info = {};
        if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &info))
            return false;
        if (info.hThread) CloseHandle(info.hThread);
        process = info.hProcess;
        return !lockName || WaitFor([&] { return EventExists(lockName); });
    }
    bool Ended(DWORD milliseconds = 5000) {
        return WaitForSingleObject(process, milliseconds) == WAIT_OBJECT_0;
    }
    ~StandInApp() {
        if (!process) return;
        if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0) TerminateProcess(process, 9);
        WaitForSingleObject(process, 5000);
        CloseHandle(process);
    }
};

inline DWORD ServiceState(const char* name) {
    SC_HANDLE manager = OpenSCManagerA(nullptr, "ServicesActive", GENERIC_READ);
    SC_HANDLE service = manager ? OpenServiceA(manager, name, GENERIC_READ) : nullptr;
    SERVICE_STATUS status = {};
    DWORD state = service && QueryServiceStatus(service, &status) ? status.dwCurrentState : 0;
    if (service) CloseServiceHandle(service);
    if (manager) CloseServiceHandle(manager);
    return state;
}

inline bool RegisterService(const char* name, const std::string& commandLine) {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) return false;
    SC_HANDLE service = CreateServiceA(
        manager, name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
        SERVICE_ERROR_NORMAL, commandLine.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    if (service) CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return service != nullptr;
}

// Sends a stop and waits for the stopped state; used to clean up.
inline void StopServiceQuietly(const char* name) {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = manager ? OpenServiceA(manager, name, SERVICE_ALL_ACCESS) : nullptr;
    SERVICE_STATUS status;
    if (service && ControlService(service, SERVICE_CONTROL_STOP, &status))
        WaitFor([&] { return ServiceState(name) == SERVICE_STOPPED; }, 5000);
    if (service) CloseServiceHandle(service);
    if (manager) CloseServiceHandle(manager);
}

inline bool StartService(const char* name, DWORD* error = nullptr) {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = manager ? OpenServiceA(manager, name, SERVICE_ALL_ACCESS) : nullptr;
    BOOL started = service && StartServiceA(service, 0, nullptr);
    if (error) *error = started ? 0 : GetLastError();
    if (service) CloseServiceHandle(service);
    if (manager) CloseServiceHandle(manager);
    return started;
}
