// The undo (J3), shared by JournalRollback, the savepoint rollback and the
// recovery of a dead removal's journal: it reads the records on disk, so
// each step can be repeated after a death, and it reports every item it
// cannot put back instead of passing over it.
#include "journal/journal.h"

#include "journal/journal_state.h"
#include "support/fileutil.h"
#include "support/log.h"
#include "winsys/pending.h"

#include "platform/win32.h"

#include <stdarg.h>
#include <stdio.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

// Where a restore makes the link that replaces a file (LinkBack).
const char kRestoreLinkName[] = "RESTORE.tmp";

// What SetFileAttributesA accepts back of what a file had.
const DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                              FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

std::vector<std::string>& Undone() {
    static std::vector<std::string> items;
    return items;
}

// Per key, its first record at the levels undone (J2).
struct Selected {
    int level;
    const JournalCopyRecord* copy; // null: the file was new
};
typedef std::map<std::string, Selected> Selection;

void Select(Selection* selection, const std::string& path, int level,
            const JournalCopyRecord* copy) {
    std::string key = JournalKeyOf(path.c_str());
    auto found = selection->find(key);
    if (found == selection->end() || level < found->second.level) (*selection)[key] = {level, copy};
}

Selection SelectFirst(const JournalRecords& records, int from) {
    Selection selection;
    for (const JournalCopyRecord& copy : records.copies) {
        if (copy.level >= from) Select(&selection, copy.path, copy.level, &copy);
    }
    for (const JournalPathRecord& file : records.newFiles) {
        if (file.level >= from) Select(&selection, file.path, file.level, nullptr);
    }
    return selection;
}

const Selected* Find(const Selection& selection, const std::string& path) {
    auto found = selection.find(JournalKeyOf(path.c_str()));
    return found == selection.end() ? nullptr : &found->second;
}

// A withdrawal that finds nothing pending was done before (the undo is
// being repeated); only a list that cannot be read or written fails it.
int Withdraw(const JournalRebootRecord& record) {
    const char* to = record.kind == 'R' ? record.to.c_str() : nullptr;
    if (PendingWithdraw(record.from.c_str(), to)) return 1;
    if (PendingHolds(record.from.c_str(), to) == 0) return 1;
    JournalReportUndone("Failed to withdraw the reboot operation on %s", record.from.c_str());
    return 0;
}

// The records' reboot operations at the levels undone, latest first; a
// deletion withdrawn (W) after the mark of an operation made before it is
// scheduled again at the end (`again`).
int WithdrawReboots(const JournalRecords& records, int from, std::vector<std::string>* again) {
    int ok = 1;
    std::vector<std::string> withdrawnLater; // keys of W records seen so far
    for (size_t r = records.reboots.size(); r-- > 0;) {
        const JournalRebootRecord& record = records.reboots[r];
        std::string key = JournalKeyOf(record.from.c_str());
        if (record.kind == 'W') {
            if (record.level >= from) withdrawnLater.push_back(key);
            continue;
        }
        auto withdrawn = std::find(withdrawnLater.begin(), withdrawnLater.end(), key);
        if (record.kind == 'D' && withdrawn != withdrawnLater.end()) {
            withdrawnLater.erase(withdrawn); // already off the list
            if (record.level < from) again->push_back(record.from);
            continue;
        }
        if (record.level >= from && !Withdraw(record)) ok = 0;
    }
    return ok;
}

int DeleteIfThere(const std::string& path) {
    if (DeleteFileA(path.c_str())) return 1;
    DWORD error = GetLastError();
    if (JournalMissingError(error)) return 1;
    JournalReportUndone("Failed to delete %s (error %lu)", path.c_str(), (unsigned long)error);
    return 0;
}

int DeleteNewFiles(const JournalRecords& records, const Selection& selection, int from) {
    int ok = 1;
    for (const auto& entry : selection) {
        if (entry.second.copy) continue;
        for (const JournalPathRecord& file : records.newFiles) {
            if (file.level != entry.second.level || JournalKeyOf(file.path.c_str()) != entry.first)
                continue;
            if (!DeleteIfThere(file.path)) ok = 0;
            break;
        }
    }
    // The replacement a rename was to move into place is the removal's own.
    for (const JournalRebootRecord& record : records.reboots) {
        if (record.level >= from && record.kind == 'R' && !DeleteIfThere(record.from)) ok = 0;
    }
    return ok;
}

