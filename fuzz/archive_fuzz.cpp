// Fuzz target: any bytes as a backup archive, opened and extracted into a
// scratch directory that is emptied after every input.
#include "archive/extract.h"
#include "platform/win32.h"
#include "support/fileutil.h"

#include <ftw.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

namespace {

struct FuzzScratch {
    std::string root;
    std::string input;
    std::string output;
};

// The machine and the directories live under one temporary directory, set
// up before the first simulated call fixes the machine root.
const FuzzScratch& Scratch() {
    static FuzzScratch scratch = [] {
        FuzzScratch s;
        char pattern[] = "/tmp/fwfuzz.XXXXXX";
        if (!mkdtemp(pattern)) abort();
        s.root = pattern;
        s.input = s.root + "/input.bak";
        s.output = s.root + "/out";
        setenv("FIXWRIGHT_MACHINE", (s.root + "/machine").c_str(), 1);
        unsetenv("FIXWRIGHT_FAULTS");
        return s;
    }();
    return scratch;
}

void RemoveTree(const std::string& path) {
    nftw(
        path.c_str(),
        [](const char* entry, const struct stat*, int, struct FTW*) {
            chmod(entry, 0777);
            remove(entry);
            return 0;
        },
        16, FTW_DEPTH | FTW_PHYS);
}

// Absolute member names would write anywhere on this host: keep the run
// inside the scratch directory by leaving them out.
void ConfineToScratch(ArchiveHandle* handle) {
    for (ArchiveEntry* entry = handle->entries; entry; entry = entry->next)
        if (PathIsAbsolute(entry->name)) entry->flags |= ArchiveFlagExcluded;
}

// Replacements of locked targets schedule reboot operations; they must not
// pile up over millions of inputs.
void ForgetRebootOperations() {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0,
                      KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return;
    RegDeleteValueA(key, "PendingFileRenameOperations");
    RegCloseKey(key);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const FuzzScratch& scratch = Scratch();
    FILE* file = fopen(scratch.input.c_str(), "wb");
    if (!file) abort();
    if (size && fwrite(data, 1, size, file) != size) abort();
    fclose(file);

    int error = 0;
    ArchiveHandle* handle = ArchiveOpen(scratch.input.c_str(), 2, 0, &error);
    if (!handle) return 0;
    ConfineToScratch(handle);
    ArchiveExtractAll(handle, scratch.output.c_str(), 1, &error);
    // An opened archive must never be written, whatever the flag says.
    ArchiveClose(handle, 1, &error);
    RemoveTree(scratch.output);
    ForgetRebootOperations();
    return 0;
}
