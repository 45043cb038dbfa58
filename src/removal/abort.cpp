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
    const char* directory = JournalDirectory();
    // Only the directory is passed on; the undone items are read from the journal's own list,
    // which the failed rollback has left behind.
    PatchReportUndone(directory ? directory : "");
    return 0;
}

void PatchReportUndone(const char* journalDir) {
    int count = JournalUndoneCount();
    LogPrint("Rollback incomplete: %d change(s) could not be undone:\n", count);
    for (int i = 0; i < count; ++i) {
        const char* item = JournalUndoneItem(i);
        // A null item still gets its line, so the lines printed match the count announced above.
        LogPrint("    %s\n", item ? item : "");
    }
    LogPrint("The journal is kept in `%s'; the next run of fixwright will finish the "
             "rollback.\n",
             journalDir ? journalDir : "");
}
