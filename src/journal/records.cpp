// The lists of a journal directory read back as records; a line that does
// not parse is skipped and logged, never acted on.
#include "journal/journal.h"
#include "journal/journal_state.h"

#include <ctype.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace {

// A level or a hex number: digits only, whole field.
bool Number(const std::string& field, int base, unsigned long* value) {
    // Nine decimal digits reach at most 999999999, so the parsers' cast of a level to int cannot
    // overflow.
    if (field.empty() || field.size() > 9) return false;
    char* end = nullptr;
    *value = strtoul(field.c_str(), &end, base);
    // strtoul also takes leading blanks and a sign, so for a decimal field the first character
    // must itself be a digit: "-1" and " 1" are refused.
    return *end == '\0' && (base == 16 || (field[0] >= '0' && field[0] <= '9'));
}

bool Path(const std::string& field) {
    return !field.empty() && field.size() <= (size_t)kJournalEntryMax;
}

// The time stays text because RestoreCopy compares it as text with what JournalWriteTimeText
// gives.
bool WriteTime(const std::string& field) {
    if (field == "-") return true;
    if (field.size() != 16) return false;
    for (char c : field) {
        // Without the cast, a byte above 127 could reach isxdigit as a negative value, which is
        // undefined.
        if (!isxdigit((unsigned char)c)) return false;
    }
    return true;
}

// "C" and a number of at most ten digits.
bool CopyName(const std::string& field) {
    // The name becomes part of the copy's path, so nothing but digits may follow the "C": "C12"
    // passes, while "C" and "C1\x" do not.
    if (field.size() < 2 || field.size() > 11 || field[0] != 'C') return false;
    for (size_t i = 1; i < field.size(); ++i) {
        if (field[i] < '0' || field[i] > '9') return false;
    }
    return true;
}

// A record of the earlier layout has no copy name: its copy's path came
// from the file's.
bool ParseCopy(const std::vector<std::string>& f, JournalRecords* out) {
    unsigned long level, attributes;
    bool named = f.size() == 5;
    // The field count is tested first, since the later tests index into f. The path is the last
    // field in both layouts, hence f.back().
    if ((f.size() != 4 && !named) || !Number(f[0], 10, &level) || !Number(f[1], 16, &attributes) ||
        !WriteTime(f[2]) || (named && !CopyName(f[3])) || !Path(f.back()))
        return false;
    out->copies.push_back({(int)level, attributes, f[2], named ? f[3] : "", f.back()});
    return true;
}

bool ParsePath(const std::vector<std::string>& f, std::vector<JournalPathRecord>* out) {
    unsigned long level;
    if (f.size() != 2 || !Number(f[0], 10, &level) || !Path(f[1])) return false;
    out->push_back({(int)level, f[1]});
    return true;
}

bool ParseReboot(const std::vector<std::string>& f, JournalRecords* out) {
    unsigned long level;
    if (f.size() < 3 || !Number(f[0], 10, &level) || f[1].size() != 1 || !Path(f[2])) return false;
    char kind = f[1][0];
    // A deletion has four fields even when it is no aside: JournalRememberReboot then writes an
    // empty last one, so f[3] is checked only for R.
    bool shaped = (kind == 'D' && f.size() == 4) || (kind == 'R' && f.size() == 4 && Path(f[3])) ||
                  (kind == 'W' && f.size() == 3);
    if (!shaped) return false;
    out->reboots.push_back({(int)level, kind, f[2], f.size() == 4 ? f[3] : ""});
    return true;
}

bool Parse(int list, const std::vector<std::string>& f, JournalRecords* out) {
    switch (list) {
    case JournalCopies:
        return ParseCopy(f, out);
    case JournalNewFiles:
        return ParsePath(f, &out->newFiles);
    case JournalNewDirs:
        return ParsePath(f, &out->newDirs);
    // Any list not named above is read as reboot records, so a new list needs its own case.
    default:
        return ParseReboot(f, out);
    }
}

// `report`: a list that cannot be read is an item an undo left undone.
int ReadList(const char* dir, int list, JournalRecords* records, bool report) {
    char path[kJournalPathSize];
    if (!JournalListPath(dir, list, path)) {
        if (report)
            JournalReportUndone("Failed to read the journal list in %s (path too long)", dir);
        return 0;
    }
    std::vector<std::string> lines;
    int error = 0;
    if (!JournalReadLines(path, &lines, &error)) {
        if (report)
            JournalReportUndone("Failed to read the journal list %s (error %d)", path, error);
        return 0;
    }
    // A malformed line does not fail the read. Records keep the order of their lines, on which
    // StillPending and WithdrawReboots rely to tell which operation came later.
    for (const std::string& line : lines) {
        if (!Parse(list, JournalFields(line), records))
            JournalLog("Journal: malformed record in %s skipped: %.400s", path, line.c_str());
    }
    return 1;
}

} // namespace

int JournalReadRecords(const char* dir, JournalRecords* records) {
    *records = JournalRecords();
    int ok = 1;
    for (int list = 0; list < kJournalLists; ++list) {
        // Reading goes on after a failure, so each unreadable list is reported; the 0 returned
        // then keeps JournalRollback from undoing anything.
        if (!ReadList(dir, list, records, true)) ok = 0;
    }
    return ok;
}

int JournalReadReboots(const char* dir, std::vector<JournalRebootRecord>* reboots) {
    JournalRecords records;
    // Not reported, since the caller here is restoring a file, not undoing. On failure the result
    // is empty, so the return value must be checked.
    int ok = ReadList(dir, JournalReboots, &records, false);
    *reboots = records.reboots;
    return ok;
}
