// The journal's life: start, pause and resume, the commit record, recovery of a
// dead removal's journal, its own log, close.
#include "journal/journal.h"

#include "journal/journal_state.h"
#include "support/flushgroup.h"
#include "support/fileutil.h"
#include "support/log.h"

#include "platform/win32.h"

#include <assert.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

JournalState Journal = {};
std::atomic<int> journalRollbackBegun{0};

// At namespace scope, so it is ready before the console handler can run.
static PlatformLock journalLock;

PlatformLock& JournalLock() {
    return journalLock;
}

namespace {

const char kJournalName[] = "journal";
const char kCommittedName[] = "COMMITTED";
// Where JournalLog writes during a recovery: the dead journal's own LOG.
char recoveryLog[kJournalPathSize];
// The started journal's LOG, open while the journal is: a removal logs a
// line for every file it remembers, and opening the file for each one cost
// more than the line. Closed before the LOG is deleted.
FILE* keptLog = nullptr;

void CloseKeptLog(void) {
    if (keptLog) fclose(keptLog);
    keptLog = nullptr;
}

void CreateEmpty(const char* path) {
    FILE* file = RuntimeFopen(path, "w");
    if (file) fclose(file);
}

void ForgetJournalDir(void) {
    CloseKeptLog();
    free(Journal.journalDir);
    Journal.journalDir = nullptr;
    Journal.held.clear();
    Journal.newDirs.clear();
    Journal.pinnedCopies.clear();
    Journal.pendingCopies.clear();
    Journal.links.clear();
    Journal.frozen.clear();
    Journal.linkedCopies.clear();
    Journal.madeDirs.clear();
    Journal.linksMissing = 0;
    Journal.copiesNamed = 0;
    Journal.partialPath[0] = '\0';
    Journal.level = 0;
    Journal.batch = 0;
    Journal.unflushed = 0;
    Journal.committed = 0;
    Journal.keep = 0;
    Journal.deletions = 0;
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

// Every list path must fit whole, or the journal would write elsewhere.
int CreateLists(void) {
    int n = snprintf(Journal.logPath, kJournalPathSize, "%s\\LOG", Journal.journalDir);
    if (n < 0 || n >= kJournalPathSize) return 0;
    char paths[kJournalLists][kJournalPathSize];
    for (int list = 0; list < kJournalLists; ++list) {
        if (!JournalListPath(Journal.journalDir, list, paths[list])) return 0;
    }
    if (RuntimeMkdir(Journal.journalDir) != 0) return 0;
    CreateEmpty(Journal.logPath);
    for (int list = 0; list < kJournalLists; ++list)
        CreateEmpty(paths[list]);
    return 1;
}

void RemovePartialCopy(void) {
    if (!Journal.partialPath[0]) return;
    JournalLog("Removing partial file %s", Journal.partialPath);
    DeleteFileA(Journal.partialPath);
}

int CommittedPath(const char* dir, char* out) {
    int n = snprintf(out, kJournalPathSize, "%s\\%s", dir, kCommittedName);
    return n >= 0 && n < kJournalPathSize;
}

// 1 when the commit record is there, 0 when it is not, -1 when that cannot
// be told (its entry refused for a moment, and again after a few tries).
int CommitState(const char* path) {
    for (int attempt = 1;; ++attempt) {
        if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) return 1;
        if (JournalMissingError(GetLastError())) return 0;
        if (attempt >= kJournalReadAttempts) return -1;
        Sleep(kJournalReadRetryMilliseconds);
    }
}

// Everything in the journal directory but the COMMITTED record: lists,
// log and copies.
void DeleteAllButCommitted(const char* dir) {
    char pattern[kJournalPathSize];
    int n = snprintf(pattern, sizeof pattern, "%s\\*", dir);
    if (n < 0 || n >= kJournalPathSize) return;
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA(pattern, &entry);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        const char* name = entry.cFileName;
        if (!strcmp(name, ".") || !strcmp(name, "..") || !strcmp(name, kCommittedName)) continue;
        char path[kJournalPathSize];
        n = snprintf(path, sizeof path, "%s\\%s", dir, name);
        if (n < 0 || n >= kJournalPathSize) continue;
        PathRemoveEntry(path, entry.dwFileAttributes); // a link goes as a link
    } while (FindNextFileA(find, &entry));
    FindClose(find);
}

