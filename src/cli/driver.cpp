#include "cli/driver.h"

#include "cli/interrupt.h"
#include "cli/listing.h"
#include "cli/manifest.h"
#include "cli/options.h"
#include "cli/scratch.h"
#include "cli/settings.h"
#include "hive/hivefile.h"
#include "platform/win32.h"
#include "removal/patch.h"
#include "support/log.h"
#include "support/runstate.h"
#include "winsys/product.h"
#include "winsys/uninstall.h"

#include <stdio.h>

enum DriverExit {
    DriverExitNormal = 0,
    DriverExitUsage = 1,
    DriverExitNoManifest = 2,
    DriverExitNoInstallDir = 3,
    DriverExitNoBackupDir = 4,
};

// Every run starts from nothing, also when tests drive several in one process.
static void DriverReset(void) {
    OptionsReset();
    ManifestPathRelease();
    RunSettings = ProductSettings{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
}

static int DriverLoadManifest(Hive* hive) {
    if (Options.manifest) {
        if (!ManifestLoadWhole(hive, Options.manifest)) {
            printf("Failed to load manifest file `%s'.\n", Options.manifest);
            return 0;
        }
        ManifestPath = Options.manifest;
    }
    // With -m given, the -p lookup is not run: one run uses one manifest.
    ManifestDiscover(hive, Options.product);
    if (!ManifestPath) {
        printf("Failed to detect manifest location. Please specify with the -m option.\n");
        return 0;
    }
    return 1;
}

// After a failed removal the hive still holds that removal's changes. The
// manifest file does not, so it is read again into a fresh hive before any
// later removal can save. 0 when it can no longer be read whole.
static int DriverReloadManifest(Hive* hive) {
    Hive fresh = nullptr;
    HiveInit(&fresh);
    if (!ManifestLoadWhole(&fresh, ManifestPath) ||
        !HiveGetString(fresh, nullptr, "/Product/InstallDir") ||
        !HiveGetString(fresh, nullptr, "/Product/BackupDir")) {
        HiveFree(fresh);
        printf("Failed to load manifest file `%s'.\n", ManifestPath);
        return 0;
    }
    HiveFree(*hive);
    *hive = fresh;
    ProductSettingsRead(*hive);
    return 1;
}

static void DriverRestartService(void) {
    PatchTransactionLock();
    FILE* log = RuntimeFopen(RunSettings.InstallLog, "a");
    LogSetFile(log);
    PatchTransactionUnlock();
    LogPrint("Restarting %s service.\n", ProductLongName());
    ServiceStart(RunSettings.InstallDir, RunSettings.ServiceName, RunSettings.LockName);
    if (!log) return;
    PatchTransactionLock();
    LogSetFile(nullptr);
    fclose(log);
    PatchTransactionUnlock();
}

static void DriverRegisterInterruptHandler(void) {
    static int registered = 0;
    if (registered) return;
    registered = SetConsoleCtrlHandler(ConsoleInterruptHandler, TRUE) != 0;
}

// -r, then -R; the service a removal stopped is started again at the end,
// also after a failed removal.
static void DriverRemovalStep(Hive* hive) {
    int stopReport = StopNothingAsService;
    if (Options.remove || Options.removeMatching) {
        ScratchDirCreate(".fwrt");
        DriverRegisterInterruptHandler();
        int goOn = 1;
        if (Options.remove) {
            int outcome = StopNothingAsService;
            if (!PatchRemove(*hive, Options.remove, &outcome, ManifestPath))
                goOn = DriverReloadManifest(hive);
            if (outcome == StopServiceStopped) stopReport = StopServiceStopped;
        }
        if (Options.removeMatching && goOn &&
            !PatchRemoveMatching(&stopReport, *hive, Options.removeMatching, ManifestPath))
            DriverReloadManifest(hive);
    }
    PatchTransactionLock();
    ScratchDirDelete();
    PatchTransactionUnlock();
    if (stopReport == StopServiceStopped) DriverRestartService();
}

// Everything after the manifest is loaded; the result is the exit code.
static int DriverRunLoaded(Hive* hive) {
    ProductSettingsRead(*hive);
    if (Options.uninstallSet) return UninstallOverrideSet(Options.uninstallSet);
    if (Options.uninstallRemove) return UninstallOverrideRemove(Options.uninstallRemove);
    if (!RunSettings.InstallDir) {
        printf("Manifest `%s' is missing an InstallDir directive.\n", ManifestPath);
        return DriverExitNoInstallDir;
    }
    if (!RunSettings.BackupDir) {
        printf("Manifest `%s' is missing a BackupDir directive.\n", ManifestPath);
        return DriverExitNoBackupDir;
    }
    if (Options.list)
        PatchList(*hive, Options.list);
    else if (!Options.remove)
        PatchList(*hive, nullptr);
    DriverRemovalStep(hive);
    return DriverExitNormal;
}

int DriverRun(int argc, char** argv) {
    DriverReset();
    if (!OptionsParse(argc, argv)) return DriverExitUsage;
    Hive hive = nullptr;
    HiveInit(&hive);
    int code = DriverLoadManifest(&hive) ? DriverRunLoaded(&hive) : DriverExitNoManifest;
    fflush(stdout);
    RunSettings = ProductSettings{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    ManifestPathRelease();
    HiveFree(hive);
    return code;
}
