// JournalRemember: a copy of a file that exists, a record of one that does
// not (with every directory that will have to be made for it).
#include "journal/journal.h"

#include "journal/journal_state.h"
#include "support/fileutil.h"
#include "support/pathsyntax.h"

#include "platform/win32.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

std::string Level(void) {
    return std::to_string(Journal.level);
}

void Hold(const std::string& key, int kind, const char* path) {
    auto found = Journal.held.find(key);
    if (found == Journal.held.end())
        Journal.held[key] = {kind, Journal.level, path};
    else
        found->second.level = Journal.level;
}

// The copy of a record that failed: deleted, unless the record may stay
// listed; then it is kept, whole and durable (the caller leaves the file
// alone, so restoring it changes nothing), and never written again.
void ForgetCopy(const std::string& copy, const std::string& pin, int lineLeft) {
    if (lineLeft)
        Journal.pinnedCopies.insert(pin);
    else
        DeleteFileA(copy.c_str());
}

// Each level's copy directories are made once.
int MakeCopyParents(const char* copy) {
    char directory[kJournalPathSize];
    PathDirName(copy, directory, (int32_t)sizeof directory);
    if (Journal.madeDirs.count(directory)) return 1;
    if (PathMakeParents(copy) != 1) return 0;
    Journal.madeDirs.insert(directory);
    return 1;
}

// A copy path that was a link may still be one (its deletion failed): it
// is deleted, since writing a copy there would write the file it names.
int ClearStaleLink(const char* copy) {
    if (!Journal.linkedCopies.count(copy)) return 1;
    if (DeleteFileA(copy) || JournalMissingError(GetLastError())) {
        Journal.linkedCopies.erase(copy);
        return 1;
    }
    JournalLog("Journal: a stale link %s cannot be deleted (error %lu)\n", copy,
               (unsigned long)GetLastError());
    return 0;
}

// (J1) The copy is listed only once it is complete and durable, so a
// rollback never restores a half-written one; a failed copy is removed
// again. The attributes are listed with it, to be put back too. A file
// about to be deleted may be kept by a link instead (J7).
int RememberUpdated(const char* path, const std::string& key, DWORD attributes, int forDeletion) {
    JournalLog("Journal: Remembering updated file %s\n", path);
    const std::string pin = key + "\t" + Level();
    if (Journal.pinnedCopies.count(pin)) {
        JournalLog("Journal: a failed record may still name the copy of %s: it is kept\n", path);
        return 0;
    }
    const std::string name = JournalNewCopyName();
    char copy[kJournalPathSize];
    if (!JournalCopyPath(Journal.journalDir, Journal.level, name.c_str(), copy)) {
        JournalLog("Journal: Path of the copy of %s is too long\n", path);
        return 0;
    }
    if (!MakeCopyParents(copy) || !ClearStaleLink(copy)) return 0;
    memcpy(Journal.partialPath, copy, sizeof copy);
    unsigned long error = 0;
    std::string writeTime;
    int linked = forDeletion && JournalTakeLink(path, attributes, copy, &writeTime);
    if (!linked) writeTime = JournalWriteTimeText(path);
    char line[kJournalEntrySize + 64];
    snprintf(line, sizeof line, "%s\t%lx\t%s\t%s\t%s", Level().c_str(), (unsigned long)attributes,
             writeTime.c_str(), name.c_str(), path);
    int deferred = 0;
    int copied = linked || JournalCopyDurably(path, copy, &error, &deferred);
    if (linked) {
        // Listed by the flush of the volumes, like a copy that waits for it.
        Journal.links[key] = {path, copy, Journal.level};
        deferred = 1;
    }
    if (copied && deferred) {
        // Listed by the flush, before the change (J1).
        auto held = Journal.held.find(key);
        int before = held == Journal.held.end() ? -1 : held->second.level;
        Journal.pendingCopies.push_back({line, copy, key, pin, before});
        Journal.partialPath[0] = '\0';
        Hold(key, JournalHeldCopy, path);
        // Outside a batch the record is durable before the call returns (J6).
        return Journal.batch || JournalFlush();
    }
    int lineLeft = 0;
    int ok = copied && JournalAppendRecord(JournalCopies, line, &lineLeft);
    if (!ok) JournalLog("Journal: Failed to remember %s (error %lu)\n", path, error);
    if (!ok) ForgetCopy(copy, pin, lineLeft);
    Journal.partialPath[0] = '\0';
    if (ok) Hold(key, JournalHeldCopy, path);
    return ok;
}

// The file is held again as before its copy was taken: the copy is gone,
// so a later remember must take another.
void Release(const JournalPendingCopy& pending) {
    auto found = Journal.held.find(pending.key);
    if (found == Journal.held.end()) return;
    if (pending.heldBefore < 0)
        Journal.held.erase(found);
    else
        found->second.level = pending.heldBefore;
}

