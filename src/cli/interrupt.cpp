// Runs on a thread of its own while the main thread goes on. It takes the
// transaction lock (removal/patch.h) and keeps it: a removal that is at its
// commit point finishes first (the journal is then closed and the rollback
// below finds nothing to undo), and the main thread stops at its next
// locked step. The journal itself refuses every remember once the rollback
// has begun, so no further file is changed by the removal.
//
// The main thread is never stopped, so nothing it may still read is freed
// or torn down here: the scratch directory's tree is deleted but its path
// kept, and the process ends without its exit processing (no static
// destructor runs under the main thread's feet).
#include "cli/interrupt.h"

#include "cli/driver.h"
#include "cli/rebootnotice.h"
#include "cli/scratch.h"
#include "journal/journal.h"
#include "removal/abort.h"
#include "removal/marker.h"
#include "removal/patch.h"
#include "support/fileutil.h"
#include "support/log.h"
#include "support/runstate.h"
#include "winsys/product.h"

#include <atomic>

static std::atomic<int> InterruptGuard{0};

// The service this run stopped, once nothing of the removal is left to
// undo: started again, as the main thread's end of the run would. Windows ends the program a few
// seconds after a close, logoff or shutdown event: then the product's state
// and how to start it are said first. 1 when nothing is left stopped that
// the next run should start.
static int InterruptRestartProduct(DWORD controlEvent, int removed) {
    if (!ProductServiceStopAsked() || !RunSettings.ServiceName) return 1;
    if (controlEvent == CTRL_CLOSE_EVENT || controlEvent == CTRL_LOGOFF_EVENT ||
        controlEvent == CTRL_SHUTDOWN_EVENT) {
        LogPrint("%s was stopped for the removal and stays stopped if Windows ends this program "
                 "before it is started again.\n",
                 ProductLongName());
        ProductSayHowToStart();
    }
    // A stop asked for just before the interrupt runs its course first, or
    // it would undo the start.
    ServiceAwaitStopping(RunSettings.ServiceName, ProductTiming.stopTimeoutSeconds);
    return ProductRestart(removed ? RebootNoticeFiles() : 0);
}

BOOL WINAPI ConsoleInterruptHandler(DWORD controlEvent) {
    if (InterruptGuard.exchange(1)) return TRUE;
    // No stop request leaves from here on (one being sent is sent first),
    // so the product is not stopped behind the restart below.
    ProductStopsRefuse();
    PatchTransactionLock();
    // The removal's own log while it is open, else the install log: what
    // the handler says belongs there too.
    if (!LogGetFile() && RunSettings.InstallLog) PatchLogOpen();
    // From here on the console tells the rollback alone: what the main
    // thread reports of its refused steps goes to the log only.
    LogQuietOtherThreads();
    // A removal past its commit point has closed its journal: it is done,
    // and there is nothing to roll back.
    const char* removed = JournalDirectory() ? nullptr : PatchLastRemoved();
    int complete = 1;
    if (removed) {
        LogPrint("\nInterrupted after the removal of patch `%s' had completed; nothing was "
                 "rolled back.\n",
                 removed);
        RebootNoticePrint(); // the line the run would have ended with
    } else
        complete = PatchAbort();
    PatchJournalClose();
    // A rollback left unfinished keeps its journal, its scratch directory
    // and the lock: the next run finds them and finishes it.
    int rolledBack = complete && !PatchRollbackUnfinished();
    if (rolledBack) {
        int scratchGone = !ScratchDir || DirDeleteTree(ScratchDir);
        // A product that could not be started again keeps the lock: the
        // next run finds it noted and starts it; so does a scratch
        // directory that would not go, which the next run deletes.
        int started = InterruptRestartProduct(controlEvent, removed != nullptr);
        if (!scratchGone) MarkerNote("done", nullptr);
        MarkerRelease(started && scratchGone);
    } else {
        MarkerRelease(0);
    }
    RuntimeExitNow(DriverInterruptExit(rolledBack, removed != nullptr, RebootNoticeFiles()));
}
