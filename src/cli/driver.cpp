#include "cli/driver.h"

#include "cli/interrupt.h"
#include "cli/listing.h"
#include "cli/manifest.h"
#include "cli/options.h"
#include "cli/rebootnotice.h"
#include "cli/scratch.h"
#include "cli/settings.h"
#include "hive/hivefile.h"
#include "platform/runtime.h"
#include "platform/win32.h"
#include "removal/marker.h"
#include "removal/patch.h"
#include "removal/recovery.h"
#include "support/log.h"
#include "support/pathsyntax.h"
#include "support/runstate.h"
#include "winsys/product.h"
#include "winsys/uninstall.h"

#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>

enum DriverExit {
    DriverExitNormal = 0,
    DriverExitUsage = 1,
    DriverExitNoManifest = 2,
    DriverExitNoInstallDir = 3,
    DriverExitNoBackupDir = 4,
    DriverExitOutOfMemory = 5,
};

// What the removal step did, for the exit code -e gives.
struct DriverOutcome {
    int removed;  // a removal succeeded
    int failed;   // a removal failed, or a selected patch stays listed
    int busy;     // another run holds the removal lock
    int notFound; // a selection found no installed patch
    int pending;  // files wait for the next restart
};

static DriverOutcome Outcome;

// A heap that refuses the standard library (whose containers would throw,
// and nothing here catches) ends the run where it stands, as a crash would:
// every change so far is in the change journal, which the next run finishes
// or undoes. No destructor runs under another thread's feet.
static void DriverOutOfMemory(void) {
    static const char text[] =
        "Out of memory: the run stops here; the next run finishes any removal it left.\n";
    fwrite(text, 1, sizeof text - 1, stdout);
    RuntimeExitNow(Options.agentCodes ? (int)DriverAgentFailed : (int)DriverExitOutOfMemory);
}

