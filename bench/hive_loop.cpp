// Loads one manifest over and over in one process, and nothing else: a
// program to profile the load under (perf, cachegrind) without the
// generation, the save and the baselines of bench_hive around it. Prints
// the best and the median time of the loads and their page faults.
//
// bench_hive_loop FILE [LOADS]: LOADS defaults to 20; each hive is freed
// before the next load (untimed).
#include "hive/hivefile.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <vector>

namespace {

double Now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

long MinorFaults() {
    rusage usage;
    return getrusage(RUSAGE_SELF, &usage) == 0 ? usage.ru_minflt : 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: bench_hive_loop FILE [LOADS]\n");
        return 2;
    }
    int loads = argc > 2 ? atoi(argv[2]) : 20;
    if (loads < 1) loads = 1;
    std::vector<double> times;
    long faults = 0;
    for (int run = 0; run < loads; ++run) {
        Hive hive;
        if (!HiveInit(&hive)) return 1;
        long before = MinorFaults();
        double start = Now();
        int32_t result = HiveLoad(hive, argv[1]);
        times.push_back(Now() - start);
        faults += MinorFaults() - before;
        HiveFree(hive);
        if (result < 0) {
            fprintf(stderr, "bench_hive_loop: %s: cannot be opened\n", argv[1]);
            return 1;
        }
        if (result != 0) {
            fprintf(stderr, "bench_hive_loop: %s: load stopped at line %d\n", argv[1], (int)result);
            return 1;
        }
    }
    std::sort(times.begin(), times.end());
    printf("%d loads: best %.4f s, median %.4f s, %ld page faults a load\n", loads, times[0],
           times[times.size() / 2], faults / loads);
    return 0;
}
