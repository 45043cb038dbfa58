// Directory listings: FindFirstFileA, FindNextFileA, FindClose.
#include "platform/posix/attributes.h"
#include "platform/posix/dircache.h"
#include "platform/posix/handle.h"
#include "platform/posix/machine.h"
#include "platform/posix/security.h"
#include "platform/posix/syscalls.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct FindEntry {
    std::string name;
    DWORD attributes;
    unsigned long long size;
};

struct FindHandle {
    SimHandle base;
    std::vector<FindEntry> entries;
    size_t next;
};

BOOL CloseFind(SimHandle* self) {
    SimHandleRemove(self);
    delete (FindHandle*)self;
    return TRUE;
}

// Windows masks know only "*" (any run) and "?" (one character); brackets
// and backslashes are ordinary characters, so fnmatch will not do. "*.*"
// matches every name, a dot or not. Case is ignored, as in every lookup.
bool MaskMatches(const char* mask, const char* name) {
    if (strcmp(mask, "*.*") == 0) return true;
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name) {
        if (*mask == '*') {
            star = mask++;
            resume = name;
        } else if (*mask == '?' || SimFoldCase(*mask) == SimFoldCase(*name)) {
            ++mask;
            ++name;
        } else if (star) {
            mask = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*mask == '*')
        ++mask;
    return *mask == '\0';
}

void Fill(const FindEntry& entry, LPWIN32_FIND_DATAA data) {
    memset(data, 0, sizeof *data);
    data->dwFileAttributes = entry.attributes;
    data->nFileSizeHigh = (DWORD)(entry.size >> 32);
    data->nFileSizeLow = (DWORD)entry.size;
    snprintf(data->cFileName, sizeof data->cFileName, "%s", entry.name.c_str());
}

// The names of the directory a mask may match: a mask without wildcards
// matches one name ignoring case, so only its spellings are wanted. 0, or
// the Windows error of a directory that cannot be read.
DWORD Names(const char* directory, const char* mask, std::vector<std::string>* names) {
    const char* literal = strpbrk(mask, "*?") ? nullptr : mask;
    if (SimDirCacheNames(directory, literal, names)) return 0;
    DIR* dir = opendir(directory);
    if (!dir)
        return errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                   : SimErrorFromErrno(errno);
    while (struct dirent* entry = readdir(dir))
        names->push_back(entry->d_name);
    closedir(dir);
    return 0;
}

} // namespace

HANDLE SimFindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) {
    char host[PATH_MAX];
    if (!pattern || !data || !*pattern) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // The mask is matched against the names below; only the directory is
    // looked up.
    if (!SimHostPathAsGiven(pattern, host, sizeof host)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return INVALID_HANDLE_VALUE;
    }
    char* slash = strrchr(host, '/');
    const char* mask = slash ? slash + 1 : host;
    char directory[PATH_MAX];
    if (!slash) {
        snprintf(directory, sizeof directory, ".");
    } else {
        size_t length = slash == host ? 1 : (size_t)(slash - host);
        memcpy(directory, host, length);
        directory[length] = '\0';
        SimResolveCase(directory);
    }
    if (!*mask) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::vector<std::string> names;
    if (DWORD error = Names(directory, mask, &names)) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    FindHandle* find = new FindHandle;
    find->base.kind = SimHandleFind;
    find->base.close = CloseFind;
    find->base.wait = nullptr;
    find->next = 0;
    for (const std::string& name : names) {
        if (name.size() >= MAX_PATH || !MaskMatches(mask, name.c_str())) continue;
        std::string full = std::string(directory) + "/" + name;
        struct stat st;
        if (lstat(full.c_str(), &st) != 0) continue;
        DWORD attributes;
        if (S_ISLNK(st.st_mode) && SimIsReparsePoint(full.c_str())) {
            // The link itself is listed, never what it leads to.
            attributes = SimReparseAttributes(full.c_str());
            st.st_size = 0;
        } else {
            if (S_ISLNK(st.st_mode) && stat(full.c_str(), &st) != 0) continue;
            attributes = SimAttributesOf(full.c_str(), st);
        }
        find->entries.push_back(
            {name, attributes, S_ISDIR(st.st_mode) ? 0ull : (unsigned long long)st.st_size});
    }
    // NTFS lists names in their upcased order; a stable order keeps runs
    // reproducible.
    std::sort(find->entries.begin(), find->entries.end(),
              [](const FindEntry& a, const FindEntry& b) {
                  for (size_t i = 0; i < a.name.size() && i < b.name.size(); ++i)
                      if (SimFoldCase(a.name[i]) != SimFoldCase(b.name[i]))
                          return SimFoldCase(a.name[i]) < SimFoldCase(b.name[i]);
                  if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
                  return a.name < b.name;
              });
    if (find->entries.empty()) {
        delete find;
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    Fill(find->entries[find->next++], data);
    return SimHandleAdd(&find->base);
}

BOOL SimFindNextFileA(HANDLE handle, LPWIN32_FIND_DATAA data) {
    FindHandle* find = (FindHandle*)SimHandleOf(handle, SimHandleFind);
    if (!find || !data) return FALSE;
    if (find->next >= find->entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    Fill(find->entries[find->next++], data);
    return TRUE;
}

BOOL FindClose(HANDLE handle) {
    SimHandle* find = SimHandleOf(handle, SimHandleFind);
    if (!find) return FALSE;
    return find->close(find);
}
