// Extracting archive members to files.
#include "archive/extract.h"

#include "archive/body.h"
#include "archive/prefetch.h"
#include "archive/replace.h"
#include "journal/journal.h"
#include "platform/win32.h"
#include "support/fileutil.h"
#include "support/flushgroup.h"
#include "support/log.h"
#include "support/pathsyntax.h"
#include "support/progress.h"
#include "winsys/defer.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <set>
#include <string>

namespace {

constexpr int32_t kJoinedSize = ArchiveTargetSize;
constexpr int32_t kTargetSize = 512; // a target directory joined with a member name

int Fail(int* error, int code) {
    *error = code;
    return 0;
}

// 1 when a relative name's ".." parts lead out of the directory it is
// extracted into. Absolute names are taken as they are.
int NameClimbsOut(const char* name) {
    if (PathIsAbsolute(name)) return 0;
    int depth = 0;
    const char* part = name;
    while (*part) {
        size_t length = strcspn(part, "\\/");
        if (length == 2 && part[0] == '.' && part[1] == '.') {
            if (--depth < 0) return 1;
        } else if (length > 0 && !(length == 1 && part[0] == '.')) {
            ++depth;
        }
        part += length;
        if (*part) ++part;
    }
    return 0;
}

// 1 when the name's last part is empty or only dots and blanks ("", ".",
// "..", " ", ". "): Windows drops a last part's trailing dots and blanks,
// so such a name is its directory, not a file, and writing it would make
// directories no journal entry stands for.
int NameIsNoFile(const char* name) {
    const char* last = name;
    for (const char* at = name; *at; ++at)
        if (*at == '\\' || *at == '/') last = at + 1;
    return last[strspn(last, ". ")] == '\0';
}

// 1 when Windows refuses the part as a file or directory name: a control
// character or one of <>:"|?* (a colon would name a stream of a file), or
// a device (CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$), with or
// without an extension. Opened, a device is no file of the product: a
// member naming one is damaged, never a target in use.
int PartIsRefused(const char* part, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if ((unsigned char)part[i] < 32 || strchr("<>:\"|?*", part[i])) return 1;
    size_t stem = 0;
    while (stem < length && part[stem] != '.')
        ++stem;
    while (stem > 0 && part[stem - 1] == ' ')
        --stem;
    char upper[8];
    if (stem < 3 || stem >= sizeof upper) return 0;
    for (size_t i = 0; i < stem; ++i)
        upper[i] = (char)(part[i] >= 'a' && part[i] <= 'z' ? part[i] - 32 : part[i]);
    upper[stem] = '\0';
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* device : kDevices)
        if (strcmp(upper, device) == 0) return 1;
    return stem == 4 && (memcmp(upper, "COM", 3) == 0 || memcmp(upper, "LPT", 3) == 0) &&
           upper[3] >= '1' && upper[3] <= '9';
}

// 1 when some part of the name below its root is one Windows refuses.
int NameIsRefused(const char* name) {
    const char* part = name + PathRootLength(name);
    while (*part) {
        size_t length = strcspn(part, "\\/");
        if (PartIsRefused(part, length)) return 1;
        part += length;
        if (*part) ++part;
    }
    return 0;
}

// Joins a directory and an entry's name; a name that climbs out of the
// directory, names no file or one Windows refuses, or a result that does
// not fit, fails the member.
int JoinMemberPath(const char* directory, const char* name, char* out, int32_t size, int* error) {
    if (NameClimbsOut(name) || NameIsNoFile(name) || NameIsRefused(name))
        return Fail(error, ArchiveErrorBad);
    if (!PathJoin(directory, name, out, size)) return Fail(error, ArchiveErrorStringLength);
    return 1;
}

// What a walk over the members already knows, so that each member costs
// one existence query and each directory is made once, in whatever order
// the members' directories come.
struct Walk {
    std::set<std::string> parentsMade; // directories whose parents were all made
    // Keys of the targets found to be no directory before the first member
    // was written, none of them one that a member makes a directory.
    std::set<std::string> notDirectories;
    ArchivePrefetch* prefetch = nullptr; // bodies decoded ahead, or null
};

// What the caller knows of a target: it is no directory, and its parent
// directories exist; and where its body may be decoded already.
struct Known {
    int notDirectory;
    int parentsMade;
    ArchivePrefetch* prefetch;
};

