// The abort of a removal: one account of the rollback, the same whether the
// removal failed on the main thread or the console interrupted it.
#pragma once

// Prints "Patch removal aborted - commencing rollback", rolls the journal
// back and prints "Rollback complete.", or, when something could not be put
// back, what is left undone and that the next run of fixwright will finish
// it. The journal stays started; the caller closes it (a journal with
// something left undone keeps its directory). 1 when the rollback completed.
int PatchAbort(void);
// The account of a rollback or recovery that could not finish: every item
// the journal left undone, and that the journal in `journalDir` is kept for
// the next run.
void PatchReportUndone(const char* journalDir);
