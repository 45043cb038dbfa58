// Stopping the product before its files change: first as a service, then
// as an application that holds the lock event.
#include "winsys/product.h"

#include "support/fileutil.h"
#include "support/log.h"
#include "support/progress.h"
#include "support/runstate.h"

#include <string.h>

ProductTimings ProductTiming = {60, 500, 5000, 1800};

int ProductStopOne(const char* serviceName, const char* lockName) {
    const char* product = ProductLongName();
    int wasRunning = ServiceIsRunning(serviceName, lockName);
    if (wasRunning) {
        if (FileExists(lockName)) {
            LogPrint("%s is running as a service:\n%s Stopping...\n", product, lockName);
        } else {
            LogPrint("%s is running as a service. Stopping...\n", product);
        }
        if (ServiceStop(serviceName, lockName, ProductTiming.stopTimeoutSeconds)) {
            LogPrint("%s has stopped.\n", product);
            return StopServiceStopped;
        }
        LogPrint("%s failed to stop.\n", product);
    } else {
        LogPrint("%s is not running as a service.\n", product);
    }
    LogWrite("Checking for process via lock `%s'\n", lockName);
    // A service that gave up only after its stop wait, or that went when its
    // lock event was signalled, was still stopped: it must be started again.
    if (!LockEventExists(lockName)) {
        return wasRunning && !ServiceIsRunning(serviceName, lockName) ? StopServiceStopped
                                                                      : StopNothingAsService;
    }
    LogPrint("%s is still running as an application. Stopping...\n", product);
    if (LockEventSignal(lockName, ProductTiming.stopTimeoutSeconds)) {
        LogPrint("%s has stopped.\n", product);
        return wasRunning && !ServiceIsRunning(serviceName, lockName) ? StopServiceStopped
                                                                      : StopNothingAsService;
    }
    LogPrint("%s failed to stop.\n", product);
    return StopFailed;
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