int ExtractAt(ArchiveHandle* handle, const char* memberName, ArchiveEntry* own, const char* target,
              int overwrite, const Known* known, int* error);

// 1 when another program holds the file open without sharing it: it cannot
// even be read.
bool HeldWithoutSharing(const char* path) {
    HANDLE file =
        CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

// The journal did not take the target: the member fails with 66 before it
// is touched. A target held without sharing is the usual cause, and the
// number alone does not tell it, so a line says which file and what to do.
int NotJournalled(const char* target, int* error) {
    if (HeldWithoutSharing(target))
        LogPrint("%s is in use by another program, which does not share it, so it cannot be "
                 "kept to put back: close that program and run the removal again.\n",
                 target);
    return Fail(error, ArchiveErrorOpen);
}

// Makes the target's parents unless the member before had the same ones;
// 1 when they exist.
int MakeParents(const char* target, Walk* walk) {
    char parent[kJoinedSize];
    PathDirName(target, parent, sizeof parent);
    if (parent[0] && walk->parentsMade.count(parent)) return 1;
    if (!PathMakeParents(target)) return 0;
    if (parent[0]) walk->parentsMade.insert(parent);
    return 1;
}

// 1 when the walk found the target to be no directory before it began.
bool IsKnownFile(const Walk* walk, const char* target) {
    char key[2 * kJoinedSize];
    return !walk->notDirectories.empty() && PathCanonicalKey(target, key, sizeof key) &&
           walk->notDirectories.count(key);
}

// Writes the walk's entry from its own body: a later entry of an earlier
// one's name is written from its body, not the first one's again.
int ExtractEntry(ArchiveHandle* handle, ArchiveEntry* entry, const char* directory, int overwrite,
                 Walk* walk, int* error) {
    *error = 0;
    // "*" means "every member" only as a caller's argument; as a member's own
    // name it would recurse into the whole archive again.
    if (strcmp(entry->name, "*") == 0) return Fail(error, ArchiveErrorBad);
    // Refused before anything is made for it, its parents included.
    if (entry->length < 0) return Fail(error, ArchiveErrorBad);
    char target[kJoinedSize];
    if (!JoinMemberPath(directory, entry->name, target, sizeof target, error)) return 0;
    // A directory in the member's place gets the member inside it, which
    // ArchiveExtractMember remembers.
    if (!IsKnownFile(walk, target) && FileIsDirectory(target)) {
        const Known nothing = {0, 0, nullptr};
        return ExtractAt(handle, entry->name, entry, target, overwrite, &nothing, error);
    }
    // Remembered before its parents exist, so the journal records them as
    // new; the parents are part of the change.
    if (!JournalChangeBegin(target)) return NotJournalled(target, error);
    const Known known = {1, MakeParents(target, walk), walk->prefetch};
    int ok = ExtractAt(handle, entry->name, entry, target, overwrite, &known, error);
    JournalChangeEnd();
    return ok;
}

FILE* OpenOutput(const char* target, const char* memberName, const Known* known, int* error) {
    int waiting;
    FILE* again = ArchiveReplaceAgain(target, &waiting, error);
    if (waiting) return again;
    if (!known->parentsMade) PathMakeParents(target);
    // A file of the removed revision may have been in use and its deletion
    // deferred: the restored file must not go with it at the reboot.
    if (!JournalWithdrawDeletionOf(target)) {
        *error = ArchiveErrorAccess;
        return nullptr;
    }
    // Windows refuses to replace a read-only, hidden or system file as it
    // stands: that is no file in use. Its attributes are cleared for the
    // open and set again once it is open (the handle writes on), so the
    // restored file keeps what the file it replaces had, or what the removed
    // revision's file deleted before it had. A file that cannot get them
    // back is not written: the restore fails and the journal puts it back.
    const DWORD kKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    DWORD attributes = GetFileAttributesA(target);
    int there = attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    DWORD keep = there ? attributes & kKept : (DWORD)FileDeletedAttributes(target);
    int cleared = there && keep && SetFileAttributesA(target, FILE_ATTRIBUTE_NORMAL);
    FILE* out = RuntimeFopen(target, "wb");
    if (!out && cleared) SetFileAttributesA(target, attributes);
    if (!out) out = ArchiveReplaceLocked(target, memberName, error);
    if (out && keep && !SetFileAttributesA(target, there ? attributes : keep)) {
        fclose(out);
        *error = ArchiveErrorAccess;
        return nullptr;
    }
    return out;
}

// The whole write of one member, inside its change guard.
int WriteMember(ArchiveHandle* handle, ArchiveEntry* entry, const char* target,
                const char* memberName, int overwrite, const Known* known, int* error) {
    if (!overwrite && FileExists(target)) return Fail(error, ArchiveErrorExists);
    FILE* out = OpenOutput(target, memberName, known, error);
    if (!out) return 0;
    // What it writes may be made durable with the rest of the removal's
    // files, before the commit: an aside or a candidate lies beside it.
    FlushGroupDefer(out, target);
    return ArchivePrefetchWrite(known->prefetch, handle, entry, out, error);
}

// ArchiveExtractMember, told what its caller already knows of the target;
// `own` is the entry to write (null: the first of the member's name).
int ExtractAt(ArchiveHandle* handle, const char* memberName, ArchiveEntry* own, const char* target,
              int overwrite, const Known* known, int* error) {
    *error = 0;
    if (!handle || !memberName) return Fail(error, ArchiveErrorArgument);
    if (strcmp(memberName, "*") == 0) return ArchiveExtractAll(handle, target, overwrite, error);
    if (!target) target = memberName;
    if (strcmp(memberName, "SHELL") == 0) return 1;
    ArchiveEntry* entry = own ? own : ArchiveFindEntry(handle, memberName);
    if (!entry) return 0;
    // Refused before anything on disk is touched.
    if (entry->length < 0) return Fail(error, ArchiveErrorBad);

    char joined[kTargetSize];
    Known inside = *known;
    if (!known->notDirectory && FileIsDirectory(target)) {
        if (!JoinMemberPath(target, entry->name, joined, sizeof joined, error)) return 0;
        target = joined;
        inside.parentsMade = 0; // the name may hold directories of its own
    }
    // A target the journal could not take, or refused because a rollback
    // has begun, is left alone: written now, it would stay changed.
    if (!JournalChangeBegin(target)) return NotJournalled(target, error);
    int ok = WriteMember(handle, entry, target, memberName, overwrite, &inside, error);
    JournalChangeEnd();
    return ok;
}

// The targets of the walk's members, by their keys.
std::set<std::string> TargetKeys(ArchiveHandle* handle, const char* directory,
                                 const unsigned char* passedOver) {
    std::set<std::string> keys;
    char target[kJoinedSize], key[2 * kJoinedSize];
    int place = 0;
    for (ArchiveEntry* entry = ArchiveNextEntry(handle, nullptr); entry;
         entry = ArchiveNextEntry(handle, entry), ++place) {
        if ((entry->flags & ArchiveFlagExcluded) || (passedOver && passedOver[place])) continue;
        if (ArchiveMemberTarget(directory, entry->name, target) &&
            PathCanonicalKey(target, key, sizeof key))
            keys.insert(key);
    }
    return keys;
}

// 1 when another target lies inside `key`: a member written before this
// one makes it a directory, and this member then goes inside it.
bool Encloses(const std::set<std::string>& keys, const char* key) {
    std::string inside = std::string(key) + "\\";
    auto found = keys.lower_bound(inside);
    return found != keys.end() && found->compare(0, inside.size(), inside) == 0;
}

// Remembers the members' targets in one batch, so that their records are
// made durable at once before the first member is written; each member's
// change guard then finds its target held. Stops at the first target the
// journal cannot take: that member's guard asks again, and fails as it
// always has. A target that is (or will be) a directory is left to its
// member, which writes inside it. The keys of the targets found to be no
// directory go to `notDirectories`.
void RememberTargets(ArchiveHandle* handle, const char* directory, const unsigned char* passedOver,
                     std::set<std::string>* notDirectories) {
    if (!JournalIsActive()) return;
    std::set<std::string> keys = TargetKeys(handle, directory, passedOver);
    char target[kJoinedSize], key[2 * kJoinedSize];
    JournalBatchBegin();
    int place = 0;
    for (ArchiveEntry* entry = ArchiveNextEntry(handle, nullptr); entry;
         entry = ArchiveNextEntry(handle, entry), ++place) {
        if ((entry->flags & ArchiveFlagExcluded) || (passedOver && passedOver[place])) continue;
        // A member refused before it touches the disk changes nothing.
        if (entry->length < 0) continue;
        if (!ArchiveMemberTarget(directory, entry->name, target) ||
            !PathCanonicalKey(target, key, sizeof key) || Encloses(keys, key) ||
            FileIsDirectory(target))
            continue;
        notDirectories->insert(key);
        if (!JournalRemember(target)) break;
    }
    // Not looked at: a guard flushes what the batch could not.
    JournalBatchEnd();
}

// The volume a target lies on, to ask its free space: its drive's or
// share's root; a path with neither (a host path of the simulated machine,
// one from the current drive's root) is measured at its nearest existing
// directory. "" when none is found.
std::string VolumeOf(const char* path) {
    int root = PathRootLength(path);
    bool drive = root == 3 && path[1] == ':';
    bool share = root > 3 && PathIsSeparator(path[0]) && PathIsSeparator(path[1]);
    if (drive || share) return std::string(path, root);
    char at[kJoinedSize], parent[kJoinedSize];
    if (strlen(path) >= sizeof at) return "";
    strcpy(at, path);
    while (at[0] && !FileIsDirectory(at)) {
        if (!PathDirName(at, parent, sizeof parent) || strcmp(parent, at) == 0) return "";
        strcpy(at, parent);
    }
    return at;
}

// Checks, before anything is written, that each volume the walk writes to
// has room for the lengths its members declare: an archive that declares
// more than fits fails whole (67, as a full disk fails a write), with a
// line that says where and how much.
int CheckFreeSpace(ArchiveHandle* handle, const char* directory, const unsigned char* passedOver,
                   int* error) {
    char volume[kJoinedSize];
    uint64_t need, available;
    if (ArchiveFreeSpaceFits(handle, directory, passedOver, volume, &need, &available)) return 1;
    LogPrint("Not enough free space on %s: the archive's members need %llu bytes, %llu are free.\n",
             volume, (unsigned long long)need, (unsigned long long)available);
    return Fail(error, ArchiveErrorWrite);
}

// The member walk of ArchiveExtractAll, writing bodies decoded ahead when
// there are any, and passing over the entries marked in `passedOver`.
// The walk's files and bytes, for the progress line.
void ProgressWalkBegin(ArchiveHandle* handle, const unsigned char* passedOver) {
    uint64_t files = 0, bytes = 0;
    int place = 0;
    for (ArchiveEntry* entry = ArchiveNextEntry(handle, nullptr); entry;
         entry = ArchiveNextEntry(handle, entry), ++place) {
        if ((entry->flags & ArchiveFlagExcluded) || (passedOver && passedOver[place])) continue;
        ++files;
        bytes += (uint64_t)entry->length;
    }
    ProgressBegin("", files, bytes);
}

int ExtractAllWith(ArchiveHandle* handle, const char* directory, int overwrite,
                   ArchivePrefetch* prefetch, const unsigned char* passedOver, int* error,
                   const ArchiveEntry** failed = nullptr) {
    if (!handle || !directory) return 0;
    int ok = 1;
    int firstError = 0;
    if (!CheckFreeSpace(handle, directory, passedOver, error)) return 0;
    Walk walk;
    walk.prefetch = prefetch;
    RememberTargets(handle, directory, passedOver, &walk.notDirectories);
    int place = 0;
    ProgressWalkBegin(handle, passedOver);
    for (ArchiveEntry* entry = ArchiveNextEntry(handle, nullptr); entry;
         entry = ArchiveNextEntry(handle, entry), ++place) {
        if (entry->flags & ArchiveFlagExcluded) continue;
        if (passedOver && passedOver[place]) continue;
        int written = ExtractEntry(handle, entry, directory, overwrite, &walk, error);
        ProgressAdvance((uint64_t)entry->length);
        if (written) continue;
        if (ok && failed) *failed = entry;
        ok = 0;
        if (!firstError) firstError = *error;
    }
    ProgressEnd();
    // The first failure is the one worth reporting; later successes must not
    // leave a failed extraction with error 0.
    *error = ok ? 0 : firstError;
    return ok;
}

} // namespace

