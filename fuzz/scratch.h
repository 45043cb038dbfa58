// A fuzz target's private scratch directory and simulated machine, in memory
// where the host allows it, so that an input costs no disk writes.
#pragma once

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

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
        // FW_FUZZ_KEEP keeps it, to look at what the last input left.
        if (!getenv("FW_FUZZ_KEEP")) atexit([] { FuzzRemoveTree(FuzzScratchDir()); });
        return new std::string(pattern);
    }();
    return *dir;
}
