// The runner: a fresh scratch directory, every case in turn, one line each.
#include "conform.h"

#include <stdio.h>
#include <string.h>

namespace {

// Cases form a linked list that ConformRegister builds and main walks in order of registration.
// Before each case main empties the scratch directory and resets the shared result flags; the case
// sets them through ConformCheck and ConformSkip, and main then turns them into its result. The
// same executable also serves as the service or a child process when its arguments say so, which
// is settled before the directory is touched.
ConformCase* first = nullptr;
// The pointer the next registration fills: `first` at the start, then the newest entry's `next`,
// so an empty list needs no special case.
ConformCase** last = &first;
int caseFailed = 0;
int caseTodo = 0;
const char* caseSkipped = nullptr;
// -1 until OnWine has looked, then 0 or 1 for the rest of the run.
int onWine = -1;
char pathBuffer[2 * MAX_PATH];

const char kDir[] = "C:\\fwconform\\";

// Wine keeps its own settings under this key; Windows has none.
int OnWine() {
    if (onWine < 0) {
        HKEY key;
        onWine =
            RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Wine", 0, KEY_READ, &key) == ERROR_SUCCESS;
        if (onWine) RegCloseKey(key);
    }
    return onWine;
}

// Empties a directory left by an earlier run or case, whatever is in it.
void Clear(const char* directory) {
    // `directory` must end in a backslash, since the pattern and the paths are made by plain
    // appending.
    char pattern[MAX_PATH];
    snprintf(pattern, sizeof pattern, "%s*", directory);
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA(pattern, &entry);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        if (strcmp(entry.cFileName, ".") == 0 || strcmp(entry.cFileName, "..") == 0) continue;
        char path[MAX_PATH];
        snprintf(path, sizeof path, "%s%s", directory, entry.cFileName);
        // A read-only file would refuse deletion. The directory test below uses the attributes
        // found earlier, so this reset does not affect it.
        SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            char inner[MAX_PATH + 2];
            snprintf(inner, sizeof inner, "%s\\", path);
            // Emptied first, because RemoveDirectoryA only removes an empty directory.
            Clear(inner);
            RemoveDirectoryA(path);
        } else {
            DeleteFileA(path);
        }
    } while (FindNextFileA(find, &entry));
    FindClose(find);
}

} // namespace

// The entry is linked, not copied, so it must outlive the run, and its `next` must be null or the
// walk in main would not end there.
int ConformRegister(ConformCase* entry) {
    *last = entry;
    last = &entry->next;
    return 1;
}

void ConformCheck(int ok, const char* text, const char* file, int line, int todoOnWine) {
    if (todoOnWine && OnWine()) {
        if (ok) {
            printf("  note %s:%d: %s now holds on Wine\n", file, line, text);
        } else {
            printf("  todo %s:%d: %s (a known Wine gap)\n", file, line, text);
            caseTodo = 1;
        }
        // A known gap never fails the case on Wine, whichever way the check went.
        return;
    }
    if (ok) return;
    printf("  fail %s:%d: %s (last error %lu)\n", file, line, text, (unsigned long)GetLastError());
    caseFailed = 1;
}

int ConformErrorIn(DWORD error, std::initializer_list<DWORD> accepted) {
    for (DWORD one : accepted)
        if (error == one) return 1;
    return 0;
}

void ConformSkip(const char* reason) {
    caseSkipped = reason;
}

int ConformOlderFamily() {
    return (GetVersion() & 0x80000000u) != 0;
}

const char* ConformDir() {
    return kDir;
}

// Each call overwrites the same buffer, so a caller needing two paths at once must copy the first.
const char* ConformPath(const char* name) {
    snprintf(pathBuffer, sizeof pathBuffer, "%s%s", kDir, name);
    return pathBuffer;
}

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "service") == 0) return ConformServiceMain();
    if (ConformIsChild(argc, argv)) return ConformChildMain(argc);
    CreateDirectoryA(kDir, nullptr);
    int failed = 0;
    int cases = 0;
    printf("conformance on the %s family%s\n", ConformOlderFamily() ? "older" : "NT",
           OnWine() ? ", under Wine" : "");
    for (ConformCase* entry = first; entry; entry = entry->next) {
        Clear(kDir);
        caseFailed = caseTodo = 0;
        caseSkipped = nullptr;
        entry->run();
        // A failure outranks a skip: a case that failed a check and also called ConformSkip is
        // printed as FAIL.
        if (caseSkipped && !caseFailed) {
            printf("SKIP %s (%s)\n", entry->name, caseSkipped);
        } else {
            printf("%s %s\n", caseFailed ? "FAIL" : caseTodo ? "TODO" : "PASS", entry->name);
        }
        // The flag is 0 or 1, so a case with three failed checks still adds one.
        failed += caseFailed;
        ++cases;
    }
    Clear(kDir);
    RemoveDirectoryA(kDir);
    printf("%d cases, %d failed\n", cases, failed);
    return failed ? 1 : 0;
}
