// fwmachine product: a stand-in for the installed product. Started by the
// service control manager it runs as the named service; otherwise it is an
// application. Either way it holds its lock event and the given files, and
// quits when the event is set or the service is stopped.
#include "commands.h"
#include "win32text.h"

#include "platform/win32.h"

#include <atomic>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

const int kMaxHeld = 32;
const DWORD kPollMilliseconds = 20;

struct ProductOptions {
    const char* service;
    const char* lock;
    const char* holdPaths[kMaxHeld];
    DWORD holdShares[kMaxHeld];
    int holdCount;
    DWORD stopDelay;
    int ignoreStop;
};

ProductOptions options;
HANDLE lockEvent;
HANDLE heldFiles[kMaxHeld];
SERVICE_STATUS_HANDLE statusHandle;
// Set by the control handler's thread, read by the service's.
std::atomic<LONG> stopRequested{0};
DWORD checkPoint;
// The handler's report and the service's own are taken one at a time, and
// none follows the stopped report: a stop-pending that came after it would
// leave the service stop-pending for ever, its dispatcher waiting on.
CRITICAL_SECTION reportLock;
int reportedStopped;

// FILE:SHARE, split at the last colon so that C:\x.dll:r works.
int AddHold(char* argument) {
    char* colon = strrchr(argument, ':');
    if (!colon || colon == argument || options.holdCount == kMaxHeld) return 0;
    *colon = '\0';
    if (!ParseShare(colon + 1, &options.holdShares[options.holdCount])) return 0;
    options.holdPaths[options.holdCount++] = argument;
    return 1;
}

int ParseOptions(int argc, char** argv) {
    for (int i = 0; i < argc; ++i) {
        const char* option = argv[i];
        int hasValue = i + 1 < argc;
        if (strcmp(option, "--ignore-stop") == 0) {
            options.ignoreStop = 1;
        } else if (strcmp(option, "--service") == 0 && hasValue) {
            options.service = argv[++i];
        } else if (strcmp(option, "--lock") == 0 && hasValue) {
            options.lock = argv[++i];
        } else if (strcmp(option, "--hold") == 0 && hasValue) {
            if (!AddHold(argv[++i]))
                return Fail("product: bad --hold '%s' (FILE:SHARE, SHARE r, w, d or none)",
                            argv[i]);
        } else if (strcmp(option, "--stop-delay") == 0 && hasValue) {
            char* end;
            long delay = strtol(argv[++i], &end, 10);
            if (*end || delay < 0) return Fail("product: bad --stop-delay '%s'", argv[i]);
            options.stopDelay = (DWORD)delay;
        } else {
            return Fail("product: unknown or incomplete option '%s'", option);
        }
    }
    return 0;
}

// Creates the lock event and opens the held files; 0 with a message on failure.
int Acquire() {
    if (options.lock) {
        lockEvent = CreateEventA(nullptr, FALSE, FALSE, options.lock);
        if (!lockEvent) {
            Fail("product: cannot create event '%s': error %lu (%s)", options.lock,
                 (unsigned long)GetLastError(), Win32ErrorText((unsigned long)GetLastError()));
            return 0;
        }
    }
    for (int i = 0; i < options.holdCount; ++i) {
        heldFiles[i] = CreateFileA(options.holdPaths[i], GENERIC_READ, options.holdShares[i],
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (heldFiles[i] == INVALID_HANDLE_VALUE) {
            Fail("product: cannot open '%s': error %lu (%s)", options.holdPaths[i],
                 (unsigned long)GetLastError(), Win32ErrorText((unsigned long)GetLastError()));
            return 0;
        }
    }
    return 1;
}

// The files go first: once the event is gone, the product counts as stopped.
void Release() {
    for (int i = 0; i < options.holdCount; ++i) {
        if (heldFiles[i] && heldFiles[i] != INVALID_HANDLE_VALUE) CloseHandle(heldFiles[i]);
        heldFiles[i] = nullptr;
    }
    if (lockEvent) CloseHandle(lockEvent);
    lockEvent = nullptr;
}

// Runs until the event is set or the service is told to stop (never, with
// --ignore-stop), then waits the stop delay.
void RunUntilStopped() {
    for (;;) {
        int signalled = lockEvent
                            ? WaitForSingleObject(lockEvent, kPollMilliseconds) == WAIT_OBJECT_0
                            : (Sleep(kPollMilliseconds), 0);
        if (options.ignoreStop) continue;
        if (signalled || stopRequested) break;
    }
}

void Report(DWORD state, DWORD exitCode = NO_ERROR) {
    EnterCriticalSection(&reportLock);
    if (reportedStopped) {
        LeaveCriticalSection(&reportLock);
        return;
    }
    reportedStopped = state == SERVICE_STOPPED;
    SERVICE_STATUS status;
    memset(&status, 0, sizeof status);
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    status.dwWin32ExitCode = exitCode;
    int pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
    status.dwCheckPoint = pending ? ++checkPoint : 0;
    status.dwWaitHint = pending ? options.stopDelay + 3000 : 0;
    SetServiceStatus(statusHandle, &status);
    LeaveCriticalSection(&reportLock);
}

void WINAPI Handler(DWORD control) {
    if (control != SERVICE_CONTROL_STOP || options.ignoreStop) return;
    // Reported before the service is let go, so that its stopped report
    // comes after this one.
    Report(SERVICE_STOP_PENDING);
    stopRequested = 1;
}

void WINAPI ServiceMain(DWORD, LPSTR*) {
    statusHandle = RegisterServiceCtrlHandlerA(options.service, Handler);
    if (!statusHandle) return;
    Report(SERVICE_START_PENDING);
    if (!Acquire()) {
        Release();
        Report(SERVICE_STOPPED, ERROR_SERVICE_NO_THREAD);
        return;
    }
    Report(SERVICE_RUNNING);
    RunUntilStopped();
    if (!stopRequested) Report(SERVICE_STOP_PENDING);
    Sleep(options.stopDelay);
    Release();
    Report(SERVICE_STOPPED);
}

int RunAsApplication() {
    if (!Acquire()) {
        Release();
        return 1;
    }
    printf("running\n");
    fflush(stdout);
    RunUntilStopped();
    Sleep(options.stopDelay);
    Release();
    return 0;
}

} // namespace

int CommandProduct(int argc, char** argv) {
    if (ParseOptions(argc, argv) != 0) return 1;
    // The older family has no service control manager: a "service" there is
    // an application started from RunServices. (Asking for the dispatcher
    // anyway blocks for ever under Wine.)
    bool olderFamily = (GetVersion() & 0x80000000u) != 0;
    if (options.service && !olderFamily) {
        InitializeCriticalSection(&reportLock);
        SERVICE_TABLE_ENTRYA table[] = {{(LPSTR)options.service, ServiceMain}, {nullptr, nullptr}};
        if (StartServiceCtrlDispatcherA(table)) return 0;
        if (GetLastError() != ERROR_FAILED_SERVICE_CONTROLLER_CONNECT)
            return Fail("product: the service dispatcher failed: error %lu (%s)",
                        (unsigned long)GetLastError(),
                        Win32ErrorText((unsigned long)GetLastError()));
    }
    return RunAsApplication();
}