// Every run starts from nothing, also when tests drive several in one process.
static void DriverReset(void) {
    Outcome = DriverOutcome{0, 0, 0, 0, 0};
    OptionsReset();
    ManifestPathRelease();
    RunSettings = ProductSettings{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
}

// The line after "Failed to load manifest file": why, read once more into a
// hive of its own (a manifest that failed is never used).
static void DriverSayWhyNotLoaded(const char* path) {
    Hive probe = nullptr;
    HiveInit(&probe);
    int result = HiveLoad(probe, path);
    HiveFree(probe);
    if (result > 0) {
        printf("Manifest `%s' is damaged at line %d: that line breaks the manifest's format.\n",
               path, (int)result);
        return;
    }
    if (result == 0) return; // whole now: something else changed it meanwhile
    DWORD attributes = GetFileAttributesA(path);
    DWORD error = GetLastError();
    if (attributes == INVALID_FILE_ATTRIBUTES &&
        (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND))
        printf("Manifest `%s' does not exist (error %lu).\n", path, (unsigned long)error);
    else if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        printf("Manifest `%s' is a directory.\n", path);
    else
        printf(
            "Manifest `%s' cannot be opened for reading (error %lu).\n", path,
            (unsigned long)(attributes == INVALID_FILE_ATTRIBUTES ? error : ERROR_ACCESS_DENIED));
}

static int DriverLoadManifest(Hive* hive) {
    if (Options.manifest) {
        if (!ManifestLoadWhole(hive, Options.manifest)) {
            printf("Failed to load manifest file `%s'.\n", Options.manifest);
            DriverSayWhyNotLoaded(Options.manifest);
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
        DriverSayWhyNotLoaded(ManifestPath);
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
    Outcome.pending = RebootNoticeFiles() > 0;
    // A run with neither line to write makes no install log where none was.
    if (!Outcome.pending && stopReport != StopServiceStopped) return 1;
    FILE* log = PatchLogOpen();
    RebootNoticePrint();
    int started = 1;
    if (stopReport == StopServiceStopped) {
        started = ProductRestart(RebootNoticeFiles());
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
    // Three: a recovery may keep its marker once, for the next tidy.
    for (int attempt = 0; attempt < 3; ++attempt) {
        int made = MarkerCreate(ManifestPath, journalDir.c_str(), ScratchDir);
        if (made == MarkerHeldHere) return 1;
        if (made == MarkerError) {
            Outcome.failed = 1;
            DriverRefuse("Cannot make the removal lock beside the manifest `%s'; no patch was "
                         "removed.\n",
                         ManifestPath);
            return 0;
        }
        int recovered = RecoveryNothing;
        if (!DriverRecover(hive, &recovered)) return 0;
        if (recovered == RecoveryUnfinished) {
            Outcome.failed = 1;
            return 0;
        }
        if (recovered == RecoveryNothing) break;
    }
    Outcome.busy = 1;
    DriverRefuse("Another patch removal of %s is in progress.\n", ProductLongName());
    return 0;
}

static void DriverRegisterInterruptHandler(void) {
    static int registered = 0;
    if (registered) return;
    registered = SetConsoleCtrlHandler(ConsoleInterruptHandler, TRUE) != 0;
}

// Whether the hive lists the patch by its literal name, as a removal finds it.
static int DriverPatchListed(Section hive, const char* name) {
    Section patches = HiveGetSection(hive, nullptr, "/Patches");
    Section patch = patches ? HiveGetSectionLiteral(hive, patches, "%s", name) : nullptr;
    return patch && HiveGetSection(hive, patch, "Uses");
}

// Whether -R takes the patch `name`: "*" every one, else a case-sensitive
// substring; the empty pattern takes none.
static int DriverPatternTakes(const char* name, const char* pattern) {
    if (!*pattern) return 0;
    return strcmp(pattern, "*") == 0 || strstr(name, pattern) != nullptr;
}

// The number of patches the hive lists that -R `pattern` takes.
static int DriverPatternCount(Section hive, const char* pattern) {
    Section patches = HiveGetSection(hive, nullptr, "/Patches");
    if (!patches) return 0;
    int count = 0;
    HiveIter iter;
    HiveIterBegin(&iter, patches);
    while (HiveNode* node = HiveIterNext(&iter))
        if (node->kind != HiveValue && DriverPatternTakes(HiveNodeName(node), pattern)) ++count;
    HiveIterEnd(&iter);
    return count;
}

// The line a failed removal ends with, console and log: where to read why.
static void DriverPointAtLog(void) {
    char absolute[1024];
    const char* log = RunSettings.InstallLog;
    if (PathAbsolute(log, absolute, sizeof absolute)) log = absolute;
    DriverRefuse("The removal failed; the install log `%s' tells why.\n", log);
}

// The removals themselves: -r, then -R. The result is the stop report.
static int DriverRemovals(Hive* hive) {
    int stopReport = StopNothingAsService;
    int goOn = 1;
    if (Options.remove) {
        int outcome = StopNothingAsService;
        int listed = DriverPatchListed(*hive, Options.remove);
        if (!listed) Outcome.notFound = 1;
        if (PatchRemove(*hive, Options.remove, &outcome, ManifestPath)) {
            Outcome.removed = 1;
            // Force mode keeps a patch listed with the components put back.
            if (DriverPatchListed(*hive, Options.remove)) Outcome.failed = 1;
        } else {
            if (listed) {
                Outcome.failed = 1;
                DriverPointAtLog();
            }
            goOn = !PatchRollbackUnfinished() && DriverReloadManifest(hive);
        }
        if (outcome == StopServiceStopped) stopReport = StopServiceStopped;
    }
    if (Options.removeMatching && goOn) {
        int taken = DriverPatternCount(*hive, Options.removeMatching);
        if (taken == 0) {
            // Standard output only, as for a -r name that is not there.
            printf("No installed patch matches `%s'.\n", Options.removeMatching);
            Outcome.notFound = 1;
        }
        if (PatchRemoveMatching(&stopReport, *hive, Options.removeMatching, ManifestPath)) {
            if (taken > 0) Outcome.removed = 1;
            if (DriverPatternCount(*hive, Options.removeMatching) > 0) Outcome.failed = 1;
        } else {
            Outcome.failed = 1;
            DriverPointAtLog();
            if (!PatchRollbackUnfinished()) DriverReloadManifest(hive);
        }
    }
    if (PatchRollbackUnfinished()) Outcome.failed = 1;
    return stopReport;
}

// The -e exit code of a run that got through its removal step.
static int DriverAgentExit(void) {
    if (Outcome.failed) return DriverAgentFailed;
    if (Outcome.busy) return DriverAgentBusy;
    if (!Outcome.removed && Outcome.notFound) return DriverAgentNoMatch;
    if (Outcome.pending) return DriverAgentRestart;
    return DriverAgentDone;
}

int DriverInterruptExit(int rolledBack, int completed, int filesPending) {
    if (!Options.agentCodes) return -1;
    if (!rolledBack) return DriverAgentFailed;
    // A lone -r whose removal had completed did all it was asked; a pattern
    // may have had patches left that the interrupt kept from their turn.
    if (completed && !Options.removeMatching)
        return filesPending ? DriverAgentRestart : DriverAgentDone;
    return DriverAgentInterrupted;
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
    return Options.agentCodes ? DriverAgentExit() : DriverExitNormal;
}

int DriverRun(int argc, char** argv) {
    std::set_new_handler(DriverOutOfMemory);
    DriverReset();
    if (!OptionsParse(argc, argv)) {
        fflush(stdout);
        return Options.endClean ? DriverExitNormal : DriverExitUsage;
    }
    Hive hive = nullptr;
    HiveInit(&hive);
    int code = DriverLoadManifest(&hive) ? DriverRunLoaded(&hive) : DriverExitNoManifest;
    fflush(stdout);
    // Under the transaction lock: a console handler still at work reads
    // the settings (it holds the lock until the process ends).
    PatchTransactionLock();
    RunSettings = ProductSettings{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    PatchTransactionUnlock();
    ManifestPathRelease();
    HiveFree(hive);
    return code;
}