// Directories of committed journals renamed aside at their close. One
// thread deletes them while the next removals go on (each deletion of a
// file may wait for the disk); JournalDeleteSetAside, before the scratch
// directory goes, waits for it and deletes what it has not. Nothing in them
// is read again, so a death at any moment leaves nothing to recover: the
// next run deletes the dead scratch directory with whatever is left of them.
// Plain arrays: nothing here is destroyed at exit while the thread runs.
constexpr int kAsideQueue = 16;
struct AsideDeleter {
    PlatformLock lock;                         // guards everything below
    char queue[kAsideQueue][kJournalPathSize]; // set aside, not yet taken for deletion
    int queued = 0;
    HANDLE thread = nullptr; // the deleting thread, until waited for
    int running = 0;         // 1 while the thread takes from the queue
};
AsideDeleter asides;
int setAsideCount = 0;

DWORD WINAPI DeleteAsides(LPVOID) {
    for (;;) {
        char dir[kJournalPathSize];
        {
            PlatformLockHold guard(asides.lock);
            if (asides.queued == 0) {
                asides.running = 0;
                return 0;
            }
            memcpy(dir, asides.queue[0], sizeof dir);
            --asides.queued;
            memmove(asides.queue[0], asides.queue[1], (size_t)asides.queued * sizeof dir);
        }
        DirDeleteTree(dir);
    }
}

// Queues a directory set aside and makes sure the thread runs; one that
// cannot start leaves it for JournalDeleteSetAside. With the queue full (the
// disk far behind) it is deleted here.
void QueueAside(const char* dir) {
    PlatformLockHold guard(asides.lock);
    if (asides.queued == kAsideQueue) {
        DirDeleteTree(dir);
        return;
    }
    snprintf(asides.queue[asides.queued++], kJournalPathSize, "%s", dir);
    if (asides.running) return;
    if (asides.thread) {
        // Done with the queue already: it ends without taking the lock.
        WaitForSingleObject(asides.thread, INFINITE);
        CloseHandle(asides.thread);
        asides.thread = nullptr;
    }
    DWORD id;
    asides.thread = CreateThread(nullptr, 0, DeleteAsides, nullptr, 0, &id);
    if (asides.thread) asides.running = 1;
}

// Renames the committed journal's directory aside, for JournalDeleteSetAside;
// 0 when it stays where it is. Nothing in it is read again: the next run
// that finds it deletes it with the scratch directory.
int SetAside(void) {
    CloseKeptLog();
    char aside[kJournalPathSize];
    int n = snprintf(aside, sizeof aside, "%s-%d", Journal.journalDir, setAsideCount + 1);
    if (n < 0 || n >= kJournalPathSize || !MoveFileExA(Journal.journalDir, aside, 0)) return 0;
    ++setAsideCount;
    QueueAside(aside);
    return 1;
}

