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

#include "cli/scratch.h"
#include "journal/journal.h"
#include "removal/abort.h"
#include "removal/marker.h"
#include "removal/patch.h"
#include "support/fileutil.h"
#include "support/log.h"
#include "support/runstate.h"

#include <atomic>

static std::atomic<int> InterruptGuard{0};

BOOL WINAPI ConsoleInterruptHandler(DWORD controlEvent) {
    (void)controlEvent;
    if (InterruptGuard.exchange(1)) return TRUE;
    PatchTransactionLock();
    // From here on the console tells the rollback alone: what the main
    // thread reports of its refused steps goes to the log only.
    LogQuietOtherThreads();
    // A removal past its commit point has closed its journal: it is done,
    // and there is nothing to roll back.
    const char* removed = JournalDirectory() ? nullptr : PatchLastRemoved();
    int complete = 1;
    if (removed)
        LogPrint("\nInterrupted after the removal of patch `%s' had completed; nothing was "
                 "rolled back.\n",
                 removed);
    else
        complete = PatchAbort();
    PatchJournalClose();
    // A rollback left unfinished keeps its journal, its scratch directory
    // and the lock: the next run finds them and finishes it.
    int rolledBack = complete && !PatchRollbackUnfinished();
    if (rolledBack) {
        if (ScratchDir) DirDeleteTree(ScratchDir);
        MarkerRelease(1);
    } else {
        MarkerRelease(0);
    }
    RuntimeExitNow(-1);
}
