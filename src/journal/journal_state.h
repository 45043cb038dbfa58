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
#pragma once

#include <atomic>
#include <mutex>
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
    // Absolute paths the journal holds: the first record of a path wins.
    std::unordered_map<std::string, int> held;
    std::unordered_set<std::string> newDirs;
};

extern JournalState Journal;
extern std::atomic<int> journalRollbackBegun;
std::recursive_mutex& JournalLock();

// Writes `path` made absolute against the current directory into `out`
// (kJournalEntrySize). Returns 0 when it does not fit or the current
// directory cannot be read.
int JournalAbsolutePath(const char* path, char* out);
// The journal copy of an absolute path: X:\a\b goes to <journal>\X\a\b,
// any other path is appended after a backslash. Returns 0 when it would
// exceed 259 characters.
int JournalCopyPath(const char* path, char* out);
// Characters of the path's root ("C:\", "\\server\share", "/"): the
// ancestors the journal never records as new directories.
int JournalRootLength(const char* path);
// Appends one line to a list file. Returns 1 when it was written whole.
int JournalAppendLine(const char* listPath, const char* line);
// Calls `visit` for every whole line of a list file (line end removed); an
// over-long line is skipped, never acted on cut.
void JournalReadLines(const char* listPath, void (*visit)(const char* line, void* context),
                      void* context);

// Withdraws the recorded reboot operations and deletes the asides.
void JournalWithdrawReboots(void);
