// JournalRollback: puts every remembered file back as it was before the
// removal began.
#include "journal/journal.h"

#include "journal/journal_state.h"
#include "support/fileutil.h"

#include "platform/win32.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

void DeleteNewFile(const char* path, void*) {
    FileDelete(path);
}

// Restores one copy to exactly the path it was taken from, making the
// directories that have gone since: they were there before the removal.
void RestoreCopy(const char* original, void*) {
    char copy[kJournalPathSize];
    if (!JournalCopyPath(original, copy)) return;
    PathMakeParents(original);
    if (!FileCopy(copy, original)) JournalLog("Failed to restore %s", original);
}

void CollectLine(const char* line, void* context) {
    ((std::vector<std::string>*)context)->push_back(line);
}

// Deepest first, each only when empty: a directory may by now hold files
// the journal knows nothing of.
void RemoveNewDirectories(void) {
    std::vector<std::string> directories;
    JournalReadLines(Journal.newDirsPath, CollectLine, &directories);
    std::stable_sort(
        directories.begin(), directories.end(),
        [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& directory : directories)
        RemoveDirectoryA(directory.c_str());
}

} // namespace

int JournalRollback(void) {
    // Raised before the wait, so the main thread refuses any further
    // remember; a copy in progress finishes first (see journal_state.h).
    journalRollbackBegun = 1;
    PlatformLockHold guard(JournalLock());
    if (!Journal.journalDir) return 1;
    JournalLog("Commencing rollback from %s", Journal.journalDir);
    if (Journal.partialPath[0]) {
        JournalLog("Removing partial file %s", Journal.partialPath);
        DeleteFileA(Journal.partialPath);
    }
    // Withdrawn first, so that no restored file is deleted at the next reboot.
    JournalWithdrawReboots();
    DeleteFileA(Journal.rebootPath);
    JournalReadLines(Journal.newFilesPath, DeleteNewFile, nullptr);
    DeleteFileA(Journal.newFilesPath);
    JournalReadLines(Journal.copiesPath, RestoreCopy, nullptr);
    RemoveNewDirectories();
    DeleteFileA(Journal.newDirsPath);
    return 1;
}