void DeleteJournalDir(void) {
    for (int list = 0; list < kJournalLists; ++list) {
        char path[kJournalPathSize];
        if (JournalListPath(Journal.journalDir, list, path)) DeleteFileA(path);
    }
    CloseKeptLog();
    DeleteFileA(Journal.logPath);
    DeleteAllButCommitted(Journal.journalDir);
    // Last of the records: a death before this still reads as committed,
    // never as an unfinished removal to roll back.
    char committed[kJournalPathSize];
    if (CommittedPath(Journal.journalDir, committed)) DeleteFileA(committed);
    DirDeleteTree(Journal.journalDir);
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
    if (!CreateLists()) {
        ForgetJournalDir();
        return 0;
    }
    JournalClearUndone();
    JournalLog("Journal started in '%s'", Journal.journalDir);
    Journal.paused = 0;
    FlushGroupStart();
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

const char* JournalDirectory(void) {
    PlatformLockHold guard(JournalLock());
    return Journal.journalDir;
}

void JournalDeleteSetAside(void) {
    HANDLE thread;
    {
        PlatformLockHold guard(asides.lock);
        thread = asides.thread;
        asides.thread = nullptr;
    }
    // Waited for outside the lock: the thread takes it once more to end.
    if (thread) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    PlatformLockHold guard(asides.lock);
    for (int i = 0; i < asides.queued; ++i)
        DirDeleteTree(asides.queue[i]);
    asides.queued = 0;
    asides.running = 0;
}

namespace {

void Close(bool setAsideCommitted) {
    PlatformLockHold guard(JournalLock());
    if (!Journal.journalDir) return;
    RemovePartialCopy();
    // Normally done by the commit already; files written after it flush now.
    if (!FlushGroupFlush())
        JournalLog("Journal: files written since the last flush may not be durable");
    FlushGroupStop();
    // The lists are not acted upon: every file stays as it is now. A journal
    // that still holds undone work stays for the next run to finish.
    if (Journal.keep)
        JournalLog("Journal kept in %s: the next run finishes its rollback", Journal.journalDir);
    else if (!(setAsideCommitted && Journal.committed && SetAside()))
        DeleteJournalDir();
    Journal.paused = 0;
    ForgetJournalDir();
    JournalCheckState();
}

} // namespace

void JournalClose(void) {
    Close(false);
}

void JournalCloseSetAside(void) {
    Close(true);
}

int JournalKeptAtClose(void) {
    PlatformLockHold guard(JournalLock());
    return Journal.journalDir && Journal.keep;
}

int JournalMarkCommitted(void) {
    PlatformLockHold guard(JournalLock());
    if (!Journal.journalDir) return 0;
    // Everything durable first: the record's mere name reads as committed
    // to the next run, whatever a power loss leaves of its text.
    if (!JournalFlush()) return 0;
    char path[kJournalPathSize];
    FILE* file = CommittedPath(Journal.journalDir, path) ? RuntimeFopen(path, "w") : nullptr;
    if (!file) return 0;
    int ok = fputs("committed\n", file) >= 0 && RuntimeCommit(file) == 0;
    if (fclose(file) != 0) ok = 0;
    if (!ok) {
        // Half a commit record must not stand for a whole one.
        DeleteFileA(path);
        return 0;
    }
    Journal.committed = 1;
    JournalLog("Journal: the removal is committed");
    return 1;
}

int JournalRecover(const char* journalDir, int* committed) {
    PlatformLockHold guard(JournalLock());
    if (committed) *committed = 0;
    JournalClearUndone();
    char path[kJournalPathSize];
    if (!journalDir || !CommittedPath(journalDir, path)) return 0;
    int n = snprintf(recoveryLog, sizeof recoveryLog, "%s\\LOG", journalDir);
    if (n < 0 || n >= kJournalPathSize) recoveryLog[0] = '\0';
    int ok = 1;
    int state = CommitState(path);
    if (state < 0) {
        // Rolling back a committed removal would undo what is already final.
        JournalReportUndone("Failed to read the commit record %s (error %lu)", path,
                            (unsigned long)GetLastError());
        ok = 0;
    } else if (state) {
        if (committed) *committed = 1;
        JournalLog("Recovery: the removal in %s was committed; nothing to undo", journalDir);
    } else {
        JournalLog("Recovery: rolling back the removal in %s", journalDir);
        JournalRecords records;
        ok = JournalReadRecords(journalDir, &records) && JournalUndo(journalDir, records, 0);
        JournalLog("Recovery: %s", ok ? "rolled back" : "items left undone; the journal stays");
    }
    recoveryLog[0] = '\0';
    return ok;
}

void JournalLog(const char* format, ...) {
    PlatformLockHold guard(JournalLock());
    char message[1024] = "";
    if (format) {
        va_list args;
        va_start(args, format);
        vsnprintf(message, sizeof message, format, args);
        va_end(args);
    }
    bool kept = !recoveryLog[0] && Journal.journalDir;
    if (kept && !keptLog) keptLog = RuntimeFopen(Journal.logPath, "a");
    FILE* file = kept ? keptLog : recoveryLog[0] ? RuntimeFopen(recoveryLog, "a+") : nullptr;
    char stamp[64];
    LogTimeStamp(stamp, (int32_t)sizeof stamp, "%Y/%m/%d %X: ");
    char line[1024];
    LogFormatLine(line, file ? "" : "LOG: ", stamp, "", message);
    if (!file) {
        fprintf(stderr, "%s", line);
    } else if (!kept) {
        fprintf(file, "%s", line);
        fclose(file);
    } else if (fprintf(file, "%s", line) < 0 || fflush(file) != 0) {
        CloseKeptLog(); // opened afresh for the next line (a full disk may clear)
    }
}

void JournalCheckState(void) {
#ifndef NDEBUG
    if (!Journal.journalDir) {
        assert(Journal.held.empty() && Journal.newDirs.empty() && Journal.level == 0);
        assert(Journal.links.empty() && Journal.frozen.empty());
        assert(!Journal.partialPath[0]);
        return;
    }
    for (const auto& entry : Journal.held) {
        assert(entry.second.level >= 0 && entry.second.level <= Journal.level); // J2
        assert(entry.second.kind == JournalHeldCopy || entry.second.kind == JournalHeldNew);
        assert(JournalKeyOf(entry.second.spelling.c_str()) == entry.first);
    }
    for (const auto& entry : Journal.links) {
        // J7: a link is a copy (or one a failed record may still name)
        auto held = Journal.held.find(entry.first);
        assert(held == Journal.held.end() || held->second.kind == JournalHeldCopy);
        assert(entry.second.level <= Journal.level);
    }
#endif
}
