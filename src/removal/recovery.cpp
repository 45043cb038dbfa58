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

// The journal's part: rolled back, or completed after its commit. 1 when
// nothing is left undone.
int FinishJournal(const MarkerRecord& record, const char* manifestPath) {
    if (record.journalDir.empty() || !FileIsDirectory(record.journalDir.c_str())) {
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
void RestartProduct(const MarkerRecord& record) {
    if (!record.restart || !RunSettings.ServiceName) return;
    const char* name = RunSettings.ServiceName;
    ServiceAwaitStopping(name, ProductTiming.stopTimeoutSeconds);
    if (ServiceIsRunning(name, RunSettings.LockName) &&
        !ServiceStop(name, RunSettings.LockName, ProductTiming.stopTimeoutSeconds))
        return; // it will not stop: it runs on, which is what a restart is for
    LogPrint("Restarting %s service.\n", ProductLongName());
    if (!ServiceStart(RunSettings.InstallDir, RunSettings.ServiceName, RunSettings.LockName))
        LogPrint("Cannot start %s service; start it by hand.\n", ProductLongName());
}

int Finish(const MarkerRecord& record, const char* manifestPath, RecoveryReloadFunction reload,
           void* context) {
    // Nothing the marker names is read, undone or deleted unless it is ours.
    if (!TrustDeadRemoval(record, manifestPath)) return 0;
    if (!record.done) {
        LogPrint("Found an unfinished removal of %s from %s: finishing it first.\n",
                 ProductLongName(), Named(record).c_str());
        if (!FinishJournal(record, manifestPath)) return 0;
        // The manifest read before may be the dead removal's half-saved one,
        // which the rollback has just replaced: its settings name the service.
        if (reload) reload(context);
        RestartProduct(record);
        // From here on nothing is left to undo: a death while the tree goes
        // only leaves it to be deleted again.
        if (!MarkerNote("done", nullptr)) return 0;
    }
    if (ScratchHoldsJournal(record)) DirDeleteTree(record.scratchDir.c_str());
    return 1;
}

} // namespace

int RecoveryRun(const char* manifestPath, RecoveryReloadFunction reload, void* context) {
    MarkerRecord record;
    if (MarkerTakeDead(manifestPath, &record) != MarkerHeldHere) return RecoveryNothing;
    FILE* log = record.done ? nullptr : PatchLogOpen();
    LogPushLevel('U');
    if (log) LogSeparator();
    int finished = Finish(record, manifestPath, reload, context);
    LogPopLevel();
    PatchLogClose(log);
    MarkerRelease(finished);
    return finished ? RecoveryFinished : RecoveryUnfinished;
}
