// A fuzz target's private scratch directory and simulated machine, in memory
// where the host allows it, so that an input costs no disk writes; and the
// set-up the targets share on that machine.
#pragma once

#include "platform/win32.h"

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

// Removes a host directory tree whatever its modes; what an input wrote must
// not reach the next input.
inline void FuzzRemoveTree(const std::string& path) {
    nftw(
        path.c_str(),
        [](const char* entry, const struct stat*, int, struct FTW*) {
            chmod(entry, 0777);
            remove(entry);
            return 0;
        },
        16, FTW_DEPTH | FTW_PHYS);
}

// Under FW_FUZZ_SCRATCH when set (scripts/fuzz removes it after the run,
// which a crashed process cannot), else /dev/shm, else /tmp.
inline std::string FuzzScratchBase() {
    if (const char* base = getenv("FW_FUZZ_SCRATCH")) return base;
    struct stat st;
    return stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp";
}

// Made once, before the first simulated call fixes the machine's root:
// `<scratch>/machine` is the machine, the rest is the target's.
// Never destroyed: it is removed at exit, after static objects are gone.
inline const std::string& FuzzScratchDir() {
    static const std::string* dir = [] {
        std::string pattern = FuzzScratchBase() + "/fwfuzz.XXXXXX";
        if (!mkdtemp(pattern.data())) abort();
        setenv("FIXWRIGHT_MACHINE", (pattern + "/machine").c_str(), 1);
        unsetenv("FIXWRIGHT_FAULTS");
        // FW_FUZZ_KEEP keeps it, to look at what the last input left. A
        // child a target forks must not take it with it when it exits.
        static const pid_t owner = getpid();
        if (!getenv("FW_FUZZ_KEEP"))
            atexit([] {
                if (getpid() == owner) FuzzRemoveTree(FuzzScratchDir());
            });
        return new std::string(pattern);
    }();
    return *dir;
}

// Every file and directory below host directory `dir` (names relative to
// it) with its contents and mode, but for the name `skip`.
inline std::map<std::string, std::string> FuzzSnapshot(const std::string& dir,
                                                       const std::string& skip = "") {
    static std::map<std::string, std::string>* found;
    static size_t prefix;
    static const std::string* left;
    std::map<std::string, std::string> tree;
    found = &tree;
    prefix = dir.size();
    left = &skip;
    nftw(
        dir.c_str(),
        [](const char* path, const struct stat* st, int type, struct FTW*) {
            std::string name = path + prefix;
            if (name == *left) return 0;
            std::string& content = (*found)[name];
            if (type == FTW_F) {
                FILE* file = fopen(path, "rb");
                char buffer[4096];
                size_t got;
                while (file && (got = fread(buffer, 1, sizeof buffer, file)) > 0)
                    content.append(buffer, got);
                if (file) fclose(file);
            }
            content += "|" + std::to_string(st->st_mode);
            return 0;
        },
        16, FTW_PHYS);
    return tree;
}

// Host path of the simulated machine's drive C:, laid out on first use.
inline const std::string& FuzzDriveC() {
    static const std::string* dir = [] {
        std::string drive = FuzzScratchDir() + "/machine/drive_c";
        GetFileAttributesA("C:\\"); // the first simulated call lays the machine out
        return new std::string(drive);
    }();
    return *dir;
}

inline void FuzzWriteHostFile(const std::string& path, const void* bytes, size_t size) {
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) abort();
    if (size && fwrite(bytes, 1, size, file) != size) abort();
    fclose(file);
}

// One file or directory of a prepared tree.
struct FuzzEntry {
    const char* path; // below the tree's directory; a trailing "/" makes a directory
    const char* text;
};

// Lays `count` entries out below host directory `dir`, parents first.
inline void FuzzLayTree(const std::string& dir, const FuzzEntry* entries, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        std::string path = dir + "/" + entries[i].path;
        if (!entries[i].text) {
            if (mkdir(path.c_str(), 0755) != 0) abort();
        } else {
            FuzzWriteHostFile(path, entries[i].text, strlen(entries[i].text));
        }
    }
}

// The key that holds the list of operations waiting for the next reboot.
inline constexpr char kFuzzSessionManagerKey[] =
    "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
inline constexpr char kFuzzPendingValue[] = "PendingFileRenameOperations";

inline HKEY FuzzSessionManager() {
    static HKEY key = [] {
        FuzzDriveC();
        HKEY made = nullptr;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kFuzzSessionManagerKey, 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &made, nullptr) != ERROR_SUCCESS)
            abort();
        return made;
    }();
    return key;
}

// The list's data as stored in `data`; 0 when there is no list.
inline int FuzzPendingList(std::string* data) {
    DWORD type = 0, size = 0;
    data->clear();
    if (RegQueryValueExA(FuzzSessionManager(), kFuzzPendingValue, nullptr, &type, nullptr, &size) !=
        ERROR_SUCCESS)
        return 0;
    data->resize(size);
    if (RegQueryValueExA(FuzzSessionManager(), kFuzzPendingValue, nullptr, &type,
                         (LPBYTE)data->data(), &size) != ERROR_SUCCESS)
        abort();
    data->resize(size);
    return 1;
}

// Reboot operations an input scheduled must not pile up over millions of
// inputs, nor reach the next one. The key is opened, not made: a target
// that never makes it keeps a registry without it.
inline void FuzzForgetRebootOperations() {
    FuzzDriveC();
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kFuzzSessionManagerKey, 0, KEY_ALL_ACCESS, &key) !=
        ERROR_SUCCESS)
        return;
    RegDeleteValueA(key, kFuzzPendingValue);
    RegCloseKey(key);
}
