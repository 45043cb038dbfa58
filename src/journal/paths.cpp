// Path and file helpers of the journal: absolute spellings and keys, the
// copy layout, durable list records and copies, list lines read back.
#include "journal/journal.h"
#include "journal/journal_state.h"
#include "support/flushgroup.h"
#include "support/pathsyntax.h"

#include "platform/runtime.h"
#include "platform/win32.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

const char* const kListNames[kJournalLists] = {"COPIES", "NEWFILES", "NEWDIRS", "REBOOT"};
const size_t kCopyBlock = 64 * 1024;

bool HasDriveDesignator(const char* path) {
    char c = path[0];
    return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && path[1] == ':';
}

// Commits what was written, then closes; 1 when both worked.
int CommitAndClose(FILE* file) {
    int ok = RuntimeCommit(file) == 0;
    if (fclose(file) != 0) ok = 0;
    return ok;
}

int CommitList(int list) {
    char path[kJournalPathSize];
    if (!JournalListPath(Journal.journalDir, list, path)) return 0;
    FILE* file = RuntimeFopen(path, "a");
    return file && CommitAndClose(file);
}

// Puts the list back to its first `length` bytes, replaced whole by a
// durable rename; 1 when it holds exactly those bytes now.
int CutBack(const char* path, long long length) {
    RuntimeStatInfo now;
    if (RuntimeStat(path, &now) == 0 && now.size == length) return 1;
    char cut[kJournalPathSize + 4];
    snprintf(cut, sizeof cut, "%s.cut", path);
    FILE* in = RuntimeFopen(path, "rb");
    FILE* out = in ? RuntimeFopen(cut, "wb") : nullptr;
    if (!out) {
        if (in) fclose(in);
        return 0;
    }
    std::vector<char> kept((size_t)length);
    int ok = fread(kept.data(), 1, kept.size(), in) == kept.size();
    fclose(in);
    if (ok && !kept.empty()) ok = fwrite(kept.data(), 1, kept.size(), out) == kept.size();
    if (!CommitAndClose(out)) ok = 0;
    if (ok && MoveFileExA(cut, path, MOVEFILE_REPLACE_EXISTING)) return 1;
    DeleteFileA(cut);
    return 0;
}

// One line of a list: `line` holds it without its end. 0 at the end of the
// file, or for a last line that was never completed.
enum LineRead { LineEnd, LineWhole, LineDamaged };
LineRead ReadLine(FILE* file, std::string* line) {
    line->clear();
    bool damaged = false;
    int c;
    while ((c = getc(file)) != EOF && c != '\n') {
        if (c == '\0' || line->size() >= (size_t)kJournalEntrySize * 3) damaged = true;
        if (!damaged) line->push_back((char)c);
    }
    if (c == EOF) return LineEnd;
    if (!line->empty() && line->back() == '\r') line->pop_back(); // read in binary
    return damaged ? LineDamaged : LineWhole;
}

// 1 when `path` names nothing: the open said so and the directory entry
// agrees (a refused open may also say "not found").
bool ListMissing(const char* path, int error) {
    if (error != ENOENT && error != ENOTDIR) return false;
    if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) return false;
    return JournalMissingError(GetLastError());
}

// One attempt at the whole list: 1 read to its end, 0 not there (empty),
// -1 failed (`error` set).
int ReadListOnce(const char* listPath, std::vector<std::string>* lines, int* error) {
    lines->clear();
    errno = 0;
    // Binary: the Microsoft runtime's text mode ends a file at a Ctrl-Z.
    FILE* file = RuntimeFopen(listPath, "rb");
    if (!file) {
        *error = errno ? errno : EIO;
        return ListMissing(listPath, *error) ? 0 : -1;
    }
    std::string line;
    LineRead read;
    for (int number = 1; (read = ReadLine(file, &line)) != LineEnd; ++number) {
        if (read == LineWhole)
            lines->push_back(line);
        else
            JournalLog("Journal: damaged line %d of %s skipped", number, listPath);
    }
    int failed = ferror(file);
    if (failed) *error = errno ? errno : EIO;
    fclose(file);
    return failed ? -1 : 1;
}

} // namespace

int JournalListPath(const char* dir, int list, char* out) {
    int n = snprintf(out, kJournalPathSize, "%s\\%s", dir ? dir : "", kListNames[list]);
    return dir && n >= 0 && n < kJournalPathSize;
}

// Taken at the call: a maintenance script may move the current directory,
// and a rollback may run on the console handler's thread.
int JournalAbsolutePath(const char* path, char* out) {
    return PathAbsolute(path, out, kJournalEntryMax + 1);
}

int JournalKey(const char* path, char* out) {
    return PathCanonicalKey(path, out, kJournalEntryMax + 1);
}

std::string JournalKeyOf(const char* path) {
    char key[kJournalEntrySize];
    return JournalKey(path, key) ? std::string(key) : std::string();
}

int JournalCopyPath(const char* dir, int level, const char* name, char* out) {
    int n = level ? snprintf(out, kJournalPathSize, "%s\\S%d\\%s", dir, level, name)
                  : snprintf(out, kJournalPathSize, "%s\\%s", dir, name);
    if (n < 0 || n >= kJournalPathSize) {
        out[0] = '\0';
        return 0;
    }
    return 1;
}

std::string JournalNewCopyName(void) {
    return "C" + std::to_string(++Journal.copiesNamed);
}

