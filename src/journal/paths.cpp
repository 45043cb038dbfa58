// Path helpers of the journal: absolute paths and keys, copy layout, list
// files.
#include "journal/journal_state.h"
#include "support/fileutil.h"
#include "support/pathsyntax.h"

#include "platform/win32.h"

#include <stdio.h>
#include <string.h>

namespace {

bool HasDriveDesignator(const char* path) {
    char c = path[0];
    return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && path[1] == ':';
}

} // namespace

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
