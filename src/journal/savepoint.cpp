// Savepoints: a mark is a level; rolling back to it undoes the records at
// that level and above and cuts them from the lists, so the journal goes on
// as it stood at the mark.
#include "journal/journal.h"

#include "journal/journal_state.h"
#include "support/fileutil.h"

#include "platform/win32.h"

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace {

int LevelOf(const std::string& line) {
    return atoi(line.c_str());
}

// Keeps the lines below level `mark`; the list is replaced whole by a
// durable rename, so a death leaves either list, never half of one.
int CutList(int list, int mark) {
    char path[kJournalPathSize], cut[kJournalPathSize + 4];
    if (!JournalListPath(Journal.journalDir, list, path)) return 0;
    snprintf(cut, sizeof cut, "%s.cut", path);
    // A list that cannot be read must not be cut to nothing.
    std::vector<std::string> lines;
    if (!JournalReadLines(path, &lines)) return 0;
    FILE* file = RuntimeFopen(cut, "w");
    if (!file) return 0;
    int ok = 1;
    for (const std::string& line : lines) {
        if (LevelOf(line) < mark && fprintf(file, "%s\n", line.c_str()) < 0) ok = 0;
    }
    if (RuntimeCommit(file) != 0) ok = 0;
    if (fclose(file) != 0) ok = 0;
    if (ok && MoveFileExA(cut, path, MOVEFILE_REPLACE_EXISTING)) return 1;
    DeleteFileA(cut);
    return 0;
}

int CutLists(int mark) {
    int ok = 1;
    for (int list = 0; list < kJournalLists; ++list) {
        if (!CutList(list, mark)) ok = 0;
    }
    return ok;
}

void DeleteCopiesFrom(int mark) {
    for (int level = mark; level <= Journal.level; ++level) {
        char dir[kJournalPathSize];
        int n = snprintf(dir, sizeof dir, "%s\\S%d", Journal.journalDir, level);
        if (n > 0 && n < kJournalPathSize && FileIsDirectory(dir)) DirDeleteTree(dir);
    }
}

void Hold(const std::string& path, int level, int kind) {
    std::string key = JournalKeyOf(path.c_str());
    auto found = Journal.held.find(key);
    if (found == Journal.held.end()) {
        Journal.held[key] = {kind, level, path};
        return;
    }
    if (level > found->second.level) found->second.level = level;
}

} // namespace

int JournalRebuildHeld(void) {
    Journal.held.clear();
    Journal.newDirs.clear();
    JournalRecords records;
    if (!JournalReadRecords(Journal.journalDir, &records)) return 0;
    // Levels grow down each list, and a key's first record is its lowest.
    for (int level = 0; level <= Journal.level; ++level) {
        for (const JournalCopyRecord& copy : records.copies) {
            if (copy.level == level) Hold(copy.path, level, JournalHeldCopy);
        }
        for (const JournalPathRecord& file : records.newFiles) {
            if (file.level == level) Hold(file.path, level, JournalHeldNew);
        }
    }
    for (const JournalPathRecord& directory : records.newDirs)
        Journal.newDirs.insert(JournalKeyOf(directory.path.c_str()));
    return 1;
}

int JournalSavepoint(void) {
    PlatformLockHold guard(JournalLock());
    if (!Journal.journalDir) return 0;
    JournalLog("Journal: savepoint %d", Journal.level + 1);
    // (J7) What comes after the mark may change any file.
    JournalSettleLinks();
    return ++Journal.level;
}

int JournalRollbackToSavepoint(int mark) {
    PlatformLockHold guard(JournalLock());
    if (!Journal.journalDir || mark < 1 || mark > Journal.level || Journal.committed) return 0;
    JournalLog("Journal: rolling back to savepoint %d", mark);
    JournalClearUndone();
    // Waiting records protect files not changed yet; their copies go with the level.
    JournalDropPendingCopies(mark);
    JournalRecords records;
    int ok = JournalReadRecords(Journal.journalDir, &records) &&
             JournalUndo(Journal.journalDir, records, mark) && JournalFlush() && CutLists(mark);
    if (!ok) {
        // The records stay for a full rollback, here or in the next run.
        Journal.keep = 1;
        JournalLog("Journal: savepoint %d not reached again; the records stay", mark);
        return 0;
    }
    DeleteCopiesFrom(mark);
    JournalForgetLinks(mark);
    Journal.madeDirs.clear();
    Journal.level = mark - 1;
    if (!JournalRebuildHeld()) {
        // Without what is held, a later change could write over a copy of
        // level 0 or go unremembered: the removal must stop and roll back.
        Journal.keep = 1;
        JournalReportUndone("Failed to read the journal lists back after savepoint %d", mark);
        return 0;
    }
    JournalCheckState();
    return 1;
}
