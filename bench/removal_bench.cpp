// bench_removal: `fixwright -R "*"` on a large generated product beside a
// shell baseline that does the same file work in the same run.
//
//   removal_bench --fixwright PATH --fwarc PATH --fwmachine PATH
//                 [--scale F] [--rounds N] [--seed N] [--keep] [--wrap COMMAND]
//                 [--compare PATH]
//
// A fresh simulated machine gets a product of at least 2,000 files and
// 200 MB (at scale 1) with twelve patches over eight components, backups of
// bzip2 and stored members, a manifest and no service. Each round restores
// the machine from a pristine copy (untimed) before each timed run: the
// baseline with `bzip2 -dc`, the baseline with `bzip2 -dcs` (the
// small-memory decoding), fixwright with 1 decoding worker
// (FIXWRIGHT_THREADS=1, the serial path), 2, 4, 8 and one per core, with its
// default count, and with four again where every flush reaches the host's
// disk (FIXWRIGHT_SYNC=1). Every run is checked afterwards; a failed run ends
// the benchmark without a figure. Beside them, the bound: the CPU of decoding
// every extracted bzip2 member once (libbzip2 in this process, in the mode
// fixwright picks on a machine with memory to spare) spread over every core,
// plus the time of copying the restored bytes. --wrap puts a command in front
// of fixwright (a profiler, for instance); --compare adds a run of another
// build of fixwright at its default worker count, in the same rounds.
#include "removal_baseline.h"
#include "removal_check.h"
#include "removal_model.h"
#include "removal_product.h"
#include "removal_setup.h"

#include <bzlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Options {
    BenchTools tools;
    double scale = 1.0;
    int rounds = 3;
    uint64_t seed = 20240611;
    bool keep = false;
    std::string wrap;
    std::string compare; // another fixwright, run beside this one
};

struct Timing {
    double wall = 0, user = 0, system = 0; // system: the kernel's share of the cpu time
    double peak = 0;                       // the largest resident set of its processes, MB
};

// One kind of timed run. `threads` is FIXWRIGHT_THREADS ("" leaves it
// unset: the default count); `sync` FIXWRIGHT_SYNC, where "1" pays for every
// flush on the host's disk, as on Windows, beside the same run without.
struct RunKind {
    std::string name;
    std::string threads;
    const char* sync;
    bool other; // the --compare build
};

constexpr int FirstFixwright = 2;

long Cores() {
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    return cores > 0 ? cores : 1;
}

std::vector<RunKind> RunKinds(const Options& options) {
    std::vector<RunKind> kinds = {{"baseline (bzip2 -dc)", "", "", false},
                                  {"baseline (bzip2 -dcs)", "", "", false}};
    std::vector<long> counts = {1, 2, 4, 8};
    if (Cores() > 8) counts.push_back(Cores());
    for (long count : counts)
        kinds.push_back(
            {"fixwright (" + std::to_string(count) + (count == 1 ? " worker)" : " workers)"),
             std::to_string(count), "0", false});
    kinds.push_back({"fixwright (default workers)", "", "0", false});
    if (!options.compare.empty()) kinds.push_back({"other build (default workers)", "", "0", true});
    kinds.push_back({"fixwright (4 workers, flushes reach the disk)", "4", "1", false});
    return kinds;
}

int KindIndex(const std::vector<RunKind>& kinds, const std::string& name) {
    for (size_t i = 0; i < kinds.size(); ++i)
        if (kinds[i].name == name) return (int)i;
    return -1;
}

int Usage() {
    fprintf(stderr, "usage: removal_bench --fixwright PATH --fwarc PATH --fwmachine PATH "
                    "[--scale F] [--rounds N] [--seed N] [--keep] [--wrap COMMAND] "
                    "[--compare PATH]\n");
    return 2;
}

int ParseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--keep") {
            options->keep = true;
            continue;
        }
        if (!value) return 0;
        ++i;
        if (arg == "--fixwright")
            options->tools.fixwright = fs::absolute(value);
        else if (arg == "--fwarc")
            options->tools.fwarc = fs::absolute(value);
        else if (arg == "--fwmachine")
            options->tools.fwmachine = fs::absolute(value);
        else if (arg == "--scale")
            options->scale = atof(value);
        else if (arg == "--rounds")
            options->rounds = atoi(value);
        else if (arg == "--seed")
            options->seed = strtoull(value, nullptr, 10);
        else if (arg == "--wrap")
            options->wrap = value;
        else if (arg == "--compare")
            options->compare = fs::absolute(value);
        else
            return 0;
    }
    return !options->tools.fixwright.empty() && !options->tools.fwarc.empty() &&
           !options->tools.fwmachine.empty() && options->scale > 0 && options->rounds > 0;
}

double Seconds(const struct timeval& time) {
    return time.tv_sec + time.tv_usec / 1e6;
}

// Runs a command through /bin/sh; the exit code, or -1. The times and the
// peak are those of the shell and everything it waited for.
int Timed(const std::string& command, Timing* timing) {
    auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), (char*)nullptr);
        _exit(127);
    }
    int status;
    struct rusage usage;
    if (wait4(child, &status, 0, &usage) != child) return -1;
    timing->wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    timing->user = Seconds(usage.ru_utime);
    timing->system = Seconds(usage.ru_stime);
    timing->peak = usage.ru_maxrss / 1024.0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int Shell(const std::string& command) {
    return system(command.c_str()) == 0;
}

struct Bench {
    Options options;
    std::string root;
    BenchProduct product;
    BenchLayout pristine, work;
    ModelResult model;
    std::string scratch, journal;
    std::vector<RunKind> kinds;

    // The machine as set up, and an empty scratch parent, before each run.
    int Restore() {
        return Shell("rm -rf " + SetupQuote(work.machine) + " " + SetupQuote(scratch) + " " +
                     SetupQuote(journal) + " && cp -a " + SetupQuote(pristine.machine) + " " +
                     SetupQuote(work.machine) + " && mkdir " + SetupQuote(scratch) + " && sync");
    }

    std::vector<std::string> ListingOrder() {
        int code;
        std::string listed = CheckCapture(SetupQuote(options.tools.fixwright) + " -m " +
                                              SetupQuote(BenchManifest) + " -l ''",
                                          &code);
        std::vector<std::string> order;
        size_t start = 0, end;
        while ((end = listed.find('\n', start)) != std::string::npos) {
            order.push_back(listed.substr(start, end - start));
            start = end + 1;
        }
        return order;
    }

    // One timed run; 1 when it ran and left what the model expects.
    int Run(int which, Timing* timing) {
        if (!Restore()) return Fail(which, "the machine cannot be restored");
        std::string command;
        const RunKind& kind = kinds[which];
        if (which < FirstFixwright) {
            command =
                "bash " + SetupQuote(root + (which == 0 ? "/baseline-dc.sh" : "/baseline-dcs.sh"));
        } else {
            command = (kind.threads.empty() ? std::string("unset FIXWRIGHT_THREADS;")
                                            : "FIXWRIGHT_THREADS=" + kind.threads) +
                      " FIXWRIGHT_SYNC=" + kind.sync + " " + options.wrap + " " +
                      SetupQuote(kind.other ? options.compare : options.tools.fixwright) + " -m " +
                      SetupQuote(BenchManifest) + " -R '*' > " +
                      SetupQuote(root + "/fixwright.out") + " 2>&1";
        }
        int code = Timed(command, timing);
        if (which < FirstFixwright && code != 0) return Fail(which, "the script failed");
        std::string wrong = CheckFiles(work, model);
        if (wrong.empty() && which >= FirstFixwright)
            wrong = CheckFixwrightRun(product, work, model, options.tools, code,
                                      CheckReadFile(root + "/fixwright.out"), scratch);
        return wrong.empty() ? 1 : Fail(which, wrong);
    }

    int Fail(int which, const std::string& why) {
        fprintf(stderr, "bench_removal: %s: %s\n", kinds[which].name.c_str(), why.c_str());
        return 0;
    }

    size_t bzMembers = 0;                           // extracted by the removal
    std::vector<std::string> bzFiles, restoredDirs; // the members' bzip2 files; their originals
    double boundDecode = 0, boundCopy = 0;          // s: CPU of decoding all / cores; copy