int ArchiveExtractToDirWithError(const char* archivePath, const char* directory, int* error) {
    ArchiveHandle* handle = ArchiveOpen(archivePath, 2, 0, error);
    if (!handle) {
        // A file that opens but is no archive; the rest say so themselves
        // (missing: the check found it; in use: its own line).
        if (*error == ArchiveErrorBad)
            LogPrint("`%s' cannot be read as a backup archive: error %d, %s.\n", archivePath,
                     *error, ArchiveErrorText(*error));
        return 0;
    }
    const ArchivePrefetchSource source = {handle, archivePath, nullptr};
    ArchivePrefetch* prefetch = ArchivePrefetchStart(&source, 1);
    int ok = ArchiveExtractOpened(handle, archivePath, directory, prefetch, nullptr, error);
    ArchivePrefetchStop(prefetch);
    int closeError;
    ArchiveClose(handle, 0, &closeError);
    return ok;
}

int ArchiveExtractToDir(const char* archivePath, const char* directory) {
    int error = 0;
    return ArchiveExtractToDirWithError(archivePath, directory, &error);
}

int ArchiveExtractAll(ArchiveHandle* handle, const char* directory, int overwrite, int* error) {
    return ExtractAllWith(handle, directory, overwrite, nullptr, nullptr, error);
}

