// The abort of a removal: one account of the rollback, the same whether the
// removal failed on the main thread or the console interrupted it.
#pragma once

// Prints "Patch removal aborted - commencing rollback", rolls the journal
// back and prints "Rollback complete.", or, when something could not be put
// back, what is left undone and that the next run of fixwright will finish
// it. The journal stays started; the caller closes it. 1 when the rollback
// completed.
int PatchAbort(void);
