// Read-only looks at what a removal will meet: files, backup archives, the
// product's service and lock, the removal marker and uninstall entries.
// Nothing here opens a file for writing: files are opened for reading, or
// with DELETE access alone (which writes nothing) to see whether another
// program holds them without sharing their deletion.
#include "fwcheck.h"

#include "archive/archive.h"
#include "archive/body.h"
#include "archive/prefetch.h"
#include "platform/win32.h"
#include "removal/marker.h"
#include "support/progress.h"
#include "winsys/product.h"

#include <string.h>

namespace {

// Sharing everything keeps a probe from failing over its own share mode when another program has
// the file open, and from blocking that program's opens while the handle lives.
const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Ends in a backslash so that an entry's key name can be appended directly.
const char kUninstallKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// 1 when the open succeeded; *error is GetLastError's value otherwise.
int CanOpen(const char* path, DWORD access, DWORD* error) {
    // OPEN_EXISTING never creates the file. A directory cannot be opened this way without backup
    // semantics, so CheckProbeFile sorts directories out beforehand.
    HANDLE file = CreateFileA(path, access, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        return 0;
    }
    CloseHandle(file);
    return 1;
}

// The first line of a small file opened for reading; "" when unreadable.
// A marker is small: its first 64 KB are all of it.
std::string ReadMarker(HANDLE file) {
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    // Takes the text in pieces of 4096 bytes, line ends included; sixteen full pieces reach the
    // limit. A failed read ends the loop and keeps what came before it.
    while (text.size() < 64 * 1024 && ReadFile(file, buffer, sizeof buffer, &got, nullptr) &&
           got > 0)
        text.append(buffer, got);
    return text;
}

// Decoded by the removal's own workers, as many as a removal would start,
// so that the check costs what the removal's decoding costs.
void DecodeMembers(ArchiveHandle* archive, const char* path, ArchiveCheck* check) {
    ArchivePrefetchSource source = {archive, path, nullptr};
    ArchivePrefetch* prefetch = ArchivePrefetchStart(&source, 1);
    for (ArchiveEntry* entry = ArchiveNextEntry(archive, nullptr); entry;
         entry = ArchiveNextEntry(archive, entry)) {
        int error;
        // Stops at the first member that fails, so `members` counts those decoded before it. If
        // the third of five is damaged, members is 2 and failedMember names the third.
        if (!ArchivePrefetchWrite(prefetch, archive, entry, nullptr, &error)) {
            check->state = "damaged";
            check->error = error;
            check->failedMember = entry->name;
            break;
        }
        ++check->members;
        if (entry->flags & ArchiveFlagStored) ++check->stored;
    }
    // The workers are stopped before returning, because the caller closes the archive they were
    // given right afterwards.
    if (prefetch) ArchivePrefetchStop(prefetch);
}

} // namespace

const char* CheckFileStateName(FileState state) {
    switch (state) {
    case FileState::Missing:
        return "missing";
    case FileState::Free:
        return "free";
    case FileState::Held:
        return "held";
    case FileState::Unreadable:
        return "unreadable";
    case FileState::Directory:
        return "directory";
    }
    // For a value outside the enumerators; the switch has no default.
    return "missing";
}

const char* CheckSeverityName(Severity severity) {
    switch (severity) {
    case Severity::Error:
        return "error";
    case Severity::Warning:
        return "warning";
    case Severity::Note:
        return "note";
    }
    return "error";
}

// The order of the tests matters: directories leave before the opens, and a file must be readable
// before it is asked about deletion. Held therefore means that the file can be read but not
// deleted now.
FileState CheckProbeFile(const char* path) {
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return FileState::Missing;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileState::Directory;
    DWORD error = 0;
    // The attributes were there a moment ago, so a "not found" here means the file went away in
    // between, and it counts as missing. Other errors, such as a sharing violation or denied
    // access, make it unreadable.
    if (!CanOpen(path, GENERIC_READ, &error))
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                   ? FileState::Missing
                   : FileState::Unreadable;
    // A read-only file cannot be deleted now either; its deletion waits.
    if (attributes & FILE_ATTRIBUTE_READONLY) return FileState::Held;
    // Fails when another program has the file open without FILE_SHARE_DELETE. The handle is closed
    // at once and nothing is marked for deletion.
    if (!CanOpen(path, DELETE, &error)) return FileState::Held;
    return FileState::Free;
}

