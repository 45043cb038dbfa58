// The journal's process-wide state, its records, and the helpers its files
// share.
//
// Definitions.
//   Spelling: a path as a caller gave it ("bin/./Core.dll").
//   Absolute spelling: the spelling made absolute against the current
//     directory at the call, "\" between parts, "." and ".." resolved, case
//     kept (JournalAbsolutePath). It is what the lists hold and what the
//     rollback opens: the first spelling the journal was given for a file.
//   Held path (key): the absolute spelling with its case folded
//     (JournalKey). Two spellings name one file exactly when their keys are
//     equal; every comparison of files in the journal compares keys.
//   Held file: a file whose key is in `held`, as a copy or as new.
//   Level: the number of savepoints taken when a record was made; a
//     savepoint rollback undoes the records at its level and above.
//   Aside: a held file's absolute spelling with one to ten "X" appended,
//     where the removal moved the file out of the way.
//
// Invariants.
//   (J1) A path is listed in COPIES only once its copy is whole and durable;
//        a copy in progress is named by partialPath and never restored. In
//        a batch a copy may wait for the flush of its volume: its record is
//        kept in `pendingCopies` and written only after that flush, since
//        an unflushed record could reach the disk before the copy's data.
//   (J2) A key has at most one record per level, as a copy or as new, and
//        the first record wins: a later remember of any spelling of it at
//        the same level changes nothing. An undo acts, per key, on its first
//        record at the levels undone.
//   (J3) Undo order: withdraw reboot operations (latest first), delete new
//        files, put asides back, restore copies, remove new directories
//        deepest first, each only if empty.
//   (J4) Once a rollback has begun, only a change already inside a guard may
//        touch a file.
//   (J5) A deferred deletion of a held file is found by its key, whatever
//        spelling the deferral or the restore used.
//   (J6) A record is durable before the call that made it returns 1 (in a
//        batch: before JournalBatchEnd returns 1); the lists are only ever
//        appended to, except that a savepoint rollback that put everything
//        back cuts them to the mark. An undo reads the lists on disk, so a
//        rollback and a recovery are one code, and every undo step can be
//        repeated.
//   (J7) A copy may be a hard link of its file (no data copied) only while
//        the file is about to be deleted: made only for a file remembered
//        for deletion that has no other name, no writer, no holder that
//        refuses its deletion, and is not read-only; listed only after the
//        volumes' flush that follows it (its data may be this removal's own
//        unflushed writes). Once the deletion leaves the file at its path,
//        or the step stops without deleting it, the link is replaced by a
//        durable copy before anything may change the file; a file whose
//        link cannot be replaced is frozen: every later change of it is
//        refused. A restore never writes a file over its own link.
//
// The journal directory: LOG; COPIES, NEWFILES, NEWDIRS, REBOOT (the
// lists, one record per line, its first field the level); the copies, each
// named by its record ("C" and a number, so that a copy's path is as long
// for any file, and every file Windows accepts can be copied), at
// <journal>\C<n> at level 0 and at <journal>\S<level>\C<n> above (a journal
// written before copies had names, which a crashed run may have left, holds
// X:\a\b at <journal>\X\a\b, and <journal>\S<level>\X\a\b above); COMMITTED once the removal
// reached its commit point; LINK.tmp while a link is being replaced by a copy, RESTORE.tmp while a
// restore puts one back (J7).
//
// List lines (fields apart by tabs, paths as absolute spellings):
//   COPIES    LEVEL ATTRIBUTES(hex) WRITETIME COPY PATH   (WRITETIME: the
//                                     last write as 16 hex digits, "-"
//                                     unknown; COPY the copy's name, absent
//                                     from a record of the earlier layout)
//   NEWFILES  LEVEL PATH
//   NEWDIRS   LEVEL PATH
//   REBOOT    LEVEL D FROM ORIGINAL   deletion of FROM; ORIGINAL the held
//                                     file FROM is an aside of, or empty
//             LEVEL R FROM TO         rename of FROM over TO
//             LEVEL W FROM            the deletion of FROM was withdrawn
// A line holding a NUL byte, or longer than an entry may be, is damaged and
// skipped (logged); a last line without its line end was never completed.
//
// Hand-over between the main thread and the console handler's thread:
// every operation that reads or changes the state holds JournalLock(), a
// recursive lock, for its whole duration. A caller that changes a file
// holds it too, from the remember to the end of the change itself
// (JournalChangeBegin ... JournalChangeEnd), and a change may nest further
// changes inside it. JournalRollback raises journalRollbackBegun and only
// then waits for the lock: a change in progress is finished first
// (complete and journalled, so the rollback undoes it), and from then on
// every JournalChangeBegin and JournalRemember outside a change refuses (0)
// without touching anything, so the main thread changes no further file.
// Inside a change the flag is not looked at: the rollback cannot have
// started while the lock is held. The flag is lowered only when a new
// journal is started.
#pragma once

