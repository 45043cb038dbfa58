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

bool IsMissingError(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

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

// (J1) The copy is listed only once it is complete and durable, so a
// rollback never restores a half-written one; a failed copy is removed
// again. The attributes are listed with it, to be put back too.
int RememberUpdated(const char* path, const std::string& key, DWORD attributes) {
    JournalLog("Journal: Remembering updated file %s\n", path);
    char copy[kJournalPathSize];
    if (!JournalCopyPath(Journal.journalDir, Journal.level, path, copy)) {
        JournalLog("Journal: Path of the copy of %s is too long\n", path);
        return 0;
    }
    const std::string pin = key + "\t" + Level();
    if (Journal.pinnedCopies.count(pin)) {
        JournalLog("Journal: a failed record may still name the copy of %s: it is kept\n", path);
        return 0;
    }
    if (PathMakeParents(copy) != 1) return 0;
    memcpy(Journal.partialPath, copy, sizeof copy);
    unsigned long error = 0;
    char line[kJournalEntrySize + 48];
    snprintf(line, sizeof line, "%s\t%lx\t%s\t%s", Level().c_str(), (unsigned long)attributes,
             JournalWriteTimeText(path).c_str(), path);
    int deferred = 0;
    int copied = JournalCopyDurably(path, copy, &error, &deferred);
    if (copied && deferred) {
        // Listed by the flush, before the change (J1).
        auto held = Journal.held.find(key);
        int before = held == Journal.held.end() ? -1 : held->second.level;
        Journal.pendingCopies.push_back({line, copy, key, pin, before});
        Journal.partialPath[0] = '\0';
        Hold(key, JournalHeldCopy, path);
        return 1;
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

// Every missing ancestor of a new file, innermost first, up to the first
// one that exists (or cannot be looked at).
std::vector<std::string> MissingAncestors(const char* directory) {
    std::vector<std::string> missing;
    char current[kJournalEntrySize];
    strcpy(current, directory);
    int root = PathRootLength(current);
    while ((int)strlen(current) > root) {
        if (GetFileAttributesA(current) != INVALID_FILE_ATTRIBUTES) break;
        if (!IsMissingError(GetLastError())) break;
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

// The path with its last part as the disk spells it: a file the rollback
// puts back where it had gone (deleted, or moved aside) is made under this
// name, not under the case a caller happened to use. The given spelling
// when the disk cannot say.
std::string NameOnDisk(const char* path) {
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA(path, &found);
    if (find == INVALID_HANDLE_VALUE) return path;
    FindClose(find);
    const char* last = path + strlen(path);
    while (last > path && !PathIsSeparator(last[-1]))
        --last;
    // Only a difference of case: a short 8.3 name, say, is not taken.
    size_t length = strlen(last);
    if (strlen(found.cFileName) != length) return path;
    for (size_t i = 0; i < length; ++i)
        if (toupper((unsigned char)found.cFileName[i]) != toupper((unsigned char)last[i]))
            return path;
    return std::string(path, (size_t)(last - path)) + found.cFileName;
}

int RememberAbsolute(const char* path) {
    // (J2) The first record of a file at a level wins, whatever its
    // spelling: a later copy would hold what the removal itself wrote.
    std::string key = JournalKeyOf(path);
    if (key.empty()) return 0;
    auto found = Journal.held.find(key);
    if (found != Journal.held.end() && found->second.level == Journal.level) return 1;
    // Existence, not readability, decides: a file that is there but cannot
    // be copied must not be taken for a new one.
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (IsMissingError(GetLastError())) return RememberNew(path, key);
        JournalLog("Journal: Cannot look at %s\n", path);
        return 0;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        JournalLog("Journal: %s is a directory\n", path);
        return 0;
    }
    std::string named = NameOnDisk(path);
    return RememberUpdated(named.c_str(), key, attributes);
}

// Inside a change guard the rollback cannot begin (it waits for the lock),
// so a change in progress may remember what it still has to touch.
thread_local int changeDepth = 0;

bool Refused(void) {
    return journalRollbackBegun && changeDepth == 0;
}

// Under the lock.
int RememberLocked(const char* path) {
    if (Refused()) return 0;
    if (!Journal.journalDir || Journal.paused) return 1;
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
    return RememberAbsolute(absolute);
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
    }
    Journal.pendingCopies.swap(kept);
}

int JournalRemember(const char* path) {
    // Not worth waiting for a rollback that will refuse anyway.
    if (Refused()) return 0;
    PlatformLockHold guard(JournalLock());
    int ok = RememberLocked(path);
    JournalCheckState();
    return ok;
}

int JournalChangeBegin(const char* path) {
    if (Refused()) return 0;
    PlatformLockEnter(&JournalLock());
    // Checked again under the lock: the rollback may have begun while this
    // thread waited for it. (J6) What a batch left unflushed is made durable
    // now: the change follows at once.
    if (!RememberLocked(path) ||
        ((Journal.unflushed || !Journal.pendingCopies.empty()) && !JournalFlush())) {
        PlatformLockLeave(&JournalLock());
        return 0;
    }
    ++changeDepth;
    return 1;
}

void JournalChangeEnd(void) {
    if (changeDepth == 0) return; // no guard of this thread is held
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