int ScheduleDeletion(const std::string& path) {
    if (MoveFileExA(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) return 1;
    JournalReportUndone("Failed to schedule the deletion of %s (error %lu)", path.c_str(),
                        (unsigned long)GetLastError());
    return 0;
}

// An aside of a file that existed goes back over its original when it
// still holds the original's bytes (a file that could not be deleted, moved
// out of the way), keeping the file itself; one of a new file, or one that
// cannot go back, is left to the reboot to delete.
int PutAsideBack(const JournalRebootRecord& record, const Selection& selection, const char* dir) {
    if (GetFileAttributesA(record.from.c_str()) == INVALID_FILE_ATTRIBUTES) return 1;
    const Selected* original = Find(selection, record.to);
    if (original && !original->copy) {
        if (DeleteFileA(record.from.c_str())) return 1;
        return ScheduleDeletion(record.from);
    }
    if (original) {
        char copy[kJournalPathSize];
        int same =
            JournalCopyPath(dir, original->level, JournalCopyName(*original->copy).c_str(), copy)
                ? JournalSameContent(record.from.c_str(), copy)
                : -1;
        if (same != 0 &&
            MoveFileExA(record.from.c_str(), record.to.c_str(), MOVEFILE_REPLACE_EXISTING))
            return 1;
        JournalLog("Journal: %s cannot go back over %s (error %lu)", record.from.c_str(),
                   record.to.c_str(), (unsigned long)GetLastError());
    }
    return ScheduleDeletion(record.from);
}

int PutAsidesBack(const JournalRecords& records, const Selection& selection, int from,
                  const char* dir) {
    int ok = 1;
    for (const JournalRebootRecord& record : records.reboots) {
        if (record.level < from || record.kind != 'D' || record.to.empty()) continue;
        if (!PutAsideBack(record, selection, dir)) ok = 0;
    }
    return ok;
}

// The copy goes back as a link: nothing is written, so the restore needs
// no room on the volume and can be repeated (the copy stays). A file that
// is gone gets the link at its path; one that is there (what the removal
// wrote) is replaced by it through a link beside the copy, unless it is in
// use and cannot be replaced: it is then written in place. Not for a
// read-only file: its copy would turn read-only with it, and the journal
// could not delete it.
int LinkBack(const JournalCopyRecord& record, const char* copy, const char* dir) {
    const char* original = record.path.c_str();
    if (record.attributes & FILE_ATTRIBUTE_READONLY) return 0;
    int linked;
    if (GetFileAttributesA(original) == INVALID_FILE_ATTRIBUTES) {
        linked = JournalMissingError(GetLastError()) && PlatformCreateHardLink(original, copy);
    } else {
        char temporary[kJournalPathSize];
        int n = snprintf(temporary, sizeof temporary, "%s\%s", dir, kRestoreLinkName);
        if (n < 0 || n >= kJournalPathSize) return 0;
        DeleteFileA(temporary);
        linked = PlatformCreateHardLink(temporary, copy) &&
                 MoveFileExA(temporary, original, MOVEFILE_REPLACE_EXISTING);
        if (!linked) DeleteFileA(temporary);
    }
    // Its copy path now names the restored file: never written through.
    if (linked && Journal.journalDir) Journal.linkedCopies.insert(copy);
    return linked;
}

// Restores one copy to exactly the path it was taken from, making the
// directories that have gone since (they were there before the removal), a
// read-only file included, with the attributes and last-write time it had.
// A file that already holds the copy's bytes is not written (it may be in
// use).
int RestoreCopy(const JournalCopyRecord& record, const char* dir) {
    const char* original = record.path.c_str();
    char copy[kJournalPathSize];
    if (!JournalCopyPath(dir, record.level, JournalCopyName(record).c_str(), copy)) {
        JournalReportUndone("Failed to restore %s (path too long)", original);
        return 0;
    }
    // Nothing of the original is touched until the copy is known to be there.
    if (GetFileAttributesA(copy) == INVALID_FILE_ATTRIBUTES) {
        JournalReportUndone("Failed to restore %s (error %lu)", original,
                            (unsigned long)GetLastError());
        return 0;
    }
    PathMakeParents(original);
    // (J7) A file its link still names holds the copy's bytes: writing it
    // from the link would truncate both.
    if (JournalSameContent(copy, original) != 1 && !JournalSameFile(copy, original) &&
        !LinkBack(record, copy, dir)) {
        DWORD now = GetFileAttributesA(original);
        if (now != INVALID_FILE_ATTRIBUTES && (now & FILE_ATTRIBUTE_READONLY))
            SetFileAttributesA(original, FILE_ATTRIBUTE_NORMAL);
        // A copy or a file held for a moment (a scanner) is tried again.
        unsigned long error = 0;
        int copied = 0;
        for (int attempt = 1; !(copied = JournalCopyDurably(copy, original, &error)) &&
                              attempt < kJournalReadAttempts;
             ++attempt)
            Sleep(kJournalReadRetryMilliseconds);
        if (!copied) {
            JournalReportUndone("Failed to restore %s (error %lu)", original, error);
            return 0;
        }
    }
    if (JournalWriteTimeText(original) != record.writeTime) {
        DWORD now = GetFileAttributesA(original);
        if (now != INVALID_FILE_ATTRIBUTES && (now & FILE_ATTRIBUTE_READONLY))
            SetFileAttributesA(original, FILE_ATTRIBUTE_NORMAL);
        if (!JournalSetWriteTime(original, record.writeTime)) {
            JournalReportUndone("Failed to restore the time of %s (error %lu)", original,
                                (unsigned long)GetLastError());
            return 0;
        }
    }
    DWORD wanted = (DWORD)record.attributes & kKeptAttributes;
    DWORD now = GetFileAttributesA(original);
    if (now != INVALID_FILE_ATTRIBUTES && (now & kKeptAttributes) == wanted) return 1;
    if (!SetFileAttributesA(original, wanted ? wanted : FILE_ATTRIBUTE_NORMAL)) {
        JournalReportUndone("Failed to restore the attributes of %s (error %lu)", original,
                            (unsigned long)GetLastError());
        return 0;
    }
    return 1;
}

int RestoreCopies(const Selection& selection, const char* dir) {
    int ok = 1;
    for (const auto& entry : selection) {
        if (entry.second.copy && !RestoreCopy(*entry.second.copy, dir)) ok = 0;
    }
    return ok;
}

// Deepest first, each only when empty: a directory may by now hold files
// the journal knows nothing of.
void RemoveNewDirectories(const JournalRecords& records, int from) {
    std::vector<std::string> directories;
    for (const JournalPathRecord& directory : records.newDirs) {
        if (directory.level >= from) directories.push_back(directory.path);
    }
    std::stable_sort(
        directories.begin(), directories.end(),
        [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& directory : directories)
        RemoveDirectoryA(directory.c_str());
}

} // namespace

void JournalClearUndone(void) {
    Undone().clear();
}

void JournalReportUndone(const char* format, ...) {
    char item[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(item, sizeof item, format, args);
    va_end(args);
    Undone().push_back(item);
    LogWrite("%s\n", item);
    JournalLog("%s", item);
}

int JournalUndoneCount(void) {
    PlatformLockHold guard(JournalLock());
    return (int)Undone().size();
}

const char* JournalUndoneItem(int index) {
    PlatformLockHold guard(JournalLock());
    if (index < 0 || index >= (int)Undone().size()) return nullptr;
    return Undone()[(size_t)index].c_str();
}

int JournalUndo(const char* dir, const JournalRecords& records, int from) {
    Selection selection = SelectFirst(records, from);
    std::vector<std::string> again;
    // Withdrawn first, so that no restored file is deleted at the next reboot.
    int ok = WithdrawReboots(records, from, &again);
    if (!DeleteNewFiles(records, selection, from)) ok = 0;
    if (!PutAsidesBack(records, selection, from, dir)) ok = 0;
    if (!RestoreCopies(selection, dir)) ok = 0;
    RemoveNewDirectories(records, from);
    for (const std::string& path : again) {
        if (!ScheduleDeletion(path)) ok = 0;
    }
    return ok;
}

int JournalRollback(void) {
    // Raised before the wait, so the main thread refuses any further
    // remember; a copy in progress finishes first (see journal_state.h).
    journalRollbackBegun = 1;
    PlatformLockHold guard(JournalLock());
    if (!Journal.journalDir) return 1;
    if (Journal.committed) {
        JournalLog("Journal: the removal is committed; nothing to roll back");
        return 1;
    }
    JournalLog("Commencing rollback from %s", Journal.journalDir);
    if (Journal.partialPath[0]) {
        JournalLog("Removing partial file %s", Journal.partialPath);
        DeleteFileA(Journal.partialPath);
    }
    JournalClearUndone();
    // A list that cannot be read leaves the whole undo to the next run.
    JournalRecords records;
    int ok = JournalReadRecords(Journal.journalDir, &records) &&
             JournalUndo(Journal.journalDir, records, 0);
    Journal.keep = !ok;
    if (!ok)
        JournalLog("Rollback left %d item(s) undone; the journal stays in %s", (int)Undone().size(),
                   Journal.journalDir);
    JournalCheckState();
    return ok;
}