namespace {

// Opens the archive as CheckProbeArchive does; its handle, or null with
// the check's state saying why.
ArchiveHandle* OpenChecked(const char* path, ArchiveCheck* check) {
    check->path = path;
    check->revision = 0;
    FileState file = CheckProbeFile(path);
    if (file == FileState::Missing) {
        check->state = "missing";
        return nullptr;
    }
    int error = 0;
    // A directory is not passed to ArchiveOpen, so its error stays 0. A held archive is opened
    // like a free one, as reading is all the check needs.
    ArchiveHandle* archive =
        file == FileState::Directory ? nullptr : ArchiveOpen(path, ArchiveModeReadOnly, 0, &error);
    if (!archive) {
        check->state = file == FileState::Unreadable || file == FileState::Directory ? "unreadable"
                                                                                     : "damaged";
        check->error = error;
        return nullptr;
    }
    // Provisional: it says only that the archive opened. DecodeWith changes it to "damaged" when a
    // member fails. The caller owns the handle and must close it.
    check->state = "whole";
    return archive;
}

void DecodeWith(ArchivePrefetch* prefetch, ArchiveHandle* archive, ArchiveCheck* check) {
    uint64_t files = 0, bytes = 0;
    // A first pass over the entries adds up their number and lengths, because ProgressBegin needs
    // the totals before any decoding starts.
    for (ArchiveEntry* entry = ArchiveNextEntry(archive, nullptr); entry;
         entry = ArchiveNextEntry(archive, entry), ++files)
        bytes += (uint64_t)entry->length;
    ProgressBegin(check->path.c_str(), files, bytes);
    // The destructor ends the progress display on both ways out, the early return for a damaged
    // member included.
    struct End {
        ~End() { ProgressEnd(); }
    } end;
    for (ArchiveEntry* entry = ArchiveNextEntry(archive, nullptr); entry;
         entry = ArchiveNextEntry(archive, entry)) {
        int error;
        int decoded = ArchivePrefetchWrite(prefetch, archive, entry, nullptr, &error);
        // Advances before the result is looked at, so a member that fails is counted in the
        // progress too.
        ProgressAdvance((uint64_t)entry->length);
        if (!decoded) {
            check->state = "damaged";
            check->error = error;
            check->failedMember = entry->name;
            return;
        }
        ++check->members;
        if (entry->flags & ArchiveFlagStored) ++check->stored;
    }
}

// Archives opened ahead of the one decoded: the workers go on into the next
// ones, as in a removal, with a bounded number of files open.
constexpr size_t kArchivesAhead = 16;

} // namespace

// Returns one check for each path, in the same order. Archives are decoded one after another while
// those ahead are already open, so the workers need not wait between them. Without workers, or
// when they cannot take a batch, the archive is decoded with a null prefetch instead.
std::vector<ArchiveCheck> CheckProbeArchives(const std::vector<std::string>& paths) {
    size_t count = paths.size(), opened = 0;
    std::vector<ArchiveCheck> checks(count);
    std::vector<ArchiveHandle*> handles(count, nullptr);
    // The number under which the prefetch knows each archive; -1 means that it was not handed
    // over.
    std::vector<int> sources(count, -1);
    ArchivePrefetch* prefetch = nullptr;
    bool workers = ArchivePrefetchWorkers() > 1;
    auto openUpTo = [&](size_t end) {
        std::vector<ArchivePrefetchSource> batch;
        std::vector<size_t> which;
        // `opened` only moves forward, so each path is opened once however often this is called,
        // and an `end` beyond the last path is harmless.
        for (; opened < end && opened < count; ++opened) {
            handles[opened] = OpenChecked(paths[opened].c_str(), &checks[opened]);
            if (!handles[opened]) continue;
            batch.push_back({handles[opened], paths[opened].c_str(), nullptr});
            which.push_back(opened);
        }
        if (batch.empty() || !workers) return;
        int first = 0;
        if (prefetch)
            first = ArchivePrefetchAppend(prefetch, batch.data(), (int)batch.size());
        else if (!(prefetch = ArchivePrefetchStart(batch.data(), (int)batch.size())))
            first = -1;
        // Numbers within a batch are consecutive, but paths that failed to open are not in it;
        // `which` maps back. If path 1 of paths 0 to 2 is missing and first is 0, sources becomes
        // 0, -1, 1.
        for (size_t k = 0; first >= 0 && k < which.size(); ++k)
            sources[which[k]] = first + (int)k;
    };
    ProgressLabel("fwcheck: verifying", "checked");
    openUpTo(kArchivesAhead);
    for (size_t i = 0; i < count; ++i) {
        if (handles[i]) {
            DecodeWith(sources[i] >= 0 ? prefetch : nullptr, handles[i], &checks[i]);
            // Retired before the handle is closed, since the workers' source refers to that same
            // handle.
            if (sources[i] >= 0) ArchivePrefetchRetire(prefetch, sources[i]);
            int closeError;
            ArchiveClose(handles[i], 0, &closeError);
        }
        // Opens one more for each archive finished, failed ones included. With 20 paths, 0 to 15
        // are opened at the start and path 16 after path 0 is done, so `handles` never has more
        // than 16 open at once.
        openUpTo(i + 1 + kArchivesAhead);
    }
    if (prefetch) ArchivePrefetchStop(prefetch);
    return checks;
}

