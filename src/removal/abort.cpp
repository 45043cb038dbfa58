// The abort of a removal and the account of its rollback.
#include "removal/abort.h"

#include "journal/journal.h"
#include "support/log.h"

int PatchAbort(void) {
    LogPrint("\nPatch removal aborted - commencing rollback\n");
    if (JournalRollback()) {
        LogPrint("Rollback complete.\n");
        return 1;
    }
    return 0;
}
