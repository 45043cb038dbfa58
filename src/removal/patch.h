// Removal of one patch as a transaction, and of every matching patch.
#pragma once

#include "hive/hive.h"

// Removes one patch. Saving the manifest to `manifestPath` is the removal's
// commit point: a removal whose save fails is rolled back and reported as
// failed. 1 removed, 0 not removed; *stopOutcome is set on every path.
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
