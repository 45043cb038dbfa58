// Finishing a dead removal from its marker and its journal.
#include "removal/recovery.h"

#include "journal/journal.h"
#include "platform/win32.h"
#include "removal/abort.h"
#include "removal/marker.h"
#include "removal/patch.h"
#include "removal/trust.h"
#include "support/fileutil.h"
#include "support/log.h"
#include "support/pathsyntax.h"
#include "support/runstate.h"
#include "winsys/product.h"
#include "winsys/uninstall.h"

#include <stdio.h>
#include <string>

namespace {

const char kJournalName[] = "journal";
// An entry refused for a moment (a scanner) is looked at again this often.
const int kLookAttempts = 5;
const DWORD kLookRetryMilliseconds = 100;

// The patch, as messages name it.
std::string Named(const MarkerRecord& record) {
    return record.patch.empty() ? std::string("patch") : "patch `" + record.patch + "'";
}

// The scratch directory is deleted only when the marker's own journal
// directory lies in it: a damaged marker must not name a tree to delete.
int ScratchHoldsJournal(const MarkerRecord& record) {
    if (record.scratchDir.empty() || record.journalDir.empty()) return 0;
    char scratchKey[1024];
    char journalKey[1024];
    std::string expected = record.scratchDir + "\\" + kJournalName;
    return PathCanonicalKey(expected.c_str(), scratchKey, sizeof scratchKey) &&
           PathCanonicalKey(record.journalDir.c_str(), journalKey, sizeof journalKey) &&
           std::string(scratchKey) == journalKey;
}

// 1 when the directory is there, 0 when it is not, -1 when that
// cannot be told (its entry refused for a moment, and again after a few
// tries): a journal never taken for one that is gone.
int DirectoryState(const std::string& dir, DWORD* why = nullptr) {
    if (dir.empty()) return 0;
    for (int attempt = 1;; ++attempt) {
        DWORD attributes = GetFileAttributesA(dir.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES)
            return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return 0;
        if (why) *why = error;
        if (attempt >= kLookAttempts) return -1;
        Sleep(kLookRetryMilliseconds);
    }
}

// The journal's part: rolled back, or completed after its commit. 1 when
// nothing is left undone.
int FinishJournal(const MarkerRecord& record, const char* manifestPath) {
    DWORD why = 0;
    int journalState = DirectoryState(record.journalDir, &why);
    if (journalState < 0) {
        LogPrint("Cannot look at the journal `%s' of the unfinished removal of %s (error %lu); "
                 "the next run of fixwright will try again.\n",
                 record.journalDir.c_str(), Named(record).c_str(), (unsigned long)why);
        return 0;
    }
    if (journalState == 0) {
        // No journal: none was started (nothing changed), or it was finished
        // and deleted, unless the marker says one was open. Then something
        // else deleted it (a clean-up of the temporary directory): the
        // changes it held cannot be undone, and no run may go on as if the
        // product were whole.
        if (!record.journalOpen) return 1;
        std::string marker;
        MarkerPathOf(manifestPath, &marker);
        LogPrint("The journal of the unfinished removal of %s is missing (`%s'): its changes "
                 "cannot be undone. Check the product's files, then delete `%s' to allow "
                 "removals again.\n",
                 Named(record).c_str(), record.journalDir.c_str(), marker.c_str());
        return 0;
    }
    int committed = 0;
    int finished = JournalRecover(record.journalDir.c_str(), &committed);
    if (!finished) {
        PatchReportUndone(record.journalDir.c_str());
        return 0;
    }
    if (committed) {
        // The manifest was saved: what remained of the removal follows.
        if (!record.addRemoveKey.empty()) UninstallKeyDelete(record.addRemoveKey.c_str());
        LogPrint("The removal of %s was completed.\n", Named(record).c_str());
    } else {
        LogPrint("The unfinished removal of %s was rolled back.\n", Named(record).c_str());
    }
    return 1;
}

// The dead removal may have stopped the service, or asked it to stop and
// died before the stop ended: the service may still be stopping, or still
// running with the request not yet taken. Either stop is seen to its end
// first, or it would undo the start and leave the product stopped.
// 1 when nothing is left to start; 0 when the start failed (said, with how
// to start it).
int RestartProduct(const MarkerRecord& record) {
    if (!record.restart || !RunSettings.ServiceName) return 1;
    const char* name = RunSettings.ServiceName;
    ServiceAwaitStopping(name, ProductTiming.stopTimeoutSeconds);
    if (ServiceIsRunning(name, RunSettings.LockName) &&
        !ServiceStop(name, RunSettings.LockName, ProductTiming.stopTimeoutSeconds))
        return 1; // it will not stop: it runs on, which is what a restart is for
    return ProductRestart(0);
}

// The dead scratch directory (the journal's copies in it) deleted; a
// scanner's glance fails one deletion only, so it is tried twice. 0 when it
// is still there.
int Tidy(const MarkerRecord& record) {
    if (!ScratchHoldsJournal(record)) return 1;
    const char* dir = record.scratchDir.c_str();
    if (DirDeleteTree(dir) || DirDeleteTree(dir)) return 1;
    return DirectoryState(record.scratchDir) == 0; // gone all the same
}

// A removal that ended (its journal finished and gone) but could not start
// the product it stopped: nothing is unfinished but the start.
int OnlyTheStartLeft(const MarkerRecord& record) {
    return record.journalClosed && record.restart && RunSettings.ServiceName &&
           DirectoryState(record.journalDir) == 0;
}

// 1 when the dead removal is finished; `tidied` is set when nothing of it
// is left on disk either.
int Finish(const MarkerRecord& record, const char* manifestPath, RecoveryReloadFunction reload,
           void* context, int* tidied) {
    // Nothing the marker names is read, undone or deleted unless it is ours.
    if (!TrustDeadRemoval(record, manifestPath)) return 0;
    if (!record.done) {
        int startLeft = OnlyTheStartLeft(record);
        if (startLeft)
            LogPrint("The removal of %s had ended, but %s was not started again: starting it "
                     "now.\n",
                     Named(record).c_str(), ProductLongName());
        else
            LogPrint("Found an unfinished removal of %s from %s: finishing it first.\n",
                     ProductLongName(), Named(record).c_str());
        if (!FinishJournal(record, manifestPath)) return 0;
        // The manifest read before may be the dead removal's half-saved one,
        // which the rollback has just replaced: its settings name the service.
        if (reload) reload(context);
        // The journal is finished: whatever comes next, only the start of
        // the product can be left for a later run.
        if (!MarkerNote("journal", "closed")) return 0;
        if (!RestartProduct(record) && !startLeft) {
            // The lock stays, not noted done, so that the next run tries the
            // start once more; a run that had only the start left and fails
            // too has said how to start it, and lets the lock go, as for
            // litter, so that removals do not wait on it.
            Tidy(record);
            *tidied = 0;
            return 1;
        }
        // From here on nothing is left to undo: a death while the tree goes
        // only leaves it to be deleted again.
        if (!MarkerNote("done", nullptr)) return 0;
    }
    *tidied = Tidy(record);
    if (!*tidied && record.done) {
        // The second run that cannot delete it: removals must not wait on
        // litter for good.
        LogPrint("Cannot delete `%s', left by an earlier removal; delete it by hand.\n",
                 record.scratchDir.c_str());
        *tidied = 1;
    }
    // Otherwise the marker, noted done, stays: the next run deletes the
    // directory it names.
    return 1;
}

// A marker that cannot be read may name a journal still to roll back: it
// stays, and so does the lock it is.
int RefuseUnreadable(const char* manifestPath, DWORD error) {
    std::string marker;
    MarkerPathOf(manifestPath, &marker);
    FILE* log = PatchLogOpen();
    LogPrint("Cannot read the removal lock `%s' (error %lu): it may name an unfinished removal, "
             "so it stays and no patch is removed until it can be read.\n",
             marker.c_str(), (unsigned long)error);
    PatchLogClose(log);
    return RecoveryUnfinished;
}

} // namespace

int RecoveryRun(const char* manifestPath, RecoveryReloadFunction reload, void* context) {
    MarkerRecord record;
    DWORD error = 0;
    int taken = MarkerTakeDead(manifestPath, &record, &error);
    if (taken == MarkerUnreadable) return RefuseUnreadable(manifestPath, error);
    if (taken != MarkerHeldHere) return RecoveryNothing;
    FILE* log = record.done ? nullptr : PatchLogOpen();
    LogPushLevel('U');
    if (log) LogSeparator();
    int tidied = 0;
    int finished = Finish(record, manifestPath, reload, context, &tidied);
    LogPopLevel();
    PatchLogClose(log);
    MarkerRelease(finished && tidied);
    return finished ? RecoveryFinished : RecoveryUnfinished;
}
