// Replays inputs through the fuzz target where libFuzzer is not available:
// fuzz_hive FILE... runs each file once.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        FILE* file = fopen(argv[i], "rb");
        if (!file) {
            fprintf(stderr, "fuzz_hive: cannot open %s\n", argv[i]);
            return 1;
        }
        std::vector<uint8_t> data;
        for (int c; (c = fgetc(file)) != EOF;)
            data.push_back((uint8_t)c);
        fclose(file);
        LLVMFuzzerTestOneInput(data.data(), data.size());
        printf("%s: ok\n", argv[i]);
    }
    return 0;
}
