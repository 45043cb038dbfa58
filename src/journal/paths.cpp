// Path helpers of the journal: absolute paths, copy layout, list files.
#include "journal/journal_state.h"
#include "support/fileutil.h"

#include "platform/win32.h"

#include <stdio.h>
#include <string.h>

namespace {

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

bool HasDriveDesignator(const char* path) {
    char c = path[0];
    return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && path[1] == ':';
}

// Ends of `count` path parts after `start`, for the server and share of a
// UNC root.
int SkipParts(const char* path, int start, int count) {
    int i = start;
    for (int part = 0; part < count; ++part) {
        while (path[i] && !IsSeparator(path[i]))
            ++i;
        if (part + 1 < count && path[i]) ++i;
    }
    return i;
}

} // namespace

int JournalAbsolutePath(const char* path, char* out) {
    if (PathIsAbsolute(path)) {
        int n = snprintf(out, kJournalEntrySize, "%s", path);
        return n >= 0 && n <= kJournalEntryMax;
    }
    // Taken now: a maintenance script may move the current directory, and a
    // rollback may run on the console handler's thread.
    char cwd[kJournalEntrySize];
    if (!RuntimeGetcwd(cwd, (int)sizeof cwd)) return 0;
    size_t length = strlen(cwd);
    const char* separator = length && IsSeparator(cwd[length - 1]) ? "" : "\\";
    int n = snprintf(out, kJournalEntrySize, "%s%s%s", cwd, separator, path);
    return n >= 0 && n <= kJournalEntryMax;
}

int JournalCopyPath(const char* path, char* out) {
    int n;
    if (HasDriveDesignator(path)) {
        n = snprintf(out, kJournalPathSize, "%s\\%c\\%s", Journal.journalDir, path[0], path + 2);
    } else {
        n = snprintf(out, kJournalPathSize, "%s\\%s", Journal.journalDir, path);
    }
    if (n < 0 || n >= kJournalPathSize) {
        out[0] = '\0';
        return 0;
    }
    return 1;
}

int JournalRootLength(const char* path) {
    if (HasDriveDesignator(path)) return IsSeparator(path[2]) ? 3 : 2;
    if (IsSeparator(path[0]) && IsSeparator(path[1])) return SkipParts(path, 2, 2);
    return IsSeparator(path[0]) ? 1 : 0;
}

int JournalAppendLine(const char* listPath, const char* line) {
    FILE* file = RuntimeFopen(listPath, "a+");
    if (!file) return 0;
    int ok = fprintf(file, "%s\n", line) > 0;
    if (fclose(file) != 0) ok = 0;
    return ok;
}

void JournalReadLines(const char* listPath, void (*visit)(const char* line, void* context),
                      void* context) {
    FILE* file = RuntimeFopen(listPath, "r");
    if (!file) return;
    char line[kJournalEntrySize * 5];
    bool cut = false;
    while (fgets(line, (int)sizeof line, file)) {
        size_t length = strlen(line);
        bool whole = length > 0 && line[length - 1] == '\n';
        if (whole && !cut) {
            line[length - 1] = '\0';
            visit(line, context);
        }
        // The rest of an over-long line belongs to a path that was never written.
        cut = !whole;
    }
    fclose(file);
}
