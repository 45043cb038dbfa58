// Stopping the product before its files change: first as a service, then
// as an application that holds the lock event.
#include "winsys/product.h"

#include "platform/win32.h"
#include "support/fileutil.h"
#include "support/log.h"
#include "support/progress.h"
#include "support/runstate.h"

#include <atomic>
#include <string.h>

// ProductStop resolves the configured lock name once and calls ProductStopOne on it until the lock
// event is gone or an attempt fails. Each attempt tries the service first and then signals
// whatever still holds the lock. The outcome tells the caller whether a service was stopped along
// the way and so has to be started again.
ProductTimings ProductTiming = {60, 500, 5000, 1800};

// ---- the stop gate ----
// Every stop request (the stop control, a signal of the lock event) is
// sent inside the gate, so that once the console handler has closed it no
// request goes out, and the handler knows whether one went out before.

namespace {

PlatformLock stopGate;
std::atomic<int> stopsRefused{0};
std::atomic<int> serviceStopAsked{0};
// Set by ProductStopOne while the lock event it signals may be the
// service's (the service runs, or its state cannot be read).
std::atomic<int> signalStopsService{0};

} // namespace

int ProductStopGateEnter(int asService) {
    PlatformLockEnter(&stopGate);
    if (stopsRefused.load()) {
        PlatformLockLeave(&stopGate);
        return 0;
    }
    if (asService || signalStopsService.load()) serviceStopAsked = 1;
    return 1;
}

void ProductStopGateLeave(void) {
    PlatformLockLeave(&stopGate);
}

void ProductStopsRefuse(void) {
    PlatformLockHold hold(stopGate);
    stopsRefused = 1;
}

int ProductServiceStopAsked(void) {
    return serviceStopAsked.load();
}

// ---- starting again ----

void ProductSayHowToStart(void) {
    const char* service = RunSettings.ServiceName ? RunSettings.ServiceName : "";
    if (GetVersion() & 0x80000000u)
        LogPrint("To start %s, restart Windows (its service is listed under RunServices).\n",
                 ProductLongName());
    else
        LogPrint("To start %s, run `net start \"%s\"' or start the service `%s' from the "
                 "Services console.\n",
                 ProductLongName(), service, service);
}

int ProductRestart(int filesWaiting) {
    const char* product = ProductLongName();
    LogPrint("Restarting %s service.\n", product);
    int started =
        ServiceStart(RunSettings.InstallDir, RunSettings.ServiceName, RunSettings.LockName);
    unsigned long error = 0;
    int found = ServiceLastStart(&error);
    if (started) {
        serviceStopAsked = 0; // nothing is left for a later restart
        if (filesWaiting > 0)
            LogPrint("%s runs with those file(s) not yet replaced or deleted until Windows "
                     "restarts: restart Windows soon, or stop %s until then.\n",
                     product, product);
        return 1;
    }
    if (found == ServiceStartUnconfirmed)
        LogPrint("%s service was asked to start, but its state cannot be read (error %lu): it "
                 "may still be stopped.\n",
                 product, error);
    else
        LogPrint("%s service could not be started (error %lu): it is stopped.\n", product, error);
    ProductSayHowToStart();
    return 0;
}

int ProductStopOne(const char* serviceName, const char* lockName) {
    const char* product = ProductLongName();
    unsigned long why = 0;
    int known = ServiceStateRead(serviceName, lockName, &why);
    int wasRunning = known == ServiceKnownRunning;
    // A service whose state cannot be read may be what holds the lock
    // event: stopped through it, it is started again like a stopped service.
    int maybeService = known == ServiceKnownUnknown;
    signalStopsService = wasRunning || maybeService;
    int outcome = StopNothingAsService;
    if (maybeService)
        LogPrint("%s may be running as a service: its state cannot be read (error %lu).\n", product,
                 why);
    if (wasRunning) {
        if (FileExists(lockName)) {
            LogPrint("%s is running as a service:\n%s Stopping...\n", product, lockName);
        } else {
            LogPrint("%s is running as a service. Stopping...\n", product);
        }
        if (ServiceStop(serviceName, lockName, ProductTiming.stopTimeoutSeconds)) {
            LogPrint("%s has stopped.\n", product);
            signalStopsService = 0;
            return StopServiceStopped;
        }
        LogPrint("%s failed to stop.\n", product);
    } else if (!maybeService) {
        LogPrint("%s is not running as a service.\n", product);
    }
    LogWrite("Checking for process via lock `%s'\n", lockName);
    // A service that gave up only after its stop wait, or that went when its
    // lock event was signalled, was still stopped: it must be started again.
    if (!LockEventExists(lockName)) {
        outcome = wasRunning && !ServiceIsRunning(serviceName, lockName) ? StopServiceStopped
                                                                         : StopNothingAsService;
    } else {
        LogPrint("%s is still running as an application. Stopping...\n", product);
        if (LockEventSignal(lockName, ProductTiming.stopTimeoutSeconds)) {
            LogPrint("%s has stopped.\n", product);
            outcome = (wasRunning || maybeService) && !ServiceIsRunning(serviceName, lockName)
                          ? StopServiceStopped
                          : StopNothingAsService;
        } else {
            LogPrint("%s failed to stop.\n", product);
            outcome = StopFailed;
        }
    }
    signalStopsService = 0;
    return outcome;
}

int ProductStop(void) {
    const char* configured = RunSettings.LockName;
    if (configured && strlen(configured) > LOCK_NAME_MAX) {
        LogPrint("The lock name of %s is longer than %d characters; the product cannot be "
                 "stopped.\n",
                 ProductLongName(), LOCK_NAME_MAX);
        return StopFailed;
    }
    char lockName[LOCK_NAME_MAX + 1];
    LockNameResolve(configured, lockName);
    int result = StopNothingAsService;
    while (lockName[0]) {
        ProgressWaitBegin(ProductLongName(), ProductTiming.stopTimeoutSeconds);
        int outcome = ProductStopOne(RunSettings.ServiceName, lockName);
        ProgressWaitEnd();
        if (outcome == StopFailed) return StopFailed;
        if (outcome == StopServiceStopped) result = StopServiceStopped;
        if (!LockEventExists(lockName)) break;
    }
    return result;
}
