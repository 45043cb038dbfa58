// (J7) A file about to be deleted is kept by a hard link instead of a copy:
// the deletion then only drops the original's name, and nothing is copied.
// A link shares the file's data, so it stands only while no one can write
// that data; once the file turns out to stay at its path, a real copy takes
// the link's place.
#include "journal/journal.h"

#include "journal/journal_state.h"

#include "platform/win32.h"

#include <stdio.h>

#include <string>
#include <vector>

namespace {

const char kReplacementName[] = "LINK.tmp";

// The file's identity and link count through a handle that asks for no
// data access (the file may be held).
int Identify(const char* path, BY_HANDLE_FILE_INFORMATION* info) {
    HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    BOOL ok = GetFileInformationByHandle(file, info);
    CloseHandle(file);
    return ok ? 1 : 0;
}

// A durable copy of the link's data takes the link's name; the record
// already names that path. 0 when the name cannot be replaced (a holder
// that refuses deletion holds it).
int ReplaceLink(const JournalLink& link) {
    char temporary[kJournalPathSize];
    int n = snprintf(temporary, sizeof temporary, "%s\\%s", Journal.journalDir, kReplacementName);
    if (n < 0 || n >= kJournalPathSize) return 0;
    unsigned long error = 0;
    if (JournalCopyDurably(link.copy.c_str(), temporary, &error) &&
        MoveFileExA(temporary, link.copy.c_str(), MOVEFILE_REPLACE_EXISTING))
        return 1;
    JournalLog("Journal: the link %s could not be replaced by a copy (error %lu)",
               link.copy.c_str(), error ? error : (unsigned long)GetLastError());
    DeleteFileA(temporary);
    return 0;
}

} // namespace

int JournalTakeLink(const char* path, DWORD attributes, const char* copy, std::string* writeTime) {
    if (Journal.linksMissing || (attributes & FILE_ATTRIBUTE_READONLY)) return 0;
    // Opened denying writers, asking to write and delete (nothing is
    // written): this fails while anyone writes the file or refuses its
    // deletion, and for a running program's image, which cannot be deleted
    // and whose link could not be either; a copy is taken then.
    HANDLE file =
        CreateFileA(path, GENERIC_READ | GENERIC_WRITE | DELETE,
                    FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    BY_HANDLE_FILE_INFORMATION info;
    // A file with another name could be written through that one.
    int ok = GetFileInformationByHandle(file, &info) && info.nNumberOfLinks == 1;
    DWORD error = 0;
    if (ok && !PlatformCreateHardLink(copy, path)) {
        error = GetLastError();
        ok = 0;
    }
    CloseHandle(file);
    if (error == ERROR_CALL_NOT_IMPLEMENTED) Journal.linksMissing = 1;
    if (error)
        JournalLog("Journal: no link for %s (error %lu); copying it", path, (unsigned long)error);
    if (!ok) return 0;
    Journal.linkedCopies.insert(copy);
    *writeTime = JournalTimeText(info.ftLastWriteTime);
    return 1;
}

int JournalSettleLink(const std::string& key) {
    if (Journal.frozen.count(key)) return 0;
    auto found = Journal.links.find(key);
    if (found == Journal.links.end()) return 1;
    JournalLink link = found->second;
    Journal.links.erase(found);
    if (GetFileAttributesA(link.original.c_str()) == INVALID_FILE_ATTRIBUTES &&
        JournalMissingError(GetLastError()))
        return 1; // the link alone names the data now
    // So it does when another file was renamed over the original (a save
    // that replaces its file whole).
    BY_HANDLE_FILE_INFORMATION now, kept;
    if (Identify(link.original.c_str(), &now) && Identify(link.copy.c_str(), &kept) &&
        (now.dwVolumeSerialNumber != kept.dwVolumeSerialNumber ||
         now.nFileIndexHigh != kept.nFileIndexHigh || now.nFileIndexLow != kept.nFileIndexLow))
        return 1;
    JournalLog("Journal: %s stays; its link is replaced by a copy", link.original.c_str());
    if (ReplaceLink(link)) return 1;
    JournalLog("Journal: %s shares its data with its journal copy; it is left alone",
               link.original.c_str());
    Journal.frozen.insert(key);
    return 0;
}

void JournalSettleLinks(void) {
    std::vector<std::string> keys;
    for (const auto& entry : Journal.links)
        keys.push_back(entry.first);
    for (const std::string& key : keys)
        JournalSettleLink(key);
}

void JournalForgetLinks(int level) {
    for (auto entry = Journal.links.begin(); entry != Journal.links.end();) {
        if (entry->second.level >= level)
            entry = Journal.links.erase(entry);
        else
            ++entry;
    }
}

int JournalSameFile(const char* a, const char* b) {
    BY_HANDLE_FILE_INFORMATION first, second;
    if (!Identify(a, &first) || !Identify(b, &second)) return 0;
    return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
}

void JournalEndDeletions(void) {
    PlatformLockHold guard(JournalLock());
    JournalSettleLinks();
    JournalCheckState();
}
