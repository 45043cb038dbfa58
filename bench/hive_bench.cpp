// Times HiveLoad and HiveSave of a manifest of about a million nodes beside
// baselines measured in the same run: reading and writing the same bytes
// through a text stream (which makes the CR LF line ends), writing the
// file's own bytes through a binary stream (as a save does, making its
// line ends itself), and Python's json.load and json.dump of the same tree. Also loads a tenth of
// the nodes, for how the load scales. Each figure is the best of three runs. A load is timed in a
// fresh process (as the program loads its manifest, all its memory new to it) and again in one that
// has freed an earlier hive (whose memory it may reuse). The fresh load's page
// faults tell the memory it touches, much of a fresh load's time; the again
// loads' faults tell how much of it the process got back from the system
// anew (a freed hive the allocator kept costs none, one it gave back costs
// as much as fresh memory).
//
// Beside it, the parser people would pick for such a tree: RapidJSON's
// rapidjson::Document, reading the same tree as JSON, at NODES and four
// times NODES: each load in a process of its own (started anew, so that
// its peak resident memory is its own), the best time of three and the
// peak memory above that of a process that loads nothing. The peer parses
// as its documentation shows for a file: FileReadStream over a 64 KB buffer
// into Document::ParseStream, copying the strings (not in situ, which needs
// the whole text in memory and changes it); also, as its tutorial shows
// for a text in memory, the whole file read first and then
// Document::Parse, not in situ. Built without RapidJSON, the
// benchmark leaves the peer out.
//
// bench_hive [NODES] [DIR]: NODES defaults to 1000000, DIR to a fresh
// directory under /tmp (removed afterwards).
#include "hive_bench_data.h"

#include "hive/hivefile.h"
#include "platform/win32.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#ifdef FW_HAVE_RAPIDJSON
#include <rapidjson/document.h>
#include <rapidjson/filereadstream.h>
#endif

