#include "cli/driver.h"

#include "cli/interrupt.h"
#include "cli/listing.h"
#include "cli/manifest.h"
#include "cli/options.h"
#include "cli/rebootnotice.h"
#include "cli/scratch.h"
#include "cli/settings.h"
#include "hive/hivefile.h"
#include "platform/win32.h"
#include "removal/marker.h"
#include "removal/patch.h"
#include "removal/recovery.h"
#include "support/log.h"
#include "support/runstate.h"
#include "winsys/product.h"
#include "winsys/uninstall.h"

#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <string>

enum DriverExit {
    DriverExitNormal = 0,
    DriverExitUsage = 1,
    DriverExitNoManifest = 2,
    DriverExitNoInstallDir = 3,
    DriverExitNoBackupDir = 4,
    DriverExitOutOfMemory = 5,
};

// A heap that refuses the standard library (whose containers would throw,
// and nothing here catches) ends the run where it stands, as a crash would:
// every change so far is in the change journal, which the next run finishes
// or undoes. No destructor runs under another thread's feet.
static void DriverOutOfMemory(void) {
    static const char text[] =
        "Out of memory: the run stops here; the next run finishes any removal it left.\n";
    fwrite(text, 1, sizeof text - 1, stdout);
    fflush(stdout);
    _Exit(DriverExitOutOfMemory);
}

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

// The manifest read again into a fresh hive: after a failed removal the
// hive still holds that removal's changes, which the file does not, and a
// recovery may have put the file back. 0 when it can no longer be read
// whole (or, with `requireDirs`, lacks the directories a removal needs).
static int DriverReloadManifest(Hive* hive, int requireDirs = 1) {
    Hive fresh = nullptr;
    HiveInit(&fresh);
    if (!ManifestLoadWhole(&fresh, ManifestPath) ||
        (requireDirs && (!HiveGetString(fresh, nullptr, "/Product/InstallDir") ||
                         !HiveGetString(fresh, nullptr, "/Product/BackupDir")))) {
        HiveFree(fresh);
        printf("Failed to load manifest file `%s'.\n", ManifestPath);
        return 0;
    }
    HiveFree(*hive);
    *hive = fresh;
    ProductSettingsRead(*hive);
    return 1;
}

// The run's hive and whether the recovery has read it again.
struct DriverRecoveryReload {
    Hive* hive;
    int tried;
    int loaded;
};

static int DriverReloadAfterJournal(void* context) {
    DriverRecoveryReload* reload = (DriverRecoveryReload*)context;
    reload->tried = 1;
    reload->loaded = DriverReloadManifest(reload->hive, 0);
    return reload->loaded;
}

// Finishes a removal that died before this run does anything else. The
// result is that of RecoveryRun; the manifest is read again once the
// journal is finished (before the service is started) or, when only the
// tidying was left, after the recovery; 0 is returned when that fails.
static int DriverRecover(Hive* hive, int* outcome) {
    DriverRecoveryReload reload{hive, 0, 0};
    *outcome = RecoveryRun(ManifestPath, DriverReloadAfterJournal, &reload);
    if (*outcome != RecoveryFinished) return 1;
    return reload.tried ? reload.loaded : DriverReloadManifest(hive, 0);
}

// The line the run ends with, console and log: files left for the reboot,
// then the service restarted when a removal stopped it.
// 0 when the service could not be started again: the lock then stays, so
// that the next run tries once more.
static int DriverFinishStep(int stopReport) {
    FILE* log = PatchLogOpen();
    RebootNoticePrint();
    int started = 1;
    if (stopReport == StopServiceStopped) {
        LogPrint("Restarting %s service.\n", ProductLongName());
        started =
            ServiceStart(RunSettings.InstallDir, RunSettings.ServiceName, RunSettings.LockName);
        if (!started)
            LogPrint("Cannot start %s service; the next run of fixwright will try again.\n",
                     ProductLongName());
    }
    PatchLogClose(log);
    return started;
}

// A line of the removal step before any removal began, console and log.
static void DriverRefuse(const char* format, const char* text) {
    FILE* log = PatchLogOpen();
    LogPrint(format, text);
    PatchLogClose(log);
}