// Checks a single archive in one call, with the same states as OpenChecked but no progress
// display. The handle is closed here, after DecodeMembers has stopped its workers.
ArchiveCheck CheckProbeArchive(const char* path) {
    ArchiveCheck check;
    check.path = path;
    check.revision = 0;
    FileState file = CheckProbeFile(path);
    if (file == FileState::Missing) {
        check.state = "missing";
        return check;
    }
    int error = 0;
    ArchiveHandle* archive =
        file == FileState::Directory ? nullptr : ArchiveOpen(path, ArchiveModeReadOnly, 0, &error);
    if (!archive) {
        check.state = file == FileState::Unreadable || file == FileState::Directory ? "unreadable"
                                                                                    : "damaged";
        check.error = error;
        return check;
    }
    check.state = "whole";
    DecodeMembers(archive, path, &check);
    int closeError;
    ArchiveClose(archive, 0, &closeError);
    return check;
}

void CheckProbeProduct(ProductPlan* product) {
    // Both names are needed to ask about the service; with either one empty, lockHeld is left
    // untouched.
    if (product->serviceName.empty() || product->lockName.empty()) {
        product->serviceState = "none";
        return;
    }
    char lock[LOCK_NAME_MAX + 1];
    lock[0] = '\0';
    // `lock` holds LOCK_NAME_MAX characters and a terminator. A longer name is not resolved:
    // `lock` stays empty, the service is asked about under the name as configured, and lockHeld
    // becomes false.
    if (product->lockName.size() <= LOCK_NAME_MAX) LockNameResolve(product->lockName.c_str(), lock);
    if (lock[0]) product->lockName = lock;
    product->serviceState =
        ServiceIsRunning(product->serviceName.c_str(), product->lockName.c_str()) ? "running"
                                                                                  : "stopped";
    product->lockHeld = lock[0] && LockEventExists(lock);
}

void CheckProbeMarker(const char* manifest, std::vector<Blocker>* blockers) {
    std::string marker = std::string(manifest) + ".lock";
    // Attributes can be read even while another program holds the file without sharing it. That
    // separates "no marker" from "marker in use", which the open below then detects.
    if (GetFileAttributesA(marker.c_str()) == INVALID_FILE_ATTRIBUTES) return;
    HANDLE file =
        CreateFileA(marker.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        blockers->push_back({"removal-running", Severity::Error,
                             "a removal is running now (it holds " + marker +
                                 "): fixwright would not start another",
                             marker});
        return;
    }
    // Read as fixwright's recovery will read it.
    MarkerRecord record;
    MarkerParse(ReadMarker(file), &record);
    CloseHandle(file);
    const std::string& journal = record.journalDir;
    // The journal counts as kept only if the marker names one and that path still exists.
    bool kept = !journal.empty() && GetFileAttributesA(journal.c_str()) != INVALID_FILE_ATTRIBUTES;
    // An error only if the journal was open and the removal not done. A marker without a journal
    // in any other state falls through to the warning below.
    if (!kept && record.journalOpen && !record.done) {
        blockers->push_back({"journal-missing", Severity::Error,
                             "a removal ended without finishing and its journal " + journal +
                                 " is gone: fixwright removes nothing until the product's files "
                                 "are checked and " +
                                 marker + " is deleted",
                             marker});
        return;
    }
    blockers->push_back(
        {"dead-removal", Severity::Warning,
         kept ? "a removal ended without finishing; the next run first rolls back its journal " +
                    journal + ", which may put back files this plan reads"
              : "a removal ended without finishing; its marker " + marker +
                    " names no journal left (" + (journal.empty() ? "none" : journal) + ")",
         journal.empty() ? marker : journal});
}

int CheckUninstallEntryExists(const char* key) {
    // With an empty key the path would name the Uninstall key itself instead of an entry below it.
    if (!key || !*key) return 0;
    HKEY opened;
    std::string path = std::string(kUninstallKey) + key;
    // Only a successful open counts as existing; any failure, denied access included, gives 0.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return 0;
    RegCloseKey(opened);
    return 1;
}