    int Setup();
    void Describe();
    void SpawnCost();
    int Bound();
};

int Bench::Setup() {
    product = ProductGenerate(options.scale, options.seed);
    pristine = SetupLayout(root + "/machine-pristine");
    work = SetupLayout(root + "/machine");
    // On the product's drive, as TMP is on a Windows machine: the journal's
    // copies can then be flushed with their volume.
    scratch = work.machine + "/drive_c/Temp";
    journal = root + "/baseline-journal";
    auto start = std::chrono::steady_clock::now();
    if (!SetupProduct(product, pristine, root, options.tools)) return 0;
    setenv("FIXWRIGHT_MACHINE", work.machine.c_str(), 1);
    setenv("TMP", "C:\\Temp", 1); // the scratch directory goes here
    if (!Restore()) return 0;
    model = ModelRemoveAll(product, ListingOrder());
    if (!model.error.empty()) {
        fprintf(stderr, "bench_removal: %s\n", model.error.c_str());
        return 0;
    }
    for (const char* decoder : {"dc", "dcs"}) {
        FILE* file = fopen((root + "/baseline-" + decoder + ".sh").c_str(), "w");
        if (!file) return 0;
        std::string text =
            BaselineScript(product, model, work, root, journal, std::string("bzip2 -") + decoder);
        fwrite(text.data(), 1, text.size(), file);
        fclose(file);
    }
    printf("set-up: %.1f s in %s\n",
           std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
           root.c_str());
    return 1;
}

uintmax_t SizeOf(const std::string& path) {
    std::error_code error;
    uintmax_t size = fs::file_size(path, error);
    return error ? 0 : size;
}

void Bench::Describe() {
    size_t files = 0, dirs = 0;
    uintmax_t bytes = 0, archiveBytes = 0, archives = 0;
    for (auto& entry : fs::recursive_directory_iterator(pristine.install)) {
        if (entry.is_directory()) ++dirs;
        if (!entry.is_regular_file()) continue;
        ++files;
        bytes += entry.file_size();
    }
    for (auto& entry : fs::directory_iterator(pristine.backup)) {
        ++archives;
        archiveBytes += entry.file_size();
    }
    printf("product: %zu files in %zu directories, %.1f MB in the install directory; "
           "%zu components, %zu patches, %ju backup archives of %.1f MB\n",
           files, dirs, bytes / 1e6, product.components.size(), product.patches.size(), archives,
           archiveBytes / 1e6);

    // The removal's file work, from the model.
    size_t deleted = 0, storedMembers = 0, consumed = 0, inactive = 0;
    uintmax_t deletedBytes = 0, bzBytes = 0, storedBytes = 0, consumedBytes = 0;
    std::map<std::string, const BenchFile*> byName;
    for (const BenchComponent& component : product.components)
        for (const BenchFile& file : component.files)
            byName[file.rel] = &file;
    for (const ModelStep& step : model.steps) {
        if (step.component < 0) continue;
        const BenchComponent& component = product.components[step.component];
        std::string archive =
            pristine.backup + "/" + component.name + "-" + std::to_string(step.revision) + ".bak";
        for (const BenchFile& file : component.files) {
            if (step.kind == ModelJournalAndDelete && ProductListedAt(file, step.revision)) {
                ++deleted;
                deletedBytes += file.size;
            }
            if (step.kind == ModelExtract && ProductInBackup(file, step.revision)) {
                bool stored = ProductStoredIn(file, step.revision);
                if (!stored)
                    bzFiles.push_back(SetupMembersDir(root, component.name, step.revision, "bz2") +
                                      "/" + file.rel + ".bz2");
                (stored ? storedMembers : bzMembers)++;
                (stored ? storedBytes : bzBytes) += file.size;
            }
        }
        if (step.kind == ModelExtract)
            restoredDirs.push_back(SetupMembersDir(root, component.name, step.revision, "all"));
        if (step.kind == ModelDeleteBackup) ++inactive;
        if (step.kind == ModelConsume || step.kind == ModelDeleteBackup) {
            ++consumed;
            consumedBytes += SizeOf(archive);
        }
    }
    printf("removal work: %zu files journalled and deleted (%.1f MB); %zu bzip2 members "
           "(%.1f MB) and %zu stored members (%.1f MB) extracted; %zu archives journalled and "
           "deleted (%.1f MB), of them %zu of inactive revisions\n",
           deleted, deletedBytes / 1e6, bzMembers, bzBytes / 1e6, storedMembers, storedBytes / 1e6,
           consumed, consumedBytes / 1e6, inactive);
}

