// Reboot operations the removal scheduled: recorded as they are made, and
// withdrawn from PendingFileRenameOperations by a rollback, so the next
// reboot does not delete or replace files the rollback has put back.
//
// A REBOOT line is "KIND\tFROM\tFROM-ABSOLUTE\tTO\tTO-ABSOLUTE" (TO empty
// for a deletion). The withdrawal (winsys/pending.h) goes by the absolute
// paths; the given ones are kept for the reader of the file.
// KIND tells what the rollback does with FROM once the operation is gone:
//   D  a file the journal holds a copy of (an original): left alone;
//   A  an aside the removal made (a deleted file moved out of the way, a
//      file the removal created): deleted when it can be;
//   R  a rename: FROM is the aside that was to replace TO: deleted too.
#include "journal/journal.h"

#include "journal/journal_state.h"
#include "winsys/pending.h"

#include "platform/win32.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// An aside is its original's path with one to ten "X" appended.
const int kMaxAsideSuffix = 10;

struct RebootRecord {
    char kind;
    std::string from, fromAbsolute, to, toAbsolute;
};

// Whether the rollback may delete FROM: never a file the journal holds a
// copy of, nor one it knows nothing of; only what this removal made.
bool FromIsAside(const char* absolute) {
    std::string original = JournalKeyOf(absolute);
    auto found = Journal.held.find(original);
    if (found != Journal.held.end()) return found->second == JournalHeldNew;
    for (int n = 0; n < kMaxAsideSuffix && !original.empty() && original.back() == 'X'; ++n) {
        original.pop_back();
        if (Journal.held.count(original)) return true;
    }
    return false;
}

std::vector<std::string> SplitFields(const char* line) {
    std::vector<std::string> fields(1);
    for (const char* p = line; *p; ++p) {
        if (*p == '\t')
            fields.emplace_back();
        else
            fields.back().push_back(*p);
    }
    return fields;
}

void CollectRecord(const char* line, void* context) {
    std::vector<std::string> fields = SplitFields(line);
    if (fields.size() != 5 || fields[0].size() != 1) return;
    ((std::vector<RebootRecord>*)context)
        ->push_back({fields[0][0], fields[1], fields[2], fields[3], fields[4]});
}

// The REBOOT line of a record, as JournalRememberReboot writes it.
std::string RecordLine(const RebootRecord& record) {
    return std::string(1, record.kind) + "\t" + record.from + "\t" + record.fromAbsolute + "\t" +
           record.to + "\t" + record.toAbsolute;
}

} // namespace

void JournalRememberReboot(const char* from, const char* to) {
    PlatformLockHold guard(JournalLock());
    // Recorded while paused too: the operation outlives the removal either way.
    if (!Journal.journalDir || !from) return;
    char fromAbsolute[kJournalEntrySize];
    char toAbsolute[kJournalEntrySize] = "";
    if (!JournalAbsolutePath(from, fromAbsolute) || (to && !JournalAbsolutePath(to, toAbsolute)) ||
        strlen(from) > kJournalEntryMax || (to && strlen(to) > kJournalEntryMax)) {
        JournalLog("Journal: Reboot operation on %.400s has too long a path\n", from);
        return;
    }
    char kind = to ? 'R' : (FromIsAside(fromAbsolute) ? 'A' : 'D');
    JournalLog("Journal: Remembering reboot operation %s -> %s\n", fromAbsolute,
               to ? toAbsolute : "(delete)");
    std::string line = RecordLine({kind, from, fromAbsolute, to ? to : "", toAbsolute});
    if (!JournalAppendLine(Journal.rebootPath, line.c_str()))
        JournalLog("Journal: Cannot record reboot operation on %s\n", fromAbsolute);
}

int JournalWithdrawDeletionOf(const char* path) {
    PlatformLockHold guard(JournalLock());
    std::string key = Journal.journalDir && path ? JournalKeyOf(path) : std::string();
    if (key.empty()) return 1;
    std::vector<RebootRecord> records;
    JournalReadLines(Journal.rebootPath, CollectRecord, &records);
    size_t found = records.size();
    for (size_t r = records.size(); r-- > 0;) {
        // (J5) By key: the deferral may have spelt the file otherwise.
        bool deletion = records[r].kind == 'D' || records[r].kind == 'A';
        if (deletion && JournalKeyOf(records[r].fromAbsolute.c_str()) == key) {
            found = r;
            break;
        }
    }
    if (found == records.size()) return 1;
    // The spelling the deferral used is the one the pending list holds.
    const char* absolute = records[found].fromAbsolute.c_str();
    if (!PendingWithdraw(absolute, nullptr)) {
        JournalLog("Cannot withdraw the reboot deletion of %s before restoring it", absolute);
        return 0;
    }
    JournalLog("Journal: Withdrew the reboot deletion of %s: it is restored", path);
    // Forgotten too, so a rollback does not withdraw someone else's operation.
    records.erase(records.begin() + (long)found);
    FILE* list = RuntimeFopen(Journal.rebootPath, "w");
    if (!list) return 1;
    for (const RebootRecord& record : records)
        fprintf(list, "%s\n", RecordLine(record).c_str());
    fclose(list);
    return 1;
}

void JournalWithdrawReboots(void) {
    std::vector<RebootRecord> records;
    JournalReadLines(Journal.rebootPath, CollectRecord, &records);
    // The latest first, each taking the latest operation that matches, so
    // operations someone else scheduled for the same path stay. The paths
    // made absolute when they were scheduled serve: the current directory
    // may have moved since.
    for (size_t r = records.size(); r-- > 0;) {
        const RebootRecord& record = records[r];
        const char* to = record.kind == 'R' ? record.toAbsolute.c_str() : nullptr;
        if (!PendingWithdraw(record.fromAbsolute.c_str(), to))
            JournalLog("Cannot withdraw the reboot operation on %s", record.fromAbsolute.c_str());
    }
    for (const RebootRecord& record : records) {
        if (record.kind == 'D') continue;
        DeleteFileA(record.fromAbsolute.c_str());
    }
}