// A waiting record that is dropped takes its link with it: the file was
// not changed, and the caller leaves it alone.
void ForgetLink(const JournalPendingCopy& pending) {
    auto found = Journal.links.find(pending.key);
    if (found != Journal.links.end() && found->second.copy == pending.copy)
        Journal.links.erase(found);
}

// Every missing ancestor of a new file, innermost first, up to the first
// one that exists (or cannot be looked at).
std::vector<std::string> MissingAncestors(const char* directory) {
    std::vector<std::string> missing;
    char current[kJournalEntrySize];
    strcpy(current, directory);
    int root = PathRootLength(current);
    while ((int)strlen(current) > root) {
        if (GetFileAttributesA(current) != INVALID_FILE_ATTRIBUTES) break;
        if (!JournalMissingError(GetLastError())) break;
        missing.push_back(current);
        char parent[kJournalEntrySize];
        PathDirName(current, parent, (int32_t)sizeof parent);
        strcpy(current, parent);
    }
    return missing;
}

int RecordNewDirectories(const char* directory) {
    std::vector<std::string> missing = MissingAncestors(directory);
    // Outermost first, so the list reads in the order they will be made.
    for (size_t i = missing.size(); i-- > 0;) {
        std::string key = JournalKeyOf(missing[i].c_str());
        if (Journal.newDirs.count(key)) continue;
        if (!JournalAppendRecord(JournalNewDirs, Level() + "\t" + missing[i])) return 0;
        Journal.newDirs.insert(key);
    }
    return 1;
}

int RememberNew(const char* path, const std::string& key) {
    char directory[kJournalEntrySize];
    PathDirName(path, directory, (int32_t)sizeof directory);
    JournalLog("Journal: Adding implied directory: %s\n", directory);
    if (!RecordNewDirectories(directory)) return 0;
    JournalLog("Journal: Adding new file %s\n", path);
    if (!JournalAppendRecord(JournalNewFiles, Level() + "\t" + path)) return 0;
    Hold(key, JournalHeldNew, path);
    return 1;
}

// The path with its last part spelled as `onDisk`: a file the rollback
// puts back where it had gone (deleted, or moved aside) is made under this
// name, not under the case a caller happened to use.
std::string Respelled(const char* path, const char* onDisk) {
    const char* last = path + strlen(path);
    while (last > path && !PathIsSeparator(last[-1]))
        --last;
    // Only a difference of case: a short 8.3 name, say, is not taken.
    size_t length = strlen(last);
    if (strlen(onDisk) != length) return path;
    for (size_t i = 0; i < length; ++i)
        if (PathFoldCase(onDisk[i]) != PathFoldCase(last[i])) return path;
    return std::string(path, (size_t)(last - path)) + onDisk;
}

// The file's attributes (GetFileAttributesA's result, with its last error)
// and its name as the disk spells it (the given one when the disk cannot
// say), from one look at its directory entry: a removal remembers every
// file it deletes, and two lookups of each cost as much as the record. A
// root, a pattern, or a look that fails but for a missing file asks
// GetFileAttributesA as before.
DWORD LookAt(const char* path, std::string* named) {
    *named = path;
    if ((int)strlen(path) > PathRootLength(path) && !strpbrk(path, "*?")) {
        WIN32_FIND_DATAA found;
        HANDLE find = FindFirstFileA(path, &found);
        if (find != INVALID_HANDLE_VALUE) {
            FindClose(find);
            *named = Respelled(path, found.cFileName);
            return found.dwFileAttributes;
        }
        if (JournalMissingError(GetLastError())) return INVALID_FILE_ATTRIBUTES;
    }
    return GetFileAttributesA(path);
}

int RememberAbsolute(const char* path, int forDeletion) {
    // (J2) The first record of a file at a level wins, whatever its
    // spelling: a later copy would hold what the removal itself wrote.
    std::string key = JournalKeyOf(path);
    if (key.empty()) return 0;
    // (J7) A file kept by a link is about to be deleted; anything else that
    // is to change it must find a copy in the link's place first.
    if (!forDeletion && !JournalSettleLink(key)) return 0;
    if (forDeletion && Journal.frozen.count(key)) return 0;
    if (Journal.paused) return 1;
    auto found = Journal.held.find(key);
    if (found != Journal.held.end() && found->second.level == Journal.level) return 1;
    // Existence, not readability, decides: a file that is there but cannot
    // be copied must not be taken for a new one.
    std::string named;
    DWORD attributes = LookAt(path, &named);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (JournalMissingError(GetLastError())) return RememberNew(path, key);
        JournalLog("Journal: Cannot look at %s\n", path);
        return 0;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        JournalLog("Journal: %s is a directory\n", path);
        return 0;
    }
    return RememberUpdated(named.c_str(), key, attributes, forDeletion);
}

// Inside a change guard the rollback cannot begin (it waits for the lock),
// so a change in progress may remember what it still has to touch.
thread_local int changeDepth = 0;

bool Refused(void) {
    return journalRollbackBegun && changeDepth == 0;
}

