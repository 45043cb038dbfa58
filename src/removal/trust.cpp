// The recovery's test of what a dead removal left (see trust.h). A marker or
// a journal is outside input: a damaged or stale marker may name any
// directory, and another account may have written to a journal made where
// it could (an older run's, or one on a system without access lists).
#include "removal/trust.h"

#include "platform/security.h"
#include "platform/win32.h"
#include "support/fileutil.h"
#include "support/log.h"
#include "support/pathsyntax.h"

#include <stdio.h>
#include <string.h>

#include <string>

namespace {

// The driver's scratch directories are this prefix and a number; the
// journal is the directory of this name inside one.
const char kScratchPrefix[] = ".fwrt";
const char kJournalName[] = "journal";
const int kTrustPathSize = 1024;
// Deeper than any journal's copies go (they keep the paths of the files).
const int kMaxDepth = 64;

bool SameFile(const char* a, const char* b) {
    char keyA[kTrustPathSize];
    char keyB[kTrustPathSize];
    return PathCanonicalKey(a, keyA, sizeof keyA) && PathCanonicalKey(b, keyB, sizeof keyB) &&
           strcmp(keyA, keyB) == 0;
}

// Anything at all, a link included.
bool Exists(const std::string& path) {
    return !path.empty() && GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsScratchName(const char* name) {
    size_t prefix = sizeof kScratchPrefix - 1;
    if (strncmp(name, kScratchPrefix, prefix) != 0 || !name[prefix]) return false;
    for (const char* c = name + prefix; *c; ++c)
        if (*c < '0' || *c > '9') return false;
    return true;
}

// A directory this program would make its scratch directory: its name, and
// the directory it lies in.
bool IsScratchPlace(const char* scratch) {
    char parent[kTrustPathSize];
    int32_t length = PathDirName(scratch, parent, sizeof parent);
    if (length <= 0 || !IsScratchName(scratch + length + 1)) return false;
    char base[kTrustPathSize];
    return DirScratchBase(base, sizeof base) && SameFile(parent, base);
}

// Every entry below `dir`, not followed: PlatformTrusted, or why not with
// the entry in `bad`.
int WalkOwnEntries(const char* dir, int depth, std::string* bad) {
    if (depth > kMaxDepth) {
        *bad = dir;
        return PlatformTrustUnknown;
    }
    char pattern[kTrustPathSize];
    int n = snprintf(pattern, sizeof pattern, "%s\\*", dir);
    if (n < 0 || n >= (int)sizeof pattern) {
        *bad = dir;
        return PlatformTrustUnknown;
    }
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA(pattern, &entry);
    if (find == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND) return PlatformTrusted; // empty
        *bad = dir;
        return PlatformTrustUnknown;
    }
    int trust = PlatformTrusted;
    do {
        if (!strcmp(entry.cFileName, ".") || !strcmp(entry.cFileName, "..")) continue;
        char path[kTrustPathSize];
        n = snprintf(path, sizeof path, "%s\\%s", dir, entry.cFileName);
        if (n < 0 || n >= (int)sizeof path) {
            *bad = dir;
            trust = PlatformTrustUnknown;
            break;
        }
        trust = (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
                    ? (int)PlatformTrustLink
                    : PlatformCheckOwnEntry(path);
        if (trust != PlatformTrusted) {
            *bad = path;
            break;
        }
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            trust = WalkOwnEntries(path, depth + 1, bad);
            if (trust != PlatformTrusted) break;
        }
    } while (FindNextFileA(find, &entry));
    FindClose(find);
    return trust;
}

// What is wrong, into `why` (a phrase after the path in `bad`); empty when
// nothing is.
void Judge(const MarkerRecord& record, std::string* bad, std::string* why) {
    const char* scratch = record.scratchDir.c_str();
    // Nothing there to read or delete (a marker cut short, a removal that
    // died before it made its directory, one whose directory is gone).
    if (!Exists(record.scratchDir) && !Exists(record.journalDir)) return;
    *bad = record.scratchDir;
    if (record.scratchDir.empty()) {
        *bad = record.journalDir;
        *why = "a journal directory without a scratch directory";
        return;
    }
    if (!IsScratchPlace(scratch)) {
        *why = std::string("not a scratch directory this program makes (`") + kScratchPrefix +
               "N' under TMP, or under the current directory when TMP names none)";
        return;
    }
    std::string expected = record.scratchDir + "\\" + kJournalName;
    if (!record.journalDir.empty() && !SameFile(expected.c_str(), record.journalDir.c_str())) {
        *bad = record.journalDir;
        *why = "not the journal directory of its scratch directory";
        return;
    }
    int trust = PlatformCheckPrivateDirectory(scratch);
    if (trust == PlatformTrusted) trust = WalkOwnEntries(scratch, 0, bad);
    if (trust != PlatformTrusted) *why = PlatformTrustText(trust);
}

} // namespace

int TrustDeadRemoval(const MarkerRecord& record, const char* manifestPath) {
    if (record.scratchDir.empty() && record.journalDir.empty()) return 1;
    std::string bad;
    std::string why;
    Judge(record, &bad, &why);
    if (why.empty()) return 1;
    std::string marker;
    MarkerPathOf(manifestPath, &marker);
    std::string named =
        record.patch.empty() ? std::string("an unnamed patch") : "patch `" + record.patch + "'";
    LogPrint("The unfinished removal of %s is not finished: its scratch directory cannot be "
             "trusted, `%s' being %s. Nothing was changed. Check that directory (and TMP, if it "
             "changed since) and the product's files, then delete `%s' to allow removals "
             "again.\n",
             named.c_str(), bad.c_str(), why.c_str(), marker.c_str());
    return 0;
}