#include "support/pathsyntax.h"

#include "platform/win32.h"

#include <atomic>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// A journal copy and every list path: at most 259 characters.
const int kJournalPathSize = kPathSize;
// A list entry's path: at most 510 characters.
const int kJournalEntrySize = 512;
const int kJournalEntryMax = 510;

enum JournalHeld {
    JournalHeldCopy = 1, // existed when remembered at its level: listed in COPIES
    JournalHeldNew = 2,  // did not exist: listed in NEWFILES
};

struct JournalHeldFile {
    int kind;             // JournalHeld of its first record
    int level;            // level of its latest record
    std::string spelling; // absolute spelling of its first record
};

struct JournalPendingCopy {
    std::string line; // the COPIES record
    std::string copy; // where the copy is
    std::string key;  // of the file it holds
    std::string pin;  // "key<TAB>level", as pinnedCopies holds it
    int heldBefore;   // the level the file was held at before, -1 if it was not
};

struct JournalLink {
    std::string original; // absolute spelling of the file
    std::string copy;     // its link in the journal
    int level;
};

struct JournalState {
    char* journalDir; // absolute; null while the journal is stopped
    int paused;
    int level;     // savepoints taken and not rolled back
    int batch;     // inside JournalBatchBegin ... JournalBatchEnd
    int unflushed; // records appended and not yet made durable
    int committed;
    int keep;      // something is left undone: JournalClose keeps the directory
    int deletions; // a reboot deletion was recorded: the REBOOT list is worth reading
    char logPath[kJournalPathSize];
    char partialPath[kJournalPathSize];
    std::unordered_map<std::string, JournalHeldFile> held; // by key (J2)
    std::unordered_set<std::string> newDirs;               // keys, any level
    // "key<TAB>level" of copies that a record which failed may still name:
    // such a copy is never written again (a retry would truncate it, then
    // delete it when it fails, leaving the record without its copy).
    std::unordered_set<std::string> pinnedCopies;
    // Records of copies that wait for their volume's flush (J1), in order.
    std::vector<JournalPendingCopy> pendingCopies;
    // (J7) Copies that are links of files not yet seen deleted, by key.
    std::unordered_map<std::string, JournalLink> links;
    // (J7) Keys of files that still share their data with their copy.
    std::unordered_set<std::string> frozen;
    // Copy paths that were made as links: a stale one is deleted, never
    // written through, before a copy is taken there.
    std::unordered_set<std::string> linkedCopies;
    // The copies' directories made so far (deleted again only with the
    // levels a savepoint rollback undoes).
    std::unordered_set<std::string> madeDirs;
    int linksMissing;     // the system has no hard links: not asked again
    unsigned copiesNamed; // copy names given out: never one twice in a journal
};

extern JournalState Journal;
extern std::atomic<int> journalRollbackBegun;
PlatformLock& JournalLock();

// The list files of a journal directory.
enum JournalList { JournalCopies, JournalNewFiles, JournalNewDirs, JournalReboots, kJournalLists };
// `<dir>\<name of the list>`; 0 when it does not fit.
int JournalListPath(const char* dir, int list, char* out);

// Writes `path` made absolute against the current directory, in normal
// form with its case kept (PathAbsolute), into `out` (kJournalEntrySize).
// Returns 0 when it does not fit 510 characters or the current directory
// cannot be read. This is the spelling the journal writes and opens.
int JournalAbsolutePath(const char* path, char* out);
// The held path of `path` (PathCanonicalKey) into `out` (kJournalEntrySize);
// 0 when it does not fit. The key is compared, never opened or printed.
int JournalKey(const char* path, char* out);
// The same as a string; empty when it does not fit.
std::string JournalKeyOf(const char* path);
// The copy named `name` at `level` in journal `dir`: <dir>\<name> at level
// 0, <dir>\S<level>\<name> above. 0 when it would exceed 259 characters.
int JournalCopyPath(const char* dir, int level, const char* name, char* out);
// A name for the next copy of the started journal ("C" and a number).
std::string JournalNewCopyName(void);

// Appends one record (or several, a line each) to a list of the started
// journal; durable at once
// unless a batch is open (J6). 1 when it was written whole. On failure the
// list is cut back to its length before the call; `lineLeft` (optional) is
// set to 1 when even that failed, so (part of) the line may stay listed.
int JournalAppendRecord(int list, const std::string& line, int* lineLeft = nullptr);
// Makes every copy and record made so far durable: the flushes left to the
// volumes first (restored files too), then the records that waited for them.
// 1 on success.
int JournalFlush(void);
// Writes the records of the copies that waited for their volume's flush
// (J1), durable at once or with the batch; a copy whose record fails is
// deleted (or pinned) and its file no longer held. 1 when every one is
// listed.
int JournalWritePendingCopies(void);
// Forgets the waiting records at `level` and above, deleting their copies
// and releasing their files: what they protected was never changed.
void JournalDropPendingCopies(int level);
// A record held for a moment (a scanner, an indexer: 5, 13, 32, 33) is
// tried again this often, this far apart, before its read counts as failed.
const int kJournalReadAttempts = 5;
const DWORD kJournalReadRetryMilliseconds = 100;

