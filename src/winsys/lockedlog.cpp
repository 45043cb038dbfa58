// The locked-file log: appended around each write, never held open.
#include "winsys/lockedlog.h"

#include "journal/journal.h"
#include "support/fileutil.h"
#include "winsys/pending.h"

#include "platform/runtime.h"
#include "platform/win32.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

const int kLineSize = 2048;

bool SameLine(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        char x = *a >= 'a' && *a <= 'z' ? (char)(*a - 32) : *a;
        char y = *b >= 'a' && *b <= 'z' ? (char)(*b - 32) : *b;
        if (x != y) return false;
    }
    return *a == *b;
}

// `lines` without those the log lists already (names compare without
// case, as Windows compares them): one operation, one line, however many
// times a removal comes to it (a deferred deletion and then a replacement
// of the same file both list its deletion).
std::string NotListed(const char* logPath, const char* lines) {
    std::vector<std::string> listed;
    if (FILE* log = RuntimeFopen(logPath, "r")) {
        char line[kLineSize];
        while (fgets(line, sizeof line, log))
            listed.push_back(line);
        fclose(log);
    }
    std::string kept;
    for (const char* start = lines; *start;) {
        const char* end = strchr(start, '\n');
        std::string line(start, end ? (size_t)(end - start + 1) : strlen(start));
        bool seen = false;
        for (const std::string& old : listed)
            if (SameLine(old.c_str(), line.c_str())) seen = true;
        if (!seen) {
            kept += line;
            listed.push_back(line);
        }
        start += line.size();
    }
    return kept;
}

int Append(const char* logPath, const char* lines) {
    if (!FileExists(logPath)) {
        // The log goes away at the reboot that carries out what it lists. The
        // journal learns of it, so a rollback that withdraws those operations
        // withdraws this one too; it learns first, so that no deletion is
        // pending that it does not know of. A log nothing would delete is not
        // made: it would stay for good.
        if (!JournalRememberReboot(logPath, nullptr)) return 0;
        if (!PendingSchedule(logPath, nullptr)) return 0;
    }
    FILE* log = RuntimeFopen(logPath, "a");
    if (!log) return 0;
    // A full disk must say "Can't append", not leave the lines out quietly;
    // committed, as every file a completed removal leaves must be.
    int ok = fputs(lines, log) >= 0;
    if (RuntimeCommit(log) != 0) ok = 0;
    if (fclose(log) != 0) ok = 0;
    return ok;
}

} // namespace

int LockedLogAppend(const char* logPath, const char* lines) {
    if (!logPath || !lines) return 0;
    // The log is a file of the install directory like any other: a rollback
    // puts it back as it was (or deletes it when this removal created it).
    // One the journal cannot take is not written.
    std::string fresh = NotListed(logPath, lines);
    if (fresh.empty()) return 1;
    if (!JournalChangeBegin(logPath)) return 0;
    int ok = Append(logPath, fresh.c_str());
    JournalChangeEnd();
    return ok;
}
