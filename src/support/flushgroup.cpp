// Files made durable together by one flush of their volume (see flushgroup.h).
#include "support/flushgroup.h"

#include "support/fileutil.h"
#include "support/pathsyntax.h"

#include "platform/win32.h"

#include "platform/lock.h"
#include "platform/runtime.h"

#include <string.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Room for the longest path the journal keeps.
constexpr int kFolderSize = 1024;

enum VolumeState { VolumeUntried, VolumeOpen, VolumeRefused };

struct Volume {
    VolumeState state = VolumeUntried;
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool dirty = false; // a file closed on it since its last flush
};

struct Deferred {
    FILE* stream;
    int drive;
};

struct Group {
    bool open = false;
    Volume volumes[26];
    std::vector<Deferred> streams;
    std::set<std::string> plainDirectories; // keys of folders no mount point is under
};

PlatformLock groupLock;
Group group;

// The drive of a path spelled `X:\...`, 0 to 25; -1 for any other path (a
// share's, a relative one): those files flush themselves.
int DriveOf(const char* path) {
    if (PathRootLength(path) != 3 || path[1] != ':') return -1;
    char letter = (char)(path[0] & ~0x20);
    return letter >= 'A' && letter <= 'Z' ? letter - 'A' : -1;
}

Volume* Ready(int drive) {
    Volume* volume = &group.volumes[drive];
    if (volume->state == VolumeUntried) {
        char name[] = "\\\\.\\C:";
        name[4] = (char)('A' + drive);
        volume->handle = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
        volume->state = volume->handle == INVALID_HANDLE_VALUE ? VolumeRefused : VolumeOpen;
        // Tried once before anything depends on it: Wine opens a volume but
        // cannot flush it, and a later failure would fail the removal.
        if (volume->state == VolumeOpen && !FlushFileBuffers(volume->handle)) {
            CloseHandle(volume->handle);
            volume->state = VolumeRefused;
        }
    }
    return volume->state == VolumeOpen ? volume : nullptr;
}

// A folder between the root and the file that is a reparse point may be
// another volume mounted there (or lead to one): a flush of the drive would
// miss the file. Folders found plain are remembered, with their ancestors.
bool OnItsDrive(const char* path) {
    char directory[kFolderSize];
    if (PathDirName(path, directory, (int32_t)sizeof directory) <= 0) return false;
    std::vector<std::string> checked;
    int root = PathRootLength(directory);
    while ((int)strlen(directory) > root) {
        char key[kFolderSize];
        if (!PathCanonicalKey(directory, key, sizeof key)) return false;
        if (group.plainDirectories.count(key)) break;
        DWORD attributes = GetFileAttributesA(directory);
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            return false;
        checked.push_back(key);
        char parent[kFolderSize];
        if (PathDirName(directory, parent, (int32_t)sizeof parent) <= 0) return false;
        strcpy(directory, parent);
    }
    group.plainDirectories.insert(checked.begin(), checked.end());
    return true;
}

} // namespace

void FlushGroupStart(void) {
    PlatformLockHold guard(groupLock);
    group.open = true;
}

void FlushGroupStop(void) {
    PlatformLockHold guard(groupLock);
    for (Volume& volume : group.volumes) {
        if (volume.state == VolumeOpen) CloseHandle(volume.handle);
        volume = Volume();
    }
    group.streams.clear();
    group.plainDirectories.clear();
    group.open = false;
}

int FlushGroupDefer(FILE* stream, const char* path) {
    PlatformLockHold guard(groupLock);
    if (!group.open || !stream || !path) return 0;
    int drive = DriveOf(path);
    if (drive < 0 || !Ready(drive) || !OnItsDrive(path)) return 0;
    group.streams.push_back({stream, drive});
    return 1;
}

int FlushGroupClose(FILE* stream) {
    {
        PlatformLockHold guard(groupLock);
        for (size_t i = 0; i < group.streams.size(); ++i) {
            if (group.streams[i].stream != stream) continue;
            // Dirty before the close: the close writes the stream's last bytes.
            group.volumes[group.streams[i].drive].dirty = true;
            group.streams.erase(group.streams.begin() + (long)i);
            return fclose(stream) == 0;
        }
    }
    int committed = RuntimeCommit(stream) == 0;
    return fclose(stream) == 0 && committed;
}

int FlushGroupFlush(void) {
    PlatformLockHold guard(groupLock);
    int ok = 1;
    for (Volume& volume : group.volumes) {
        if (!volume.dirty) continue;
        if (FlushFileBuffers(volume.handle))
            volume.dirty = false;
        else
            ok = 0;
    }
    return ok;
}