int ArchiveExtractAllPrefetched(ArchiveHandle* handle, const char* directory, int overwrite,
                                ArchivePrefetch* prefetch, int* error) {
    return ExtractAllWith(handle, directory, overwrite, prefetch, nullptr, error);
}

int ArchiveExtractMember(ArchiveHandle* handle, const char* memberName, const char* target,
                         int overwrite, int* error) {
    const Known nothing = {0, 0, nullptr};
    return ExtractAt(handle, memberName, nullptr, target, overwrite, &nothing, error);
}

int ArchiveExtractOpened(ArchiveHandle* handle, const char* archivePath, const char* directory,
                         ArchivePrefetch* prefetch, const unsigned char* passedOver, int* error) {
    const ArchiveEntry* failed = nullptr;
    int ok = ExtractAllWith(handle, directory, 1, prefetch, passedOver, error, &failed);
    if (ok) return ok;
    LogPrint("Failed to extract archive `%s': error %d\n", archivePath, *error);
    // The number alone sends nobody anywhere: what it means, and where.
    if (failed)
        LogPrint("Error %d is: %s (member `%s').\n", *error, ArchiveErrorText(*error),
                 failed->name);
    else
        LogPrint("Error %d is: %s.\n", *error, ArchiveErrorText(*error));
    return ok;
}

