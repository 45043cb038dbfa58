// Placeholders of the journal's durability, savepoint and recovery calls,
// so callers can build against journal.h while they are written.
#include "journal/journal.h"

#include "journal/journal_state.h"

void JournalBatchBegin(void) {}

int JournalBatchEnd(void) {
    return 1;
}

int JournalSavepoint(void) {
    return 0;
}

int JournalRollbackToSavepoint(int) {
    return 0;
}

int JournalMarkCommitted(void) {
    return 0;
}

int JournalRecover(const char*, int* committed) {
    if (committed) *committed = 0;
    return 0;
}

const char* JournalDirectory(void) {
    return Journal.journalDir;
}

int JournalUndoneCount(void) {
    return 0;
}

const char* JournalUndoneItem(int) {
    return nullptr;
}