// Under the lock.
int RememberLocked(const char* path, int forDeletion) {
    if (Refused()) return 0;
    if (!Journal.journalDir) return 1;
    // Paused, nothing is recorded; but a link must still give way to a copy
    // before its file changes (J7).
    bool linksHeld = !Journal.links.empty() || !Journal.frozen.empty();
    if (Journal.paused && (forDeletion || !path || !linksHeld)) return 1;
    if (!path) return 0;
    // The lists hold one record a line, fields apart by tabs: a path with a
    // tab or a line break would read back as another path (Windows names
    // hold neither, so no file is left unrecorded by this).
    if (strpbrk(path, "\t\r\n")) {
        JournalLog("Journal: Path with a tab or line break cannot be remembered: %.400s\n", path);
        return 0;
    }
    char absolute[kJournalEntrySize];
    if (!JournalAbsolutePath(path, absolute)) {
        JournalLog("Journal: Path too long to remember: %.400s\n", path);
        return 0;
    }
    return RememberAbsolute(absolute, forDeletion);
}

} // namespace

int JournalWritePendingCopies(void) {
    if (Journal.pendingCopies.empty()) return 1;
    // One append for them all, made durable with the batch's other records.
    std::string lines;
    for (const JournalPendingCopy& pending : Journal.pendingCopies)
        lines += (lines.empty() ? "" : "\n") + pending.line;
    int batch = Journal.batch;
    Journal.batch = 1;
    int lineLeft = 0;
    int ok = JournalAppendRecord(JournalCopies, lines, &lineLeft);
    Journal.batch = batch;
    if (!ok) {
        JournalLog("Journal: Failed to remember %lu copied files",
                   (unsigned long)Journal.pendingCopies.size());
        for (const JournalPendingCopy& pending : Journal.pendingCopies) {
            ForgetCopy(pending.copy, pending.pin, lineLeft);
            Release(pending);
        }
        // A link a record may still name stays known, to be replaced by a
        // copy before its file changes.
        if (!lineLeft) {
            for (const JournalPendingCopy& pending : Journal.pendingCopies)
                ForgetLink(pending);
        }
    }
    Journal.pendingCopies.clear();
    return ok;
}

void JournalDropPendingCopies(int level) {
    std::vector<JournalPendingCopy> kept;
    for (const JournalPendingCopy& pending : Journal.pendingCopies) {
        if (atoi(pending.line.c_str()) < level) {
            kept.push_back(pending);
            continue;
        }
        DeleteFileA(pending.copy.c_str());
        Release(pending);
        ForgetLink(pending);
    }
    Journal.pendingCopies.swap(kept);
}

namespace {

int Remember(const char* path, int forDeletion) {
    // Not worth waiting for a rollback that will refuse anyway.
    if (Refused()) return 0;
    PlatformLockHold guard(JournalLock());
    int ok = RememberLocked(path, forDeletion);
    JournalCheckState();
    return ok;
}

// The keys of the guards held, innermost last; a deletion's guard holds
// its file's key, any other an empty one. Only the thread that holds the
// lock (every guard holds it) touches them. Not thread_local: one with a
// destructor would make the Windows runtime import GetModuleHandleExW,
// which Windows 2000 and 98 lack.
std::vector<std::string> guardKeys;

int ChangeBegin(const char* path, int forDeletion) {
    if (Refused()) return 0;
    PlatformLockEnter(&JournalLock());
    // Checked again under the lock: the rollback may have begun while this
    // thread waited for it. (J6) What a batch left unflushed is made durable
    // now: the change follows at once.
    if (!RememberLocked(path, forDeletion) ||
        ((Journal.unflushed || !Journal.pendingCopies.empty()) && !JournalFlush())) {
        PlatformLockLeave(&JournalLock());
        return 0;
    }
    ++changeDepth;
    std::string key;
    if (forDeletion && path) {
        char absolute[kJournalEntrySize];
        if (JournalAbsolutePath(path, absolute)) key = JournalKeyOf(absolute);
    }
    guardKeys.push_back(key);
    return 1;
}

} // namespace

int JournalRemember(const char* path) {
    return Remember(path, 0);
}

int JournalRememberForDeletion(const char* path) {
    return Remember(path, 1);
}

int JournalChangeBegin(const char* path) {
    return ChangeBegin(path, 0);
}

int JournalDeleteBegin(const char* path) {
    return ChangeBegin(path, 1);
}

void JournalChangeEnd(void) {
    if (changeDepth == 0) return; // no guard of this thread is held
    // (J7) The deletion is over: a file it left at its path gets a real
    // copy before anything else can write it.
    std::string key;
    if (!guardKeys.empty()) {
        key = guardKeys.back();
        guardKeys.pop_back();
    }
    if (!key.empty()) JournalSettleLink(key);
    --changeDepth;
    PlatformLockLeave(&JournalLock());
}

void JournalBatchBegin(void) {
    PlatformLockHold guard(JournalLock());
    Journal.batch = 1;
}

int JournalBatchEnd(void) {
    PlatformLockHold guard(JournalLock());
    Journal.batch = 0;
    return JournalFlush();
}
