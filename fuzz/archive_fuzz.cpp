// Fuzz target: any bytes as a backup archive, opened and extracted into a
// scratch directory that is emptied after every input.
#include "scratch.h"

#include "archive/extract.h"
#include "platform/win32.h"
#include "support/fileutil.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

namespace {

struct FuzzScratch {
    std::string input;
    std::string output;
};

const FuzzScratch& Scratch() {
    static const FuzzScratch scratch = {FuzzScratchDir() + "/input.bak", FuzzScratchDir() + "/out"};
    return scratch;
}

// Absolute member names would write anywhere on this host: keep the run
// inside the scratch directory by leaving them out.
void ConfineToScratch(ArchiveHandle* handle) {
    for (ArchiveEntry* entry = handle->entries; entry; entry = entry->next)
        if (PathIsAbsolute(entry->name)) entry->flags |= ArchiveFlagExcluded;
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
    FuzzRemoveTree(scratch.output);
    FuzzForgetRebootOperations();
    return 0;
}
