// Generates a manifest-shaped hive file of about a million nodes (patches,
// components, revisions, files; one Section with a hundred thousand
// children), then times HiveLoad and HiveSave against reading the same file
// line by line with fgets, and prints the ratios.
//
// bench_hive [NODES] [DIR]: NODES defaults to 1000000, DIR to a fresh
// directory under /tmp (removed afterwards).
#include "hive/hivefile.h"

#include "platform/win32.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace {

double Now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

struct Shape {
    long patches;
    long components;
    long revisions; // per component
    long files;     // per revision
    long flat;      // children of the one wide Section
};

// Writes the file; returns the number of nodes in it.
long Generate(const char* path, const Shape& shape) {
    FILE* out = RuntimeFopen(path, "w");
    if (!out) return -1;
    long nodes = 0;
    fprintf(out, "Product\n.LongName = \"Example Product\"\n.InstallDir=C:\\Prod\n"
                 ".BackupDir=C:\\Prod\\Backup\n.ServiceName=ExampleSvc\n");
    nodes += 5;
    fprintf(out, "Patches\n");
    ++nodes;
    for (long p = 0; p < shape.patches; ++p) {
        fprintf(out, ".Patch%06ld\n..AddRemoveKey=Patch%06ld\n..Uses\n", p, p);
        nodes += 3;
        for (int u = 0; u < 3; ++u, ++nodes)
            fprintf(out, "...comp%05ld=%ld\n", (p * 7 + u) % shape.components,
                    1 + p % shape.revisions);
    }
    fprintf(out, "Components\n");
    ++nodes;
    for (long c = 0; c < shape.components; ++c) {
        fprintf(out, ".comp%05ld\n..Current=%ld\n..Revisions\n", c, shape.revisions);
        nodes += 3;
        for (long r = 1; r <= shape.revisions; ++r) {
            fprintf(out, "...%ld\n....RefCount=1\n....Files\n", r);
            nodes += 3;
            long files = c == 0 && r == 1 ? shape.flat : shape.files;
            for (long f = 0; f < files; ++f, ++nodes)
                fprintf(out, ".....bin\\module%06ld.dll=%ld\n", f, 1000 + f);
        }
    }
    if (fclose(out) != 0) return -1;
    return nodes;
}

double TimeFgets(const char* path, long* lines) {
    char line[1023];
    double start = Now();
    FILE* in = RuntimeFopen(path, "r");
    if (!in) return -1;
    // Buffered as the hive reader's own streams are, so the ratio compares
    // parsing with reading, not two kinds of stream.
    static char buffer[1 << 16];
    setvbuf(in, buffer, _IOFBF, sizeof buffer);
    *lines = 0;
    while (fgets(line, sizeof line, in))
        ++*lines;
    fclose(in);
    return Now() - start;
}

long FileSize(const char* path) {
    RuntimeStatInfo info;
    return RuntimeStat(path, &info) == 0 ? (long)info.size : -1;
}

} // namespace

int main(int argc, char** argv) {
    long target = argc > 1 ? atol(argv[1]) : 1000000;
    char dir[256];
    bool own = argc <= 2;
    if (own) {
        strcpy(dir, "/tmp/fwbench.XXXXXX");
        if (!mkdtemp(dir)) return 1;
        char machine[300];
        snprintf(machine, sizeof machine, "%s/machine", dir);
        setenv("FIXWRIGHT_MACHINE", machine, 0);
    } else {
        snprintf(dir, sizeof dir, "%s", argv[2]);
    }
    char input[300], output[300];
    snprintf(input, sizeof input, "%s/bench.hive", dir);
    snprintf(output, sizeof output, "%s/saved.hive", dir);

    // Shape: per component 5 revisions of 90 files; a tenth of the nodes in
    // one wide Section; the rest spread over patches and components.
    Shape shape = {0, 0, 5, 90, target / 10};
    shape.components = (target - shape.flat) / (5 * 93 + 3 + 6 * 3) + 1;
    shape.patches = shape.components * 3;
    long nodes = Generate(input, shape);
    if (nodes < 0) return 1;
    long bytes = FileSize(input);

    long lines = 0;
    double readTime = TimeFgets(input, &lines);

    Hive hive;
    HiveInit(&hive);
    double start = Now();
    int32_t loaded = HiveLoad(hive, input);
    double loadTime = Now() - start;

    // Every child of the widest Section looked up by path once.
    Section wide = HiveGetSection(hive, nullptr, "/Components/comp00000/Revisions/1/Files");
    long found = 0;
    start = Now();
    for (long f = 0; f < shape.flat; ++f)
        found += HiveGetInt(hive, wide, -1, "bin\\module%06ld.dll", f) == 1000 + f;
    double findTime = Now() - start;

    start = Now();
    int32_t saved = HiveSave(hive, output);
    double saveTime = Now() - start;

    long savedBytes = FileSize(output);
    start = Now();
    HiveFree(hive);
    double freeTime = Now() - start;

    double mb = (double)bytes / 1e6;
    printf("file: %ld nodes, %ld lines, %.1f MB (widest Section %ld children)\n", nodes, lines, mb,
           shape.flat);
    printf("fgets read: %8.3f s  %7.1f MB/s  %9.0f lines/s\n", readTime, mb / readTime,
           lines / readTime);
    printf("HiveLoad:   %8.3f s  %7.1f MB/s  %9.0f nodes/s  %5.2fx fgets  (result %d)\n", loadTime,
           mb / loadTime, nodes / loadTime, loadTime / readTime, loaded);
    printf("HiveSave:   %8.3f s  %7.1f MB/s  %9.0f nodes/s  %5.2fx fgets  (result %d, %ld bytes)\n",
           saveTime, mb / saveTime, nodes / saveTime, saveTime / readTime, saved, savedBytes);
    printf("finds in the widest Section: %.3f us each (%ld of %ld found)\n",
           shape.flat ? findTime / (double)shape.flat * 1e6 : 0.0, found, shape.flat);
    printf("HiveFree:   %8.3f s\n", freeTime);

    if (own) {
        RuntimeRemove(input);
        RuntimeRemove(output);
        char command[400];
        snprintf(command, sizeof command, "rm -rf '%s'", dir);
        if (system(command) != 0) return 1;
    }
    return loaded == 0 && saved == 0 ? 0 : 1;
}