// How much of the baseline is merely starting one bzip2 per member.
void Bench::SpawnCost() {
    std::string script = "set -e\nprintf '' | bzip2 -c > " + SetupQuote(root + "/empty.bz2") + "\n";
    for (size_t i = 0; i < bzMembers; ++i)
        script += "bzip2 -dc " + SetupQuote(root + "/empty.bz2") + " > /dev/null\n";
    FILE* file = fopen((root + "/spawn.sh").c_str(), "w");
    if (!file) return;
    fwrite(script.data(), 1, script.size(), file);
    fclose(file);
    Timing timing;
    if (Timed("bash " + SetupQuote(root + "/spawn.sh"), &timing) == 0)
        printf("baseline start-up cost: %zu runs of bzip2 -dc on an empty stream take %.2f s "
               "(user %.2f s, system %.2f s)\n",
               bzMembers, timing.wall, timing.user, timing.system);
}

double CpuSeconds() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

// The machine's bound on the removal: decoding every extracted bzip2 member
// once, its CPU spread over every core, plus copying the restored bytes
// (every member's original, from the set-up's copies, to the machine's
// disk). 1 when measured.
int Bench::Bound() {
    std::vector<char> in, out(1 << 20);
    double before = CpuSeconds();
    for (const std::string& path : bzFiles) {
        FILE* file = fopen(path.c_str(), "rb");
        if (!file) return 0;
        in.resize(SizeOf(path));
        size_t got = fread(in.data(), 1, in.size(), file);
        fclose(file);
        bz_stream bz = {};
        if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK) return 0;
        bz.next_in = in.data();
        bz.avail_in = (unsigned)got;
        int status = BZ_OK;
        while (status == BZ_OK) {
            bz.next_out = out.data();
            bz.avail_out = (unsigned)out.size();
            status = BZ2_bzDecompress(&bz);
        }
        BZ2_bzDecompressEnd(&bz);
        if (status != BZ_STREAM_END) return 0;
    }
    boundDecode = (CpuSeconds() - before) / Cores();
    std::string copy = "rm -rf " + SetupQuote(scratch + "/bound") + " && mkdir -p " +
                       SetupQuote(scratch + "/bound");
    for (size_t n = 0; n < restoredDirs.size(); ++n) {
        std::string to = SetupQuote(scratch + "/bound/" + std::to_string(n));
        copy += " && mkdir " + to + " && cp -r " + SetupQuote(restoredDirs[n] + "/.") + " " + to;
    }
    std::string script = root + "/bound.sh";
    FILE* file = fopen(script.c_str(), "w");
    if (!file) return 0;
    fwrite(copy.data(), 1, copy.size(), file);
    fclose(file);
    Timing timing;
    if (!Restore() || Timed("sh " + SetupQuote(script), &timing) != 0) return 0;
    boundCopy = timing.wall;
    printf("bound: %.2f s (decoding %zu bzip2 members: %.2f s of CPU over %ld cores, %.2f s; "
           "copying the restored bytes %.2f s)\n",
           boundDecode + boundCopy, bzFiles.size(), boundDecode * Cores(), Cores(), boundDecode,
           boundCopy);
    return 1;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    Bench bench;
    if (!ParseOptions(argc, argv, &bench.options)) return Usage();
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fwremoval.XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) return 1;
    bench.root = buffer.data();
    if (chdir(bench.root.c_str()) != 0) return 1;
    setvbuf(stdout, nullptr, _IOLBF, 0);

    int ok = bench.Setup();
    if (ok) {
        bench.Describe();
        bench.SpawnCost();
        ok = bench.Bound();
        if (!ok) fprintf(stderr, "bench_removal: the bound cannot be measured\n");
    }
    bench.kinds = RunKinds(bench.options);
    const int runCount = (int)bench.kinds.size();
    std::vector<std::vector<double>> wall(runCount), user(runCount), system(runCount),
        peak(runCount);
    for (int round = 0; ok && round < bench.options.rounds; ++round) {
        printf("round %d:", round + 1);
        // The fixwright runs in another order each round, so that a spell of
        // load on a shared machine falls on different runs.
        for (int step = 0; ok && step < runCount; ++step) {
            const int runs = runCount - FirstFixwright;
            const int which = step < FirstFixwright
                                  ? step
                                  : FirstFixwright + (step - FirstFixwright + round) % runs;
            Timing timing;
            ok = bench.Run(which, &timing);
            if (!ok) break;
            wall[which].push_back(timing.wall);
            user[which].push_back(timing.user);
            system[which].push_back(timing.system);
            peak[which].push_back(timing.peak);
            printf("%s %s %.2f s (user %.2f s, system %.2f s, peak %.1f MB)", step ? "," : "",
                   bench.kinds[which].name.c_str(), timing.wall, timing.user, timing.system,
                   timing.peak);
        }
        printf("\n");
    }
    if (ok) {
        auto best = [&](int which) {
            return *std::min_element(wall[which].begin(), wall[which].end());
        };
        auto median = [&](int which) { return Median(wall[which]); };
        for (int which = 0; which < runCount; ++which)
            printf("%-46s best %.2f s, median %.2f s (median user %.2f s, system %.2f s, "
                   "peak %.1f MB)\n",
                   bench.kinds[which].name.c_str(), best(which), median(which), Median(user[which]),
                   Median(system[which]), Median(peak[which]));
        const double bound = bench.boundDecode + bench.boundCopy;
        printf("bound %.2f s\n", bound);
        for (int run = FirstFixwright; run < runCount; ++run)
            printf("ratio %s / bound: best %.2f, median %.2f\n", bench.kinds[run].name.c_str(),
                   best(run) / bound, median(run) / bound);
        const int one = KindIndex(bench.kinds, "fixwright (1 worker)");
        const int four = KindIndex(bench.kinds, "fixwright (4 workers)");
        const int eight = KindIndex(bench.kinds, "fixwright (8 workers)");
        const int all =
            Cores() > 8
                ? KindIndex(bench.kinds, "fixwright (" + std::to_string(Cores()) + " workers)")
                : eight;
        const int fallback = KindIndex(bench.kinds, "fixwright (default workers)");
        const int other = KindIndex(bench.kinds, "other build (default workers)");
        const int synced = KindIndex(bench.kinds, "fixwright (4 workers, flushes reach the disk)");
        for (int base = 0; base < FirstFixwright; ++base)
            printf("ratio %s / %s: best %.2f, median %.2f\n", bench.kinds[four].name.c_str(),
                   bench.kinds[base].name.c_str(), best(four) / best(base),
                   median(four) / median(base));
        for (int run : {four, eight, all, fallback})
            printf("speed-up of %s over 1 worker: best %.2f, median %.2f; peak memory %+.1f MB\n",
                   bench.kinds[run].name.c_str(), best(one) / best(run), median(one) / median(run),
                   Median(peak[run]) - Median(peak[one]));
        printf("speed-up of every core (%ld) over 8 workers: best %.2f, median %.2f\n", Cores(),
               best(eight) / best(all), median(eight) / median(all));
        if (other >= 0)
            printf("ratio this build / other build (default workers): best %.2f, median %.2f; "
                   "peak memory %+.1f MB\n",
                   best(fallback) / best(other), median(fallback) / median(other),
                   Median(peak[fallback]) - Median(peak[other]));
        printf("cost of the flushes on the disk (4 workers): best %+.0f %%, median %+.0f %%\n",
               100 * (best(synced) / best(four) - 1), 100 * (median(synced) / median(four) - 1));
        printf("every run left exactly the expected install directory\n");
    } else {
        fprintf(stderr, "bench_removal: FAILED; no figures (files kept in %s)\n",
                bench.root.c_str());
    }
    if (ok && !bench.options.keep)
        Shell("rm -rf " + SetupQuote(bench.root));
    else if (ok)
        printf("kept %s\n", bench.root.c_str());
    return ok ? 0 : 1;
}
