#include "cli/scratch.h"

#include "journal/journal.h"
#include "platform/security.h"
#include "platform/win32.h"
#include "support/fileutil.h"
#include "support/pathsyntax.h"
#include "support/runstate.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { ScratchPathSize = 512, ScratchMaxAttempts = 10000 };

int ScratchBaseDir(char* out, int size) {
    return DirScratchBase(out, size);
}

// The first name `prefix` and a number from *number upward that nothing
// holds under `base`, into `path`; *number is left at that number so a
// caller that loses the name to another process can go on from the next.
// 0 when none is free or the path does not fit.
static int ScratchFreePath(const char* base, const char* prefix, int* number, char* path,
                           int size) {
    for (; *number < ScratchMaxAttempts; ++*number) {
        char name[64];
        snprintf(name, sizeof name, "%s%d", prefix, *number);
        if (!PathJoin(base, name, path, size)) return 0;
        // Not followed: a link of that name (even one to nothing) is taken.
        if (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) return 1;
    }
    return 0;
}

// Makes `path` as a private directory and checks it is as made: a name that
// anything holds already, or a directory that comes out otherwise, is never
// used. 1 when made, 0 when the name was taken (try another), -1 on a
// failure that another name would not mend.
int ScratchMakePrivate(const char* path) {
    if (!PlatformCreatePrivateDirectory(path))
        return GetLastError() == ERROR_ALREADY_EXISTS ? 0 : -1;
    if (PlatformCheckPrivateDirectory(path) == PlatformTrusted) return 1;
    RemoveDirectoryA(path); // ours, and empty; whatever else it is stays
    return -1;
}

int ScratchDirChoose(const char* prefix) {
    ScratchDirDelete();
    char base[ScratchPathSize];
    if (!ScratchBaseDir(base, sizeof base)) return 0;
    int number = 0;
    char path[ScratchPathSize];
    if (!ScratchFreePath(base, prefix, &number, path, sizeof path)) return 0;
    ScratchDir = strdup(path);
    return ScratchDir != nullptr;
}

int ScratchDirMake(void) {
    if (!ScratchDir) return 0;
    // Another process may have taken the name since it was chosen: that
    // directory is not this run's to use or delete.
    if (ScratchMakePrivate(ScratchDir) == 1) return 1;
    ScratchDirForget();
    return 0;
}

int ScratchDirCreate(const char* prefix) {
    ScratchDirDelete();
    char base[ScratchPathSize];
    if (!ScratchBaseDir(base, sizeof base)) return 0;
    char path[ScratchPathSize];
    for (int number = 0; ScratchFreePath(base, prefix, &number, path, sizeof path); ++number) {
        // Another process may take the same name between the test and here.
        int made = ScratchMakePrivate(path);
        if (made == 0) continue;
        if (made < 0) return 0;
        ScratchDir = strdup(path);
        if (!ScratchDir) DirDeleteTree(path);
        return ScratchDir != nullptr;
    }
    return 0;
}

int ScratchDirDelete(void) {
    if (!ScratchDir) return 1;
    JournalDeleteSetAside(); // they lie in it, and the journal keeps their names
    // A scanner or indexer that opens a new file for a moment makes one
    // deletion fail: a second try spares the next run the clean-up.
    int deleted = DirDeleteTree(ScratchDir) || DirDeleteTree(ScratchDir);
    free(ScratchDir);
    ScratchDir = nullptr;
    return deleted;
}

void ScratchDirForget(void) {
    free(ScratchDir);
    ScratchDir = nullptr;
}