std::string JournalCopyName(const JournalCopyRecord& record) {
    if (!record.copy.empty()) return record.copy;
    const std::string& path = record.path;
    if (HasDriveDesignator(path.c_str())) return path.substr(0, 1) + path.substr(2);
    return path;
}

int JournalAppendRecord(int list, const std::string& line, int* lineLeft) {
    if (lineLeft) *lineLeft = 0;
    char path[kJournalPathSize];
    if (!JournalListPath(Journal.journalDir, list, path)) return 0;
    RuntimeStatInfo before;
    long long length = RuntimeStat(path, &before) == 0 ? before.size : 0;
    FILE* file = RuntimeFopen(path, "a");
    if (!file) return 0;
    int ok = fprintf(file, "%s\n", line.c_str()) > 0;
    if (Journal.batch) {
        Journal.unflushed |= 1 << list;
        if (fclose(file) != 0) ok = 0;
    } else if (!CommitAndClose(file)) {
        ok = 0;
    }
    // The line may be on disk all the same: a record its caller takes as
    // never made must not be undone, nor joined to the next one.
    if (!ok && !CutBack(path, length)) {
        JournalLog("Journal: a failed record may stay in %s", path);
        if (lineLeft) *lineLeft = 1;
    }
    return ok;
}

int JournalFlush(void) {
    // Copies and restored files first: a record written before its copy is
    // durable could reach the disk first.
    int ok = FlushGroupFlush();
    if (ok)
        ok = JournalWritePendingCopies();
    else
        JournalDropPendingCopies(0);
    for (int list = 0; list < kJournalLists; ++list) {
        if (!(Journal.unflushed & (1 << list))) continue;
        if (CommitList(list))
            Journal.unflushed &= ~(1 << list);
        else
            ok = 0;
    }
    return ok;
}

int JournalReadLines(const char* listPath, std::vector<std::string>* lines, int* error) {
    int why = 0;
    for (int attempt = 1;; ++attempt) {
        int read = ReadListOnce(listPath, lines, &why);
        if (read >= 0) return 1;
        if (attempt >= kJournalReadAttempts) break;
        Sleep(kJournalReadRetryMilliseconds);
    }
    lines->clear();
    JournalLog("Journal: cannot read %s (error %d)", listPath, why);
    if (error) *error = why;
    return 0;
}

std::vector<std::string> JournalFields(const std::string& line) {
    std::vector<std::string> fields(1);
    for (char c : line) {
        if (c == '\t')
            fields.emplace_back();
        else
            fields.back().push_back(c);
    }
    return fields;
}

int JournalCopyDurably(const char* source, const char* destination, unsigned long* error,
                       int* deferred) {
    if (deferred) *deferred = 0;
    FILE* in = RuntimeFopen(source, "rb");
    if (!in) {
        *error = (unsigned long)errno;
        return 0;
    }
    FILE* out = RuntimeFopen(destination, "wb");
    if (!out) {
        *error = (unsigned long)errno;
        fclose(in);
        return 0;
    }
    std::vector<char> block(kCopyBlock);
    int ok = 1;
    size_t got;
    while (ok && (got = fread(block.data(), 1, block.size(), in)) > 0)
        ok = fwrite(block.data(), 1, got, out) == got;
    if (ferror(in)) ok = 0;
    fclose(in);
    int grouped = deferred && Journal.batch && FlushGroupDefer(out, destination);
    if (!FlushGroupClose(out)) ok = 0;
    if (deferred) *deferred = grouped;
    if (!ok) *error = errno ? (unsigned long)errno : (unsigned long)EIO;
    return ok;
}

int JournalSameContent(const char* a, const char* b) {
    FILE* first = RuntimeFopen(a, "rb");
    FILE* second = first ? RuntimeFopen(b, "rb") : nullptr;
    if (!second) {
        if (first) fclose(first);
        return -1;
    }
    std::vector<char> x(kCopyBlock), y(kCopyBlock);
    int same = 1;
    while (same) {
        size_t gotX = fread(x.data(), 1, x.size(), first);
        size_t gotY = fread(y.data(), 1, y.size(), second);
        if (gotX != gotY || memcmp(x.data(), y.data(), gotX) != 0) same = 0;
        if (gotX == 0) break;
    }
    if (ferror(first) || ferror(second)) same = -1;
    fclose(first);
    fclose(second);
    return same;
}

std::string JournalWriteTimeText(const char* path) {
    // From the directory entry: no open, so it is read while others hold
    // the file whatever they share.
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return "-";
    return JournalTimeText(data.ftLastWriteTime);
}

std::string JournalTimeText(const FILETIME& written) {
    char text[24];
    snprintf(text, sizeof text, "%08lx%08lx", (unsigned long)written.dwHighDateTime,
             (unsigned long)written.dwLowDateTime);
    return text;
}

int JournalSetWriteTime(const char* path, const std::string& text) {
    if (text == "-" || JournalWriteTimeText(path) == text) return 1;
    unsigned long long ticks = strtoull(text.c_str(), nullptr, 16);
    FILETIME written = {(DWORD)ticks, (DWORD)(ticks >> 32)};
    HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    BOOL ok = SetFileTime(file, nullptr, nullptr, &written);
    if (!CloseHandle(file)) ok = FALSE;
    return ok ? 1 : 0;
}