namespace {

const int kRuns = 3;
const size_t kPiece = 1 << 18;

double Now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

// The file's text as a text-mode stream reads it; the time that took.
double ReadBytes(const char* path, std::string* text) {
    static char buffer[1 << 16];
    static char piece[kPiece];
    double start = Now();
    FILE* in = RuntimeFopen(path, "r");
    if (!in) return -1;
    setvbuf(in, buffer, _IOFBF, sizeof buffer);
    text->clear();
    size_t got;
    while ((got = fread(piece, 1, sizeof piece, in)) > 0)
        text->append(piece, got);
    fclose(in);
    return Now() - start;
}

// Writing the text through a text-mode stream, as a save does.
double WriteBytes(const char* path, const std::string& text) {
    double start = Now();
    FILE* out = RuntimeFopen(path, "w+");
    if (!out) return -1;
    for (size_t at = 0; at < text.size(); at += kPiece) {
        size_t size = text.size() - at < kPiece ? text.size() - at : kPiece;
        if (fwrite(text.data() + at, 1, size, out) != size) break;
    }
    fclose(out);
    return Now() - start;
}

// The file's bytes as they lie on the disk (CR LF line ends).
int ReadRaw(const char* path, std::string* bytes) {
    FILE* in = RuntimeFopen(path, "rb");
    if (!in) return 0;
    static char piece[kPiece];
    bytes->clear();
    size_t got;
    while ((got = fread(piece, 1, sizeof piece, in)) > 0)
        bytes->append(piece, got);
    fclose(in);
    return 1;
}

// Writing bytes that already hold their line ends through a binary stream:
// the least a save of them can cost, as a save writes its file.
double WriteRaw(const char* path, const std::string& bytes) {
    double start = Now();
    FILE* out = RuntimeFopen(path, "w+b");
    if (!out) return -1;
    for (size_t at = 0; at < bytes.size(); at += kPiece) {
        size_t size = bytes.size() - at < kPiece ? bytes.size() - at : kPiece;
        if (fwrite(bytes.data() + at, 1, size, out) != size) break;
    }
    fclose(out);
    return Now() - start;
}

double Best(double a, double b) {
    return a < 0 || (b >= 0 && b < a) ? b : a;
}

long MinorFaults() {
    rusage usage;
    return getrusage(RUSAGE_SELF, &usage) == 0 ? usage.ru_minflt : 0;
}

// The best of kRuns loads; the hive of the last one is kept in `*kept`, and
// the page faults of the last one in `*faults`: whether a load again reuses
// the memory of a freed hive, or gets it from the system again, decides
// much of its time.
double TimeLoad(const char* path, Hive* kept, int32_t* result, long* faults) {
    double best = -1;
    for (int run = 0; run < kRuns; ++run) {
        Hive hive;
        HiveInit(&hive);
        long before = MinorFaults();
        double start = Now();
        *result = HiveLoad(hive, path);
        best = Best(best, Now() - start);
        *faults = MinorFaults() - before;
        if (run + 1 < kRuns)
            HiveFree(hive);
        else
            *kept = hive;
    }
    return best;
}

// The best of kRuns loads, each in a process of its own that has never
// held a hive, as the program loads its manifest: its memory comes fresh
// from the system, one page fault per page it touches (`*faults`).
double TimeFreshLoad(const char* path, int32_t* result, long* faults) {
    double best = -1;
    for (int run = 0; run < kRuns; ++run) {
        int ends[2];
        if (pipe(ends) != 0) return -1;
        fflush(stdout);
        pid_t child = fork();
        if (child == 0) {
            Hive hive;
            HiveInit(&hive);
            long before = MinorFaults();
            double start = Now();
            int32_t loaded = HiveLoad(hive, path);
            double took = Now() - start;
            long faulted = MinorFaults() - before;
            if (write(ends[1], &took, sizeof took) != sizeof took ||
                write(ends[1], &loaded, sizeof loaded) != sizeof loaded ||
                write(ends[1], &faulted, sizeof faulted) != sizeof faulted)
                _exit(1);
            _exit(0);
        }
        close(ends[1]);
        double took = -1;
        if (child < 0 || read(ends[0], &took, sizeof took) != sizeof took ||
            read(ends[0], result, sizeof *result) != sizeof *result ||
            read(ends[0], faults, sizeof *faults) != sizeof *faults)
            took = -1;
        close(ends[0]);
        if (child > 0) waitpid(child, nullptr, 0);
        best = Best(best, took);
    }
    return best;
}

double TimeSave(Hive hive, const char* path, int32_t* result) {
    double best = -1;
    for (int run = 0; run < kRuns; ++run) {
        double start = Now();
        *result = HiveSave(hive, path);
        best = Best(best, Now() - start);
    }
    return best;
}

// Python's best json.load and json.dump times of the file, or 0 when
// python3 cannot be run.
int TimePython(const char* json, const char* copy, double* load, double* dump) {
    char command[1024];
    snprintf(command, sizeof command,
             "python3 -c 'import json, time\n"
             "loads, dumps = [], []\n"
             "for run in range(%d):\n"
             "    t = time.perf_counter(); tree = json.load(open(\"%s\")); "
             "loads.append(time.perf_counter() - t)\n"
             "    t = time.perf_counter(); f = open(\"%s\", \"w\"); json.dump(tree, f); f.close(); "
             "dumps.append(time.perf_counter() - t)\n"
             "print(min(loads), min(dumps))' 2>/dev/null",
             kRuns, json, copy);
    FILE* pipe = popen(command, "r");
    if (!pipe) return 0;
    int parsed = fscanf(pipe, "%lf %lf", load, dump) == 2;
    return pclose(pipe) == 0 && parsed;
}

// The process's peak resident memory in KB (VmHWM), or -1.
long PeakKb() {
    FILE* status = fopen("/proc/self/status", "r");
    if (!status) return -1;
    char line[256];
    long kb = -1;
    while (fgets(line, sizeof line, status))
        if (sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
    fclose(status);
    return kb;
}

// bench_hive --one KIND PATH: one load in this fresh process, printed as
// its seconds and peak memory; KIND is hive, rapidjson or none.
int LoadOne(const char* kind, const char* path) {
    double start = Now();
    int ok = 1;
    if (strcmp(kind, "hive") == 0) {
        Hive hive;
        HiveInit(&hive);
        ok = HiveLoad(hive, path) == 0;
        double took = Now() - start;
        printf("%.6f %ld\n", took, PeakKb());
        return ok ? 0 : 1;
    }
#ifdef FW_HAVE_RAPIDJSON
    if (strcmp(kind, "rapidjson") == 0) {
        FILE* in = fopen(path, "rb");
        if (!in) return 1;
        static char buffer[65536];
        rapidjson::FileReadStream stream(in, buffer, sizeof buffer);
        rapidjson::Document* document = new rapidjson::Document;
        document->ParseStream(stream);
        ok = !document->HasParseError() && document->IsObject();
        double took = Now() - start;
        fclose(in);
        printf("%.6f %ld\n", took, PeakKb());
        return ok ? 0 : 1;
    }
    if (strcmp(kind, "rapidjson-text") == 0) {
        std::string text;
        if (!ReadRaw(path, &text)) return 1;
        rapidjson::Document* document = new rapidjson::Document;
        document->Parse(text.c_str(), text.size());
        ok = !document->HasParseError() && document->IsObject();
        double took = Now() - start;
        printf("%.6f %ld\n", took, PeakKb());
        return ok ? 0 : 1;
    }
#endif
    if (strcmp(kind, "none") == 0) {
        printf("0 %ld\n", PeakKb());
        return 0;
    }
    return 1;
}

// The best of kRuns loads of KIND, each in a new process of this program;
// `*peakKb` the peak memory above that of a process that loads nothing.
double TimeInNewProcess(const char* self, const char* kind, const char* path, long* peakKb) {
    double best = -1;
    *peakKb = -1;
    for (const char* what : {"none", kind, kind, kind}) {
        char command[1024];
        snprintf(command, sizeof command, "'%s' --one %s '%s'", self, what, path);
        FILE* pipe = popen(command, "r");
        if (!pipe) return -1;
        double took = -1;
        long kb = -1;
        int parsed = fscanf(pipe, "%lf %ld", &took, &kb) == 2;
        if (pclose(pipe) != 0 || !parsed) return -1;
        static long baseKb = 0;
        if (strcmp(what, "none") == 0) {
            baseKb = kb;
            continue;
        }
        best = Best(best, took);
        *peakKb = kb - baseKb;
    }
    return best;
}

// The hive's load against RapidJSON's of the same tree at `nodes` nodes.
struct PeerFigures {
    long nodes;
    double mb, hive, peer, peerText;
    long hiveKb, peerKb, peerTextKb;
};

int MeasurePeer(const char* self, const std::string& base, long target, PeerFigures* figures) {
    std::string input = base + "/peer.hive", json = base + "/peer.json";
    long widest = 0;
    figures->nodes = BenchHiveGenerate(input.c_str(), target, &widest);
    if (figures->nodes < 0) return 0;
    Hive hive;
    HiveInit(&hive);
    int ok = HiveLoad(hive, input.c_str()) == 0 && BenchHiveWriteJson(hive, json.c_str());
    HiveFree(hive);
    RuntimeStatInfo info;
    figures->mb = RuntimeStat(input.c_str(), &info) == 0 ? (double)info.size / 1e6 : 0;
    if (ok) {
        figures->hive = TimeInNewProcess(self, "hive", input.c_str(), &figures->hiveKb);
        figures->peer = TimeInNewProcess(self, "rapidjson", json.c_str(), &figures->peerKb);
        figures->peerText =
            TimeInNewProcess(self, "rapidjson-text", json.c_str(), &figures->peerTextKb);
    }
    RuntimeRemove(input.c_str());
    RuntimeRemove(json.c_str());
    return ok && figures->hive > 0 && figures->peer > 0;
}

void Row(const char* what, double seconds, double mb, long nodes) {
    printf("%-28s %8.3f s  %7.1f MB/s  %9.0f nodes/s\n", what, seconds, mb / seconds,
           nodes / seconds);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && strcmp(argv[1], "--one") == 0) return LoadOne(argv[2], argv[3]);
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
    std::string base = dir;
    std::string input = base + "/bench.hive", small = base + "/small.hive";
    std::string output = base + "/saved.hive", copy = base + "/copy.hive";
    std::string json = base + "/bench.json", jsonCopy = base + "/copy.json";

    long widest = 0, smallWidest = 0;
    long nodes = BenchHiveGenerate(input.c_str(), target, &widest);
    long smallNodes = BenchHiveGenerate(small.c_str(), target / 10, &smallWidest);
    if (nodes < 0 || smallNodes < 0) return 1;

    std::string text;
    double readTime = -1;
    for (int run = 0; run < kRuns; ++run)
        readTime = Best(readTime, ReadBytes(input.c_str(), &text));
    double mb = (double)text.size() / 1e6;

    Hive hive = nullptr, smallHive = nullptr;
    int32_t loaded = 0, smallLoaded = 0, saved = 0;
    int32_t freshLoaded = 0, smallFreshLoaded = 0;
    long faults = 0, smallFaults = 0, againFaults = 0, smallAgainFaults = 0;
    double freshTime = TimeFreshLoad(input.c_str(), &freshLoaded, &faults);
    double smallFreshTime = TimeFreshLoad(small.c_str(), &smallFreshLoaded, &smallFaults);
    double loadTime = TimeLoad(input.c_str(), &hive, &loaded, &againFaults);
    double smallTime = TimeLoad(small.c_str(), &smallHive, &smallLoaded, &smallAgainFaults);
    HiveFree(smallHive);
    double saveTime = TimeSave(hive, output.c_str(), &saved);
    double writeTime = -1, rawTime = -1;
    for (int run = 0; run < kRuns; ++run)
        writeTime = Best(writeTime, WriteBytes(copy.c_str(), text));
    std::string raw;
    if (ReadRaw(input.c_str(), &raw))
        for (int run = 0; run < kRuns; ++run)
            rawTime = Best(rawTime, WriteRaw(copy.c_str(), raw));

    // Every child of the widest Section looked up by path once.
    Section wide = HiveGetSection(hive, nullptr, "/Components/comp00000/Revisions/1/Files");
    long found = 0;
    double start = Now();
    for (long f = 0; f < widest; ++f)
        found += HiveGetInt(hive, wide, -1, "bin\\module%06ld.dll", f) == 1000 + f;
    double findTime = Now() - start;

    double jsonLoad = 0, jsonDump = 0;
    int python = BenchHiveWriteJson(hive, json.c_str()) &&
                 TimePython(json.c_str(), jsonCopy.c_str(), &jsonLoad, &jsonDump);
    start = Now();
    HiveFree(hive);
    double freeTime = Now() - start;

    printf("manifest: %ld nodes, %.1f MB (widest Section %ld children); best of %d runs\n", nodes,
           mb, widest, kRuns);
    Row("read the bytes", readTime, mb, nodes);
    Row("HiveLoad, fresh process", freshTime, mb, nodes);
    Row("HiveLoad, again in-process", loadTime, mb, nodes);
    Row("write the bytes", writeTime, mb, nodes);
    Row("write them, line ends made", rawTime, mb, nodes);
    Row("HiveSave", saveTime, mb, nodes);
    if (python) {
        Row("python3 json.load", jsonLoad, mb, nodes);
        Row("python3 json.dump", jsonDump, mb, nodes);
    }
    double ratio = (double)nodes / smallNodes;
    printf("HiveLoad %ld nodes: %.3f s fresh, %.3f s again; %.1fx the nodes take %.2fx the "
           "time fresh, %.2fx again (goal: at most %.1fx)\n",
           smallNodes, smallFreshTime, smallTime, ratio, freshTime / smallFreshTime,
           loadTime / smallTime, 1.1 * ratio);
    printf("HiveLoad: %.2fx reading the bytes fresh, %.2fx again", freshTime / readTime,
           loadTime / readTime);
    if (python)
        printf("; %.2fx json.load fresh, %.2fx again (goal: at most 0.30x)", freshTime / jsonLoad,
               loadTime / jsonLoad);
    printf("\nHiveSave: %.2fx writing the bytes, %.2fx writing them with their line ends made",
           saveTime / writeTime, saveTime / rawTime);
    if (python) printf(", %.2fx json.dump", saveTime / jsonDump);
    printf("\n");
    if (!python) printf("python3 not run: no json figures\n");
    printf("finds in the widest Section: %.3f us each (%ld of %ld found)\n",
           widest ? findTime / (double)widest * 1e6 : 0.0, found, widest);
    printf("HiveFree: %.3f s\n", freeTime);
    long page = sysconf(_SC_PAGESIZE);
    printf("HiveLoad, fresh process: %ld page faults (%.1f MB touched), %ld for the small load\n",
           faults, (double)faults * (double)page / 1e6, smallFaults);
    printf("HiveLoad, again in-process: %ld page faults (%.1f MB from the system again), %ld for "
           "the small load\n",
           againFaults, (double)againFaults * (double)page / 1e6, smallAgainFaults);
    printf("results: load %d %d, small load %d %d, save %d\n", freshLoaded, loaded,
           smallFreshLoaded, smallLoaded, saved);

#ifdef FW_HAVE_RAPIDJSON
    char self[1024];
    ssize_t selfLength = readlink("/proc/self/exe", self, sizeof self - 1);
    self[selfLength > 0 ? selfLength : 0] = '\0';
    printf("the peer, RapidJSON (Document::ParseStream over a FileReadStream, not in situ), each "
           "load in a new process; peak memory above a process that loads nothing:\n");
    PeerFigures peer[2];
    int measured = 0;
    for (long scale : {1L, 4L}) {
        PeerFigures& f = peer[measured];
        if (!MeasurePeer(self, base, target * scale, &f)) {
            printf("peer at %ld nodes: not measured\n", target * scale);
            break;
        }
        printf("%8ld nodes, %6.1f MB: HiveLoad %.3f s %7.1f MB, RapidJSON %.3f s %7.1f MB: "
               "%.2fx the time (goal: at most 0.80x), %.2fx the memory (goal: at most 1.00x)\n",
               f.nodes, f.mb, f.hive, f.hiveKb / 1024.0, f.peer, f.peerKb / 1024.0, f.hive / f.peer,
               (double)f.hiveKb / (double)f.peerKb);
        printf("%8s  RapidJSON with the whole text read first, then Document::Parse (not in "
               "situ): %.3f s %7.1f MB: %.2fx the time, %.2fx the memory\n",
               "", f.peerText, f.peerTextKb / 1024.0, f.hive / f.peerText,
               (double)f.hiveKb / (double)f.peerTextKb);
        ++measured;
    }
    if (measured == 2)
        printf("HiveLoad, new process: %.1fx the nodes take %.2fx the time; RapidJSON %.2fx\n",
               (double)peer[1].nodes / peer[0].nodes, peer[1].hive / peer[0].hive,
               peer[1].peer / peer[0].peer);
#else
    printf("the peer, RapidJSON, not built (rapidjson/document.h not found)\n");
#endif

    if (own) {
        for (const std::string& path : {input, small, output, copy, json, jsonCopy})
            RuntimeRemove(path.c_str());
        std::string command = "rm -rf '" + base + "'";
        if (system(command.c_str()) != 0) return 1;
    }
    return loaded == 0 && smallLoaded == 0 && freshLoaded == 0 && smallFreshLoaded == 0 &&
                   saved == 0
               ? 0
               : 1;
}
