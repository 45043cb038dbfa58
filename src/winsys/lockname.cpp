// The concrete lock name: the configured name, or a numbered directory
// beside it that the "$NUM" and "$_NUM" tokens stand for.
#include "winsys/product.h"

#include "platform/win32.h"
#include "removal/scripts.h"
#include "support/fileutil.h"

#include <stdio.h>
#include <string.h>

namespace {

const int kNameSize = LOCK_NAME_MAX + 1;

void CopyName(const char* source, char* out) {
    snprintf(out, kNameSize, "%s", source);
}

// The first directory beside the lock name that matches the pattern, into
// `out`; 1 when there is one.
int FindNumberedDirectory(const char* directory, const char* pattern, char* out) {
    char search[kNameSize + 2];
    if (snprintf(search, sizeof search, "%s\\*", directory) >= (int)sizeof search) return 0;
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA(search, &entry);
    if (find == INVALID_HANDLE_VALUE) return 0;
    int found = 0;
    do {
        if (strcmp(entry.cFileName, ".") == 0 || strcmp(entry.cFileName, "..") == 0) continue;
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
        char candidate[kNameSize];
        int length = snprintf(candidate, sizeof candidate, "%s\\%s", directory, entry.cFileName);
        if (length < 0 || length >= kNameSize) continue; // could never be a lock name
        if (LockNameMatches(candidate, pattern, "$NUM")) {
            CopyName(candidate, out);
            found = 1;
        }
    } while (!found && FindNextFileA(find, &entry));
    FindClose(find);
    return found;
}

} // namespace

void LockNameResolve(const char* configured, char* out) {
    out[0] = '\0';
    // An over-long name is refused, not cut: ProductStop reports it.
    if (!configured || !*configured || strlen(configured) > LOCK_NAME_MAX) return;
    char base[kNameSize];
    char pattern[kNameSize];
    char directory[kNameSize];
    PlaceholderSubstitute(configured, base, kNameSize, "$NUM", "$_NUM", "", "");
    int patternFits =
        PlaceholderSubstituteFits(configured, pattern, kNameSize, "$NUM", "$_NUM", "$NUM", "_$NUM");
    PathDirName(configured, directory, kNameSize);
    if (FileExists(base)) {
        CopyName(base, out);
        return;
    }
    if (patternFits && FindNumberedDirectory(directory, pattern, out)) return;
    CopyName(configured, out);
}

int LockNameMatches(const char* candidate, const char* pattern, const char* token) {
    if (!candidate || !pattern || !token || !*token) return 0;
    size_t candidateLength = strlen(candidate), patternLength = strlen(pattern);
    size_t tokenLength = strlen(token);
    size_t i = 0, j = 0;
    while (i < candidateLength && j < patternLength) {
        if (candidate[i] == pattern[j]) {
            ++i;
            ++j;
            continue;
        }
        if (strncmp(pattern + j, token, tokenLength) != 0) return 0;
        j += tokenLength;
        while (candidate[i] >= '0' && candidate[i] <= '9')
            ++i;
    }
    return i == candidateLength && j == patternLength;
}