// Every whole, undamaged line of a list file (line end removed), in order,
// into `lines`; a list that is not there reads as empty. 0 when it is there
// but cannot be opened or read to its end, after a few tries over a moment
// (a scanner may hold it): never taken for an empty list. `error`
// (optional) receives the errno then.
int JournalReadLines(const char* listPath, std::vector<std::string>* lines, int* error = nullptr);
// The tab-separated fields of a line.
std::vector<std::string> JournalFields(const std::string& line);
// Copies a file and commits the destination before closing it; errno (or
// the Win32 error) in `error` on failure. In a batch the commit may be left
// to the flush of the destination's volume: `deferred` (optional) is set to
// 1 then, and the copy is durable only after JournalFlush.
int JournalCopyDurably(const char* source, const char* destination, unsigned long* error,
                       int* deferred = nullptr);
// A file's last-write time as 16 hex digits, "-" when it cannot be read;
// and set back from that text (1 on success or when "-").
std::string JournalWriteTimeText(const char* path);
std::string JournalTimeText(const FILETIME& written);
// 1 for the errors that say a path names nothing (the file or a directory above it is gone).
inline bool JournalMissingError(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}
int JournalSetWriteTime(const char* path, const std::string& text);
// 1 when both files can be read and hold the same bytes, 0 when they
// differ, -1 when either cannot be read.
int JournalSameContent(const char* a, const char* b);

// The records of a journal directory, as an undo reads them.
struct JournalCopyRecord {
    int level;
    unsigned long attributes;
    std::string writeTime; // as JournalWriteTimeText gave it
    std::string copy;      // the copy's name (see JournalCopyName)
    std::string path;
};
// The name of a record's copy: its own, or for a record of the earlier
// layout the path it gave the copy (X:\a\b at X\a\b, any other path as
// it stands).
std::string JournalCopyName(const JournalCopyRecord& record);
struct JournalPathRecord {
    int level;
    std::string path;
};
struct JournalRebootRecord {
    int level;
    char kind; // 'D', 'R' or 'W'
    std::string from, to;
};
struct JournalRecords {
    std::vector<JournalCopyRecord> copies;
    std::vector<JournalPathRecord> newFiles, newDirs;
    std::vector<JournalRebootRecord> reboots;
};
// Every list of `dir` read whole into `records`: 1. 0 when one could not be
// read; each such list is reported as an item left undone
// (JournalReportUndone), and `records` must not be acted on: an undo from
// part of the records would put back part of the removal and take the rest
// for done.
int JournalReadRecords(const char* dir, JournalRecords* records);
// The REBOOT list alone, as JournalReadRecords reads it (a failure is
// logged only); 0 when it could not be read.
int JournalReadReboots(const char* dir, std::vector<JournalRebootRecord>* reboots);

// Undoes every record at `fromLevel` and above (J3); 1 when all was put
// back, else each item left undone is reported (JournalReportUndone).
int JournalUndo(const char* dir, const JournalRecords& records, int fromLevel);
// Starts a fresh list of undone items, and adds one (logged to the install
// log and the journal's own).
void JournalClearUndone(void);
void JournalReportUndone(const char* format, ...) __attribute__((format(printf, 1, 2)));

// (J7) Links in place of copies (links.cpp). JournalTakeLink makes `copy`
// a link of `path` when the file qualifies, filling its record's write
// time; 0 when a copy must be taken instead.
int JournalTakeLink(const char* path, DWORD attributes, const char* copy, std::string* writeTime);
// The deletion of the file of `key` is over, or it will not come: a link
// whose file is still at its path is replaced by a copy. 1 when the file may
// change now (no link left, or none was made); 0 when it stays frozen.
int JournalSettleLink(const std::string& key);
// JournalSettleLink for every link left.
void JournalSettleLinks(void);
// Forgets the links at `level` and above (their records were dropped).
void JournalForgetLinks(int level);
// 1 when both paths name one file, 0 when not or when it cannot be told.
int JournalSameFile(const char* a, const char* b);

// The state in memory rebuilt from the lists (after a savepoint rollback);
// 0 when they could not be read (the state is then not to be trusted).
int JournalRebuildHeld(void);
// Debug builds: checks the invariants that can be checked cheaply.
void JournalCheckState(void);