// The removal lock: this run's marker, made beside the manifest before any
// change. A marker already there belongs to a live run (refused) or to one
// that died since this run looked (finished first, then made anew).
static int DriverTakeLock(Hive* hive) {
    if (!ScratchDir) return 1; // no removal can start: each says why
    std::string journalDir = std::string(ScratchDir) + "\\journal";
    for (int attempt = 0; attempt < 2; ++attempt) {
        int made = MarkerCreate(ManifestPath, journalDir.c_str(), ScratchDir);
        if (made == MarkerHeldHere) return 1;
        if (made == MarkerError) {
            DriverRefuse("Cannot make the removal lock beside the manifest `%s'; no patch was "
                         "removed.\n",
                         ManifestPath);
            return 0;
        }
        int recovered = RecoveryNothing;
        if (!DriverRecover(hive, &recovered)) return 0;
        if (recovered == RecoveryUnfinished) return 0;
        if (recovered == RecoveryNothing) break;
    }
    DriverRefuse("Another patch removal of %s is in progress.\n", ProductLongName());
    return 0;
}

static void DriverRegisterInterruptHandler(void) {
    static int registered = 0;
    if (registered) return;
    registered = SetConsoleCtrlHandler(ConsoleInterruptHandler, TRUE) != 0;
}

// The removals themselves: -r, then -R. The result is the stop report.
static int DriverRemovals(Hive* hive) {
    int stopReport = StopNothingAsService;
    int goOn = 1;
    if (Options.remove) {
        int outcome = StopNothingAsService;
        if (!PatchRemove(*hive, Options.remove, &outcome, ManifestPath))
            goOn = !PatchRollbackUnfinished() && DriverReloadManifest(hive);
        if (outcome == StopServiceStopped) stopReport = StopServiceStopped;
    }
    if (Options.removeMatching && goOn &&
        !PatchRemoveMatching(&stopReport, *hive, Options.removeMatching, ManifestPath) &&
        !PatchRollbackUnfinished())
        DriverReloadManifest(hive);
    return stopReport;
}

// -r, then -R, under the removal lock; the service a removal stopped is
// started again at the end, also after a failed removal. A rollback that
// could not finish keeps its journal, its scratch directory and the lock
// for the next run, and leaves the product stopped until that run.
static void DriverRemovalStep(Hive* hive) {
    if (!Options.remove && !Options.removeMatching) return;
    // The marker names the scratch directory before it is made: a run that
    // dies at any moment leaves no directory the next run cannot find.
    ScratchDirChoose(".fwrt");
    RebootNoticeBegin();
    if (!DriverTakeLock(hive)) {
        ScratchDirForget(); // never made: the name may be another run's by now
        return;
    }
    // Without it each removal refuses ("Cannot create a scratch directory").
    ScratchDirMake();
    // Registered once the lock is held: an interrupt before that ends the
    // run as it would any program, and the next run finishes what was left.
    DriverRegisterInterruptHandler();
    int stopReport = DriverRemovals(hive);
    PatchTransactionLock();
    int unfinished = PatchRollbackUnfinished();
    int scratchGone = 0;
    if (unfinished)
        ScratchDirForget();
    else
        scratchGone = ScratchDirDelete();
    PatchTransactionUnlock();
    if (unfinished) {
        MarkerRelease(0);
        return;
    }
    if (!DriverFinishStep(stopReport)) {
        MarkerRelease(0);
        return;
    }
    // A scratch directory that would not go is left to the next run, which
    // finds the lock with nothing else to finish and deletes it.
    if (scratchGone) {
        MarkerRelease(1);
    } else {
        MarkerNote("done", nullptr);
        MarkerRelease(0);
    }
}

// Everything after the manifest is loaded; the result is the exit code.
static int DriverRunLoaded(Hive* hive) {
    ProductSettingsRead(*hive);
    int recovered = RecoveryNothing;
    if (!DriverRecover(hive, &recovered)) return DriverExitNoManifest;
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
    std::set_new_handler(DriverOutOfMemory);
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
