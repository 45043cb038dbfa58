// File and path utilities. Every working path lives in the call's own
// buffer, so the console handler's thread may use them while the main
// thread does.
#include "support/fileutil.h"

#include "support/pathsyntax.h"

#include "platform/win32.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

namespace {

// Paths that the tree walks build: the directory, a backslash and a name;
// one that does not fit is none Windows would take.
const int kWalkPathSize = kPathSize;
// PathMakeParents's private copy of its argument.
const int kParentsCopySize = kPathSize;
const int kCopyBlock = 512;
const DWORD kRetryPauseMs = 2000;

// An empty path, a bare drive designator, a root of any form, or
// separators alone: a listing of any of them would walk the root of a
// drive or share.
bool NamesRoot(const char* path) {
    path += PathRootLength(path);
    while (PathIsSeparator(*path))
        ++path;
    return *path == '\0';
}

// Writes `directory`, a backslash and `name` into `out` (kWalkPathSize).
// Returns 0, leaving nothing to act on, when the result would not fit.
int WalkPath(const char* directory, const char* name, char* out) {
    int n = snprintf(out, kWalkPathSize, "%s\\%s", directory, name);
    return n >= 0 && n < kWalkPathSize;
}

bool IsDotEntry(const char* name) {
    return strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
}

// The retry gives a process that has just let go of the directory (a
// scanner, an editor, a child that ran in it) time to finish.
int RemoveDirectoryWithRetry(const char* directory) {
    if (RemoveDirectoryA(directory)) return 1;
    Sleep(kRetryPauseMs);
    return RemoveDirectoryA(directory) ? 1 : 0;
}

} // namespace

int FileExists(const char* path) {
    if (!path) return 0;
    FILE* file = RuntimeFopen(path, "rb");
    if (!file) return 0;
    fclose(file);
    return 1;
}

int32_t FileSize(const char* path) {
    RuntimeStatInfo info;
    if (!path || RuntimeStat(path, &info) != 0) return 0;
    // A file of 2 GiB or more does not fit; the largest count is closer to
    // the truth than a negative one.
    if (info.size > INT32_MAX) return INT32_MAX;
    return (int32_t)info.size;
}

int FileIsDirectory(const char* path) {
    RuntimeStatInfo info;
    if (!path || RuntimeStat(path, &info) != 0) return 0;
    return info.isDirectory ? 1 : 0;
}

int FileDelete(const char* path) {
    return DeleteFileA(path) ? 1 : 0;
}

int FileCopy(const char* source, const char* destination) {
    if (!source || !destination) return 0;
    FILE* in = RuntimeFopen(source, "rb");
    if (!in) return 0;
    FILE* out = RuntimeFopen(destination, "wb");
    if (!out) {
        fclose(in);
        return 0;
    }
    char block[kCopyBlock];
    int complete = 1;
    for (;;) {
        size_t read = fread(block, 1, sizeof block, in);
        if (read == 0) break;
        if (fwrite(block, 1, read, out) < read) {
            complete = 0;
            break;
        }
    }
    // A read error is not the end of the file: the copy is short.
    if (ferror(in)) complete = 0;
    fclose(in);
    // The last block reaches the file only here; losing it is a short write.
    if (fclose(out) != 0) complete = 0;
    return complete;
}

int DirDeleteTree(const char* directory) {
    if (!directory || NamesRoot(directory)) return 0;
    char pattern[kWalkPathSize];
    if (!WalkPath(directory, "*", pattern)) return 0;
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA(pattern, &entry);
    if (find == INVALID_HANDLE_VALUE) return 0;
    int skipped = 0;
    do {
        if (IsDotEntry(entry.cFileName)) continue;
        char path[kWalkPathSize];
        if (!WalkPath(directory, entry.cFileName, path)) {
            skipped = 1; // never act on a cut path
            continue;
        }
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            DirDeleteTree(path);
        else
            DeleteFileA(path);
    } while (FindNextFileA(find, &entry));
    FindClose(find);
    // What could not be reached is still inside: the directory cannot go.
    if (skipped) return 0;
    return RemoveDirectoryWithRetry(directory);
}

