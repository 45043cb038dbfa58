// Stopping the product (service or lock event) and starting its service.
#pragma once

enum StopOutcome { StopFailed = 0, StopServiceStopped = 1, StopNothingAsService = 2 };

// Stops the configured product; a StopOutcome.
int ProductStop(void);
int ProductStopOne(const char* serviceName, const char* lockName);

// Lock names: the configured text may hold "$NUM" (a run of digits) and
// "$_NUM" (an underscore and a run of digits).
void LockNameResolve(const char* configured, char* out); // out holds 256 characters
int LockNameMatches(const char* candidate, const char* pattern, const char* token);
#define LOCK_NAME_MAX 255

void* LockEventOpen(unsigned long access, int inheritable, const char* name);
int LockEventExists(const char* name);
int LockEventSignal(const char* name, int timeoutSeconds);

int ServiceIsRunning(const char* serviceName, const char* lockName);
int ServiceStop(const char* serviceName, const char* lockName, int timeoutSeconds);
int ServiceStart(const char* installDir, const char* serviceName, const char* lockName);
// Waits, up to `timeoutSeconds`, while the service is stopping: a stop a
// dead run asked for ends on its own time. 1 when it is not stopping (now).
int ServiceAwaitStopping(const char* serviceName, int timeoutSeconds);

typedef void (*ServiceMessageFunction)(const char* format, ...);
extern ServiceMessageFunction ServiceMessageHook;

// The waits of stopping and starting, process-wide so tests can shorten
// them. A stop wait still makes timeout x 1000 / 500 polls; only the sleep
// between polls is `pollMilliseconds`.
struct ProductTimings {
    int stopTimeoutSeconds;          // 60: what ProductStopOne gives the stop routines
    unsigned pollMilliseconds;       // 500: between polls, signals and re-checks
    unsigned startRetryMilliseconds; // 5000: before the second start request
    int startPolls;                  // 1800: the start-pending wait
};
extern ProductTimings ProductTiming;
