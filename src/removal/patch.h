// Removal of one patch as a transaction, and of every matching patch.
#pragma once

#include "hive/hive.h"

#include <stdio.h>

// Removes one patch. Saving the manifest to `manifestPath` is the removal's
// commit point: a removal whose save fails is rolled back and reported as
// failed. 1 removed, 0 not removed; *stopOutcome is set on every path.
// Under ForceMode a component that fails is put back as it was and passed
// over: the removal then succeeds, and the patch stays listed with the
// components put back.
int PatchRemove(Section hive, const char* name, int* stopOutcome, const char* manifestPath);
// Removes every patch whose name contains `pattern` ("*": every patch, with
// ForceMode set), each saved as it is removed; stops at the first failure.
int PatchRemoveMatching(int* stopReport, Section hive, const char* pattern,
                        const char* manifestPath);

// The transaction lock, shared with the console interrupt handler. A removal
// holds it while it starts its journal, at its commit point (save, journal
// closed, uninstall entry deleted), while it rolls back, and while it opens
// or closes the install log. The handler takes it and never gives it back,
// so the main thread stops at its next such step, and a removal that has
// passed its commit point finishes before the handler acts.
void PatchTransactionLock(void);
void PatchTransactionUnlock(void);

// The install log (RunSettings.InstallLog) opened for appending and made the
// log file, or closed and the log file cleared; under the transaction lock,
// so that the interrupt handler never writes to a stream being closed. The
// stream is null when the log cannot be opened (lines then go to stderr).
FILE* PatchLogOpen(void);
void PatchLogClose(FILE* log);

// 1 once a rollback of this run could not put everything back: its journal
// is kept for the next run, and no further removal may start.
int PatchRollbackUnfinished(void);
// The patch whose removal this run completed last (its commit point
// passed), or null; read under the transaction lock.
const char* PatchLastRemoved(void);
// Closes the patch's journal, telling the removal lock first when the
// journal is finished and about to be deleted.
void PatchJournalClose(void);
