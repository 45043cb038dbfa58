// The journal's life: start, pause and resume, its own log, close.
#include "journal/journal.h"

#include "journal/journal_state.h"
#include "support/fileutil.h"
#include "support/log.h"

#include "platform/win32.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

JournalState Journal = {};
std::atomic<int> journalRollbackBegun{0};

// At namespace scope, so it is ready before the console handler can run.
static PlatformLock journalLock;

PlatformLock& JournalLock() {
    return journalLock;
}

namespace {

const char kJournalName[] = "journal";

// Fills one list path; 0 when it does not fit.
int ListPath(char* out, const char* name) {
    int n = snprintf(out, kJournalPathSize, "%s\\%s", Journal.journalDir, name);
    return n >= 0 && n < kJournalPathSize;
}

int FillListPaths(void) {
    return ListPath(Journal.logPath, "LOG") && ListPath(Journal.newFilesPath, "NEWFILES") &&
           ListPath(Journal.newDirsPath, "NEWDIRS") && ListPath(Journal.copiesPath, "COPIES") &&
           ListPath(Journal.rebootPath, "REBOOT");
}

void CreateEmpty(const char* path) {
    FILE* file = RuntimeFopen(path, "w");
    if (file) fclose(file);
}

void ForgetJournalDir(void) {
    free(Journal.journalDir);
    Journal.journalDir = nullptr;
    Journal.held.clear();
    Journal.newDirs.clear();
    Journal.partialPath[0] = '\0';
}

// Allocates `<absolute dir>\journal`, exactly long enough.
char* MakeJournalDir(const char* directory) {
    char absolute[kJournalEntrySize];
    if (!JournalAbsolutePath(directory, absolute)) return nullptr;
    size_t length = strlen(absolute) + 1 + sizeof kJournalName;
    char* path = (char*)malloc(length);
    if (path) snprintf(path, length, "%s\\%s", absolute, kJournalName);
    return path;
}

void RemovePartialCopy(void) {
    if (!Journal.partialPath[0]) return;
    JournalLog("Removing partial file %s", Journal.partialPath);
    DeleteFileA(Journal.partialPath);
}

} // namespace

int JournalStart(const char* directory) {
    PlatformLockHold guard(JournalLock());
    if (Journal.journalDir) return 0;
    // A new removal begins: whatever an earlier rollback refused is over.
    journalRollbackBegun = 0;
    if (!directory) return 0;
    Journal.journalDir = MakeJournalDir(directory);
    if (!Journal.journalDir) return 0;
    // Every list path must fit whole, or the journal would write elsewhere.
    if (!FillListPaths() || RuntimeMkdir(Journal.journalDir) != 0) {
        ForgetJournalDir();
        return 0;
    }
    CreateEmpty(Journal.logPath);
    CreateEmpty(Journal.newFilesPath);
    CreateEmpty(Journal.newDirsPath);
    CreateEmpty(Journal.copiesPath);
    CreateEmpty(Journal.rebootPath);
    JournalLog("Journal started in '%s'", Journal.journalDir);
    Journal.paused = 0;
    return 1;
}

void JournalPause(void) {
    PlatformLockHold guard(JournalLock());
    JournalLog("Journal Paused");
    Journal.paused = 1;
}

void JournalResume(void) {
    PlatformLockHold guard(JournalLock());
    JournalLog("Journal Resumed");
    Journal.paused = 0;
}

int JournalIsActive(void) {
    PlatformLockHold guard(JournalLock());
    return Journal.journalDir && !Journal.paused;
}

int JournalRollbackBegun(void) {
    return journalRollbackBegun.load();
}

void JournalClose(void) {
    PlatformLockHold guard(JournalLock());
    if (!Journal.journalDir) return;
    RemovePartialCopy();
    // The lists are not acted upon: every file stays as it is now.
    DeleteFileA(Journal.newFilesPath);
    DeleteFileA(Journal.newDirsPath);
    DeleteFileA(Journal.copiesPath);
    DeleteFileA(Journal.rebootPath);
    DeleteFileA(Journal.logPath);
    DirDeleteTree(Journal.journalDir);
    Journal.paused = 0;
    ForgetJournalDir();
}

void JournalLog(const char* format, ...) {
    PlatformLockHold guard(JournalLock());
    char message[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format ? format : "", args);
    va_end(args);
    FILE* file = Journal.journalDir ? RuntimeFopen(Journal.logPath, "a+") : nullptr;
    char stamp[64];
    LogTimeStamp(stamp, (int32_t)sizeof stamp, "%Y/%m/%d %X: ");
    char line[1024];
    LogFormatLine(line, file ? "" : "LOG: ", stamp, "", message);
    if (file) {
        fprintf(file, "%s", line);
        fclose(file);
    } else {
        fprintf(stderr, "%s", line);
    }
}
