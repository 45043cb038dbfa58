// Reboot operations the removal scheduled: recorded as they are made (see
// the REBOOT lines in journal_state.h), so an undo can withdraw them from
// PendingFileRenameOperations and the next reboot neither deletes nor
// replaces files the rollback put back. The withdrawal (winsys/pending.h)
// goes by the spelling the operation was scheduled with.
#include "journal/journal.h"

#include "journal/journal_state.h"
#include "winsys/pending.h"

#include "platform/win32.h"

#include <string>
#include <vector>

namespace {

// An aside is its original's path with one to ten "X" appended.
const int kMaxAsideSuffix = 10;

// The absolute spelling of the held file `absolute` is an aside of, or
// empty when it is none.
std::string OriginalOf(const char* absolute) {
    std::string key = JournalKeyOf(absolute);
    if (key.empty() || Journal.held.count(key)) return "";
    for (int n = 0; n < kMaxAsideSuffix && !key.empty() && key.back() == 'X'; ++n) {
        key.pop_back();
        auto found = Journal.held.find(key);
        if (found != Journal.held.end()) return found->second.spelling;
    }
    return "";
}

// Whether the deletion recorded at `index` is still pending: no later W
// record withdrew it.
bool StillPending(const std::vector<JournalRebootRecord>& records, size_t index,
                  const std::string& key) {
    for (size_t later = index + 1; later < records.size(); ++later) {
        if (records[later].kind == 'W' && JournalKeyOf(records[later].from.c_str()) == key)
            return false;
    }
    return true;
}

} // namespace

int JournalRememberReboot(const char* from, const char* to) {
    PlatformLockHold guard(JournalLock());
    // Recorded while paused too: the operation outlives the removal either way.
    if (!Journal.journalDir || !from) return 1;
    char fromAbsolute[kJournalEntrySize];
    char toAbsolute[kJournalEntrySize] = "";
    if (!JournalAbsolutePath(from, fromAbsolute) || (to && !JournalAbsolutePath(to, toAbsolute))) {
        JournalLog("Journal: Reboot operation on %.400s has too long a path\n", from);
        return 0;
    }
    JournalLog("Journal: Remembering reboot operation %s -> %s\n", fromAbsolute,
               to ? toAbsolute : "(delete)");
    // Raised before the append: a failed one may leave its line all the same.
    if (!to) Journal.deletions = 1;
    std::string line = std::to_string(Journal.level) + (to ? "\tR\t" : "\tD\t") + fromAbsolute +
                       "\t" + (to ? std::string(toAbsolute) : OriginalOf(fromAbsolute));
    if (JournalAppendRecord(JournalReboots, line)) return 1;
    JournalLog("Journal: Cannot record reboot operation on %s\n", fromAbsolute);
    return 0;
}

int JournalWithdrawDeletionOf(const char* path) {
    PlatformLockHold guard(JournalLock());
    // Every restored file asks: without a deletion recorded there is
    // nothing to read, and the list is read alone.
    if (!Journal.deletions) return 1;
    std::string key = Journal.journalDir && path ? JournalKeyOf(path) : std::string();
    if (key.empty()) return 1;
    std::vector<JournalRebootRecord> records;
    // Unread, the list may hold a deletion that would take the restored file.
    if (!JournalReadReboots(Journal.journalDir, &records)) return 0;
    for (size_t r = records.size(); r-- > 0;) {
        const JournalRebootRecord& record = records[r];
        // (J5) By key: the deferral may have spelt the file otherwise.
        if (record.kind != 'D' || JournalKeyOf(record.from.c_str()) != key) continue;
        if (!StillPending(records, r, key)) return 1;
        // The spelling the deferral used is the one the pending list holds.
        // Recorded before it is scheduled: one that never got scheduled is
        // withdrawn already.
        if (!PendingWithdraw(record.from.c_str(), nullptr) &&
            PendingHolds(record.from.c_str(), nullptr) != 0) {
            JournalLog("Cannot withdraw the reboot deletion of %s before restoring it",
                       record.from.c_str());
            return 0;
        }
        JournalLog("Journal: Withdrew the reboot deletion of %s: it is restored", path);
        // Recorded, so an undo neither withdraws someone else's operation nor
        // misses scheduling this one again when it goes back before it.
        std::string line = std::to_string(Journal.level) + "\tW\t" + record.from;
        if (!JournalAppendRecord(JournalReboots, line))
            JournalLog("Journal: Cannot record the withdrawal for %s\n", record.from.c_str());
        return 1;
    }
    return 1;
}
