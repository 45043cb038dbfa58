// The journal's process-wide state and the helpers its files share.
//
// Hand-over between the main thread and the console handler's thread:
// every operation that reads or changes the state holds JournalLock(), a
// recursive lock, for its whole duration. A caller that changes a file
// holds it too, from the remember to the end of the change itself
// (JournalChangeBegin ... JournalChangeEnd: a whole member written, a file
// deleted or deferred, a line appended to the locked-file log), and a
// change may nest further changes inside it. JournalRollback raises
// journalRollbackBegun and only then waits for the lock: a change in
// progress is finished first (complete and journalled, so the rollback
// undoes it), and from then on every JournalChangeBegin and JournalRemember
// outside a change refuses (0) without touching anything, so the main
// thread changes no further file. Inside a change the flag is not looked
// at: the rollback cannot have started while the lock is held. The flag is
// lowered only when a new journal is started. The console handler ends the
// process after its rollback; the main thread may then wait on the lock,
// or go on refused, until the process ends.
// Definitions.
//   Spelling: a path as a caller gave it ("bin/./Core.dll").
//   Absolute spelling: the spelling made absolute against the current
//     directory at the call, "\" between parts, "." and ".." resolved, case
//     kept (JournalAbsolutePath). It is what the lists hold and what the
//     rollback opens: the first spelling the journal was given for a file.
//   Held path (key): the absolute spelling with ASCII case folded
//     (JournalKey). Two spellings name one file exactly when their keys are
//     equal; every comparison of files in the journal compares keys.
//   Held file: a file whose key is in `held`, as a copy or as new.
//   Aside: a held file's absolute spelling with one to ten "X" appended,
//     where the removal moved the file out of the way.
//
// Invariants.
//   (J1) A path is listed in COPIES only once its copy is whole; a copy in
//        progress is named by partialPath and never restored.
//   (J2) A key is held once, as a copy or as new, and the first record wins:
//        a later remember of any spelling of it changes nothing.
//   (J3) Rollback order: withdraw reboot operations, delete new files,
//        restore copies, remove new directories deepest first, each only if
//        empty.
//   (J4) Once a rollback has begun, only a change already inside a guard may
//        touch a file.
//   (J5) A deferred deletion of a held file is found by its key, whatever
//        spelling the deferral or the restore used.
#pragma once

#include "platform/win32.h"

#include <atomic>
#include <string>
#include <unordered_map>
#include <unordered_set>

// A journal copy and every list path: at most 259 characters.
const int kJournalPathSize = 260;
// A list entry is read back in 512-character pieces: at most 510 characters.
const int kJournalEntrySize = 512;
const int kJournalEntryMax = 510;

enum JournalHeld {
    JournalHeldCopy = 1, // existed when first remembered; a copy is listed in COPIES
    JournalHeldNew = 2,  // did not exist; listed in NEWFILES
};

struct JournalState {
    char* journalDir; // absolute; null while the journal is stopped
    int paused;
    char logPath[kJournalPathSize];
    char newFilesPath[kJournalPathSize];
    char newDirsPath[kJournalPathSize];
    char copiesPath[kJournalPathSize]; // original paths of complete copies
    char rebootPath[kJournalPathSize]; // reboot operations this removal scheduled
    char partialPath[kJournalPathSize];
    // Held paths (keys) of the files the journal holds, and of the
    // directories it listed as new (J2).
    std::unordered_map<std::string, int> held;
    std::unordered_set<std::string> newDirs;
};

extern JournalState Journal;
extern std::atomic<int> journalRollbackBegun;
PlatformLock& JournalLock();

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
// The journal copy of an absolute path: X:\a\b goes to <journal>\X\a\b,
// any other path is appended after a backslash. Returns 0 when it would
// exceed 259 characters.
int JournalCopyPath(const char* path, char* out);
// Appends one line to a list file. Returns 1 when it was written whole.
int JournalAppendLine(const char* listPath, const char* line);
// Calls `visit` for every whole line of a list file (line end removed); an
// over-long line is skipped, never acted on cut.
void JournalReadLines(const char* listPath, void (*visit)(const char* line, void* context),
                      void* context);

// Withdraws the recorded reboot operations and deletes the asides.
void JournalWithdrawReboots(void);