int ArchiveMemberTarget(const char* directory, const char* name, char* out) {
    int error;
    return directory && name && strcmp(name, "*") != 0 &&
           JoinMemberPath(directory, name, out, kJoinedSize, &error);
}

int ArchiveFreeSpaceFits(ArchiveHandle* handle, const char* directory,
                         const unsigned char* passedOver, char* volume, uint64_t* need,
                         uint64_t* available) {
    if (!handle || !directory) return 1;
    std::map<std::string, uint64_t> needs;
    const std::string inside = VolumeOf(directory);
    char target[kJoinedSize];
    int place = 0;
    for (ArchiveEntry* entry = ArchiveNextEntry(handle, nullptr); entry;
         entry = ArchiveNextEntry(handle, entry), ++place) {
        if ((entry->flags & ArchiveFlagExcluded) || (passedOver && passedOver[place])) continue;
        if (entry->length <= 0 || strcmp(entry->name, "SHELL") == 0 ||
            !ArchiveMemberTarget(directory, entry->name, target))
            continue;
        needs[PathIsAbsolute(entry->name) ? VolumeOf(target) : inside] += (uint64_t)entry->length;
    }
    for (const auto& [where, bytes] : needs) {
        ULARGE_INTEGER free;
        if (where.empty() || !GetDiskFreeSpaceExA(where.c_str(), &free, nullptr, nullptr) ||
            free.QuadPart >= bytes)
            continue;
        snprintf(volume, kJoinedSize, "%s", where.c_str());
        *need = bytes;
        *available = free.QuadPart;
        return 0;
    }
    return 1;
}
