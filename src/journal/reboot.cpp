// Reboot operations the removal scheduled: recorded as they are made, and
// withdrawn from PendingFileRenameOperations by a rollback, so the next
// reboot does not delete or replace files the rollback has put back.
//
// A REBOOT line is "KIND\tFROM\tFROM-ABSOLUTE\tTO\tTO-ABSOLUTE" (TO empty
// for a deletion). The pending list holds each path as the scheduling call
// received it, or made absolute (Windows does that), so both are kept.
// KIND tells what the rollback does with FROM once the operation is gone:
//   D  a file the journal holds a copy of (an original): left alone;
//   A  an aside the removal made (a deleted file moved out of the way, a
//      file the removal created): deleted when it can be;
//   R  a rename: FROM is the aside that was to replace TO: deleted too.
#include "journal/journal.h"

#include "journal/journal_state.h"

#include "platform/win32.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

const char kSessionManager[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
const char kPendingValue[] = "PendingFileRenameOperations";
// An aside is its original's path with one to ten "X" appended.
const int kMaxAsideSuffix = 10;

struct RebootRecord {
    char kind;
    std::string from, fromAbsolute, to, toAbsolute;
};

// Whether the rollback may delete FROM: never a file the journal holds a
// copy of, nor one it knows nothing of; only what this removal made.
bool FromIsAside(const char* absolute) {
    auto found = Journal.held.find(absolute);
    if (found != Journal.held.end()) return found->second == JournalHeldNew;
    std::string original = absolute;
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

// The path of a pending list string, without "!" (replace) and "\??\".
const char* PendingPath(const std::string& entry) {
    const char* path = entry.c_str();
    if (*path == '!') ++path;
    if (strncmp(path, "\\??\\", 4) == 0 || strncmp(path, "\\\\?\\", 4) == 0) path += 4;
    return path;
}

bool Names(const std::string& entry, const std::string& given, const std::string& absolute) {
    const char* path = PendingPath(entry);
    return JournalSamePath(path, given.c_str()) || JournalSamePath(path, absolute.c_str());
}

bool PairMatches(const std::string& from, const std::string& to, const RebootRecord& record) {
    if (!Names(from, record.from, record.fromAbsolute)) return false;
    if (record.kind != 'R') return to.empty();
    return !to.empty() && Names(to, record.to, record.toAbsolute);
}

// The list as strings, read in pairs: an empty string is a deletion's
// target; only an odd empty string at the very end is the terminator.
std::vector<std::string> SplitPending(const std::vector<char>& data) {
    std::vector<std::string> strings;
    size_t start = 0;
    while (start < data.size()) {
        size_t end = start;
        while (end < data.size() && data[end])
            ++end;
        strings.emplace_back(data.data() + start, end - start);
        start = end + 1;
    }
    if (strings.size() % 2 && strings.back().empty()) strings.pop_back();
    return strings;
}

int ReadPending(HKEY key, std::vector<char>* data) {
    DWORD type = 0, size = 0;
    if (RegQueryValueExA(key, kPendingValue, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return 0;
    data->assign(size, '\0');
    if (size == 0) return 1;
    if (RegQueryValueExA(key, kPendingValue, nullptr, &type, (LPBYTE)data->data(), &size) !=
        ERROR_SUCCESS)
        return 0;
    data->resize(size);
    return 1;
}

int WritePending(HKEY key, const std::vector<std::string>& strings) {
    if (strings.empty()) {
        LSTATUS status = RegDeleteValueA(key, kPendingValue);
        return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
    }
    std::string data;
    for (const std::string& s : strings)
        data.append(s).push_back('\0');
    data.push_back('\0');
    return RegSetValueExA(key, kPendingValue, 0, REG_MULTI_SZ, (const BYTE*)data.data(),
                          (DWORD)data.size()) == ERROR_SUCCESS;
}

// Takes out the latest pair that matches each record, the latest record
// first, so operations someone else scheduled for the same path stay.
int WithdrawFromList(std::vector<std::string>* strings, const std::vector<RebootRecord>& records) {
    int removed = 0;
    for (size_t r = records.size(); r-- > 0;) {
        for (size_t i = strings->size() / 2; i-- > 0;) {
            if (!PairMatches((*strings)[2 * i], (*strings)[2 * i + 1], records[r])) continue;
            strings->erase(strings->begin() + 2 * i, strings->begin() + 2 * i + 2);
            ++removed;
            break;
        }
    }
    return removed;
}

void WithdrawPending(const std::vector<RebootRecord>& records) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                      &key) != ERROR_SUCCESS) {
        JournalLog("Cannot open the pending reboot operations");
        return;
    }
    std::vector<char> data;
    if (!ReadPending(key, &data)) {
        JournalLog("Cannot read the pending reboot operations");
    } else {
        std::vector<std::string> strings = SplitPending(data);
        if (WithdrawFromList(&strings, records) && !WritePending(key, strings))
            JournalLog("Cannot withdraw the pending reboot operations");
    }
    RegCloseKey(key);
}

} // namespace

void JournalRememberReboot(const char* from, const char* to) {
    std::lock_guard<std::recursive_mutex> guard(JournalLock());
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
    std::string line = std::string(1, kind) + "\t" + from + "\t" + fromAbsolute + "\t" +
                       (to ? to : "") + "\t" + toAbsolute;
    if (!JournalAppendLine(Journal.rebootPath, line.c_str()))
        JournalLog("Journal: Cannot record reboot operation on %s\n", fromAbsolute);
}

void JournalWithdrawReboots(void) {
    std::vector<RebootRecord> records;
    JournalReadLines(Journal.rebootPath, CollectRecord, &records);
    if (records.empty()) return;
    WithdrawPending(records);
    for (const RebootRecord& record : records) {
        if (record.kind == 'D') continue;
        DeleteFileA(record.fromAbsolute.c_str());
    }
}