int DirCopyTree(const char* source, const char* destination) {
    if (!source || !destination) return 1;
    char pattern[kWalkPathSize];
    if (!WalkPath(source, "*", pattern)) return 1;
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA(pattern, &entry);
    if (find == INVALID_HANDLE_VALUE) return 1;
    do {
        if (IsDotEntry(entry.cFileName)) continue;
        char from[kWalkPathSize];
        char to[kWalkPathSize];
        if (!WalkPath(source, entry.cFileName, from) || !WalkPath(destination, entry.cFileName, to))
            continue; // never act on a cut path
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            DirCopyTree(from, to);
        else
            FileCopy(from, to);
    } while (FindNextFileA(find, &entry));
    FindClose(find);
    return 1;
}

int PathIsAbsolute(const char* path) {
    if (!path) return 0;
    if (PathIsSeparator(path[0])) return 1;
    if (path[0] == '\0') return 0;
    return path[1] == ':' ? 1 : 0;
}

int PathJoin(const char* directory, const char* relative, char* out, int32_t size) {
    if (!out || size <= 0) return 0;
    if (!relative) relative = "";
    int32_t used = 0;
    if (!PathIsAbsolute(relative) && directory && *directory) {
        while (*directory && used < size - 1)
            out[used++] = *directory++;
        if (*directory) {
            out[used] = '\0';
            return 0;
        }
        if (!PathIsSeparator(out[used - 1])) {
            if (used >= size - 1) {
                out[used] = '\0';
                return 0;
            }
            out[used++] = '\\';
        }
    }
    while (*relative && used < size - 1) {
        out[used++] = *relative == '/' ? '\\' : *relative;
        ++relative;
    }
    out[used] = '\0';
    return *relative ? 0 : 1;
}

int PathMakeParents(const char* path) {
    if (!path) return 0;
    char copy[kParentsCopySize];
    size_t length = strlen(path);
    // A cut copy would create directories the caller never named.
    if (length >= sizeof copy) return 0;
    memcpy(copy, path, length + 1);
    // The root (a drive, a share, a leading separator) names nothing to
    // create, and neither does a separator after a drive designator.
    size_t root = (size_t)PathRootLength(copy);
    size_t last = 0; // the separator that ends the parent, when there is one
    for (size_t i = root; i < length; ++i) {
        if (PathIsSeparator(copy[i]) && i > 0 && copy[i - 1] != ':') last = i;
    }
    if (last == 0) return 1;
    // Mostly the parent is there, or only it is missing: one call. Else
    // every directory from the root down, as they come.
    copy[last] = '\0';
    if (CreateDirectoryA(copy, nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) return 1;
    copy[last] = '\\';
    for (size_t i = root; i <= last; ++i) {
        if (!PathIsSeparator(copy[i])) continue;
        if (i == 0 || copy[i - 1] == ':') continue;
        copy[i] = '\0';
        if (!CreateDirectoryA(copy, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return 0;
        copy[i] = '\\';
    }
    return 1;
}

int32_t PathDirName(const char* path, char* out, int32_t size) {
    if (!out || size <= 0) return -1;
    out[0] = '\0';
    if (!path) return 0;
    size_t length = strlen(path);
    // A directory taken from a cut copy would be another directory.
    if (length >= (size_t)size) return -1;
    int32_t lastSeparator = -1;
    for (int32_t used = 0; used < (int32_t)length; ++used) {
        out[used] = path[used];
        if (PathIsSeparator(path[used])) lastSeparator = used;
    }
    int32_t result = lastSeparator < 0 ? 0 : lastSeparator;
    out[result] = '\0';
    return result;
}
