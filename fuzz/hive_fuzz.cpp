// Fuzz target: the input is a hive file. It is loaded, saved, loaded again
// from the saved file, and freed; nothing may crash or leak. The files live
// in a private directory that is also the current one, so that an input
// may include itself or the previous input's output. Give libFuzzer
// absolute paths (corpus, -artifact_prefix): the target changes directory.
//
//   fuzz_hive -dict=$PWD/fuzz/hive.dict -artifact_prefix=/tmp/ $PWD/corpus $PWD/fuzz/hive_seeds
#include "hive/hivefile.h"

#include "platform/win32.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

const char kInput[] = "in.hive";
const char kOutput[] = "out.hive";

int Setup() {
    char dir[] = "/tmp/fwfuzz.XXXXXX";
    if (!mkdtemp(dir)) abort();
    char machine[64];
    snprintf(machine, sizeof machine, "%s/machine", dir);
    setenv("FIXWRIGHT_MACHINE", machine, 1);
    unsetenv("FIXWRIGHT_FAULTS");
    if (chdir(dir) != 0) abort();
    return 1;
}

// Device and process files never end when read; an include of one would
// make a hang that is the input's, not the reader's.
int NamesEndlessFile(const uint8_t* data, size_t size) {
    static const char* const kEndless[] = {"/dev", "/proc", "/sys", "\\dev", "\\proc", "\\sys"};
    for (const char* word : kEndless) {
        size_t length = strlen(word);
        for (size_t i = 0; i + length <= size; ++i)
            if (memcmp(data + i, word, length) == 0) return 1;
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int ready = Setup();
    (void)ready;
    if (NamesEndlessFile(data, size)) return 0;

    FILE* file = fopen(kInput, "wb");
    if (!file) abort();
    if (size && fwrite(data, 1, size, file) != size) abort();
    fclose(file);

    Hive hive;
    HiveInit(&hive);
    int32_t loaded = HiveLoad(hive, kInput);
    if (loaded < 0) abort(); // the file was just written: it must open
    if (HiveSave(hive, kOutput) != 0) abort();

    Hive again;
    HiveInit(&again);
    if (HiveLoad(again, kOutput) < 0) abort();
    HiveFree(again);
    HiveFree(hive);
    return 0;
}
