// Stopping the product (service or lock event) and starting its service.
#pragma once

enum StopOutcome { StopFailed = 0, StopServiceStopped = 1, StopNothingAsService = 2 };

// Stops the configured product; a StopOutcome.
int ProductStop(void);
int ProductStopOne(const char* serviceName, const char* lockName);

// The stop gate between the main thread's stop requests and the console
// handler. A stop request (the stop control, a signal of the lock event)
// is sent only between ProductStopGateEnter, when it gave 1, and
// ProductStopGateLeave; `asService` says that it stops the service. Once
// ProductStopsRefuse has returned, no further request is sent, and
// ProductServiceStopAsked tells whether this run asked the service (or the
// lock event that may be the service's) to stop and has not started it
// again since.
int ProductStopGateEnter(int asService);
void ProductStopGateLeave(void);
void ProductStopsRefuse(void);
int ProductServiceStopAsked(void);

// Starts again the service this run stopped: "Restarting <LongName>
// service.", then ServiceStart. When it cannot be seen started, says so,
// and how to start it, on the console and in the log. With `filesWaiting`
// files left for the next restart of Windows, a started product runs on a
// mix of old and new files until then, which it says too. 1 when started.
int ProductRestart(int filesWaiting);
// How to start the product by hand, on the console and in the log.
void ProductSayHowToStart(void);

// Lock names: the configured text may hold "$NUM" (a run of digits) and
// "$_NUM" (an underscore and a run of digits).
void LockNameResolve(const char* configured, char* out); // out holds 256 characters
int LockNameMatches(const char* candidate, const char* pattern, const char* token);
#define LOCK_NAME_MAX 255

void* LockEventOpen(unsigned long access, int inheritable, const char* name);
int LockEventExists(const char* name);
int LockEventSignal(const char* name, int timeoutSeconds);

int ServiceIsRunning(const char* serviceName, const char* lockName);
// The service's state as far as it can be read: running (also start-
// pending), stopped (also stop-pending, or not registered), or unknown when
// the manager cannot tell (*error: why). A failed question is asked twice.
enum ServiceKnown { ServiceKnownStopped = 0, ServiceKnownRunning = 1, ServiceKnownUnknown = 2 };
int ServiceStateRead(const char* serviceName, const char* lockName, unsigned long* error);
int ServiceStop(const char* serviceName, const char* lockName, int timeoutSeconds);
int ServiceStart(const char* installDir, const char* serviceName, const char* lockName);
// What this thread's last ServiceStart found: started, refused, or asked to
// start while its state could not be read; *error the error that stands.
enum ServiceStartFound {
    ServiceStartRefused = 0,
    ServiceStartStarted = 1,
    ServiceStartUnconfirmed = 2
};
int ServiceLastStart(unsigned long* error);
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
