// bench_archive: extraction speed beside the tools an administrator would
// compare it with. Builds a bzip2 and a stored archive of the same mixed
// files (text-like and random, at least 100 MB), then times
// ArchiveExtractToDir (with one decoding worker and with four) against
// `bzip2 -dc` of the same streams and against `cp` of the same files, in
// the same run. `--stored` times the stored members and cp alone.
#include "archive/extract.h"
#include "fwarc.h"

#include <chrono>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Must be at least 1, since the best time is read with front(). An odd count gives a true middle:
// three sorted times have their median at index 3 / 2 = 1.
constexpr int BenchRounds = 3;

// Set once in main, before anything builds a path from it. The shell commands put it between
// single quotes, so it must hold no single quote itself.
std::string benchRoot;

// FTW_DEPTH visits a directory's contents before the directory, which remove can delete only when
// empty. FTW_PHYS keeps the walk from following symbolic links, so a link goes and its target
// stays. The result is ignored because the path may not exist yet, as before the first timed
// round.
void RemoveTree(const std::string& path) {
    nftw(
        path.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); },
        16, FTW_DEPTH | FTW_PHYS);
}

// A file that cannot be opened or takes fewer bytes than given ends the program, since timings
// over incomplete data would mean nothing.
void WriteFile(const std::string& path, const std::string& content) {
    FILE* file = fopen(path.c_str(), "wb");
    if (!file || fwrite(content.data(), 1, content.size(), file) != content.size()) abort();
    fclose(file);
}

// Words drawn from a small vocabulary: compresses like logs and manifests.
std::string TextLike(size_t size, uint32_t seed) {
    // The modulus in the loop below has to match the number of words here, 12.
    static const char* const words[] = {"patch ",  "revision ", "component ", "backup ",
                                        "archive", "install ",  "file\n",     "0x1f ",
                                        "error ",  "service ",  "manifest ",  "C:\\Prod\\"};
    std::string out;
    // The last word may overshoot by up to its length less one, at most 9 bytes for "component ",
    // so the extra 16 spare a reallocation.
    out.reserve(size + 16);
    while (out.size() < size) {
        // A linear congruential step that relies on unsigned wrap-around. The word is picked from
        // the upper 16 bits because the low bits of such a generator repeat after short periods.
        // The same seed gives the same text in every run.
        seed = seed * 1103515245u + 12345u;
        out += words[(seed >> 16) % 12];
    }
    out.resize(size);
    return out;
}

// A xorshift generator whose output bzip2 can hardly shrink. The seed must not be zero, as zero
// would stay zero through all three shifts; the caller starts at 99.
std::string RandomBytes(size_t size, uint64_t seed) {
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        out[i] = (char)(seed >> 24);
    }
    return out;
}

// 40 text-like files of 1.5 MiB, 20 random files of 2 MiB, 200 small ones.
size_t MakeSources(const std::string& dir, std::vector<FwarcMember>* members) {
    // Comes to 62,914,560 + 41,943,040 + 819,200 = 105,676,800 bytes, printed as 105.7 MB.
    size_t total = 0;
    mkdir(dir.c_str(), 0777);
    mkdir((dir + "/text").c_str(), 0777);
    mkdir((dir + "/bin").c_str(), 0777);
    mkdir((dir + "/small").c_str(), 0777);
    // Writes the file and records it as a member with its path on disk and its relative name, so
    // the archives and cp work from the same files.
    auto add = [&](const std::string& name, const std::string& content) {
        WriteFile(dir + "/" + name, content);
        members->push_back({dir + "/" + name, name, 0});
        total += content.size();
    };
    // The text seeds run from 1 to 40 here and from 500 to 699 for the small files, so no two text
    // files start from the same seed.
    for (int i = 0; i < 40; ++i)
        add("text/t" + std::to_string(i) + ".txt", TextLike(1536 * 1024, (uint32_t)i + 1));
    for (int i = 0; i < 20; ++i)
        add("bin/r" + std::to_string(i) + ".dll", RandomBytes(2048 * 1024, (uint64_t)i + 99));
    for (int i = 0; i < 200; ++i)
        add("small/s" + std::to_string(i) + ".ini", TextLike(4096, (uint32_t)i + 500));
    return total;
}

double Seconds(const std::chrono::steady_clock::time_point& start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Timing {
    double best;
    double median;
};

// Best and median of a few rounds; `prepare` runs untimed before each.
template <typename Prepare, typename Work>
Timing Time(Prepare prepare, Work work, int rounds = BenchRounds) {
    std::vector<double> took;
    for (int round = 0; round < rounds; ++round) {
        prepare();
        auto start = std::chrono::steady_clock::now();
        // The work reports success as nonzero. A failed step ends the whole run, so its short time
        // can never pass for a good result.
        if (!work()) {
            fprintf(stderr, "bench_archive: a timed step failed\n");
            exit(1);
        }
        took.push_back(Seconds(start));
    }
    std::sort(took.begin(), took.end());
    // With a single round both figures are that round's time, which BenchStored relies on.
    return {took.front(), took[took.size() / 2]};
}

template <typename Prepare, typename Work> double Best(Prepare prepare, Work work) {
    return Time(prepare, work).best;
}

// The bzip2 streams of the archive's members, one file each, for bzip2 -dc.
void ExtractStreams(const std::string& archive, const std::string& dir) {
    mkdir(dir.c_str(), 0777);
    FILE* in = fopen(archive.c_str(), "rb");
    int error;
    ArchiveHandle* handle = ArchiveOpen(archive.c_str(), 2, 0, &error);
    if (!in || !handle) abort();
    // A stream ends where the next body begins (the directory after the last).
    int index = 0;
    for (ArchiveEntry* entry = handle->entries; entry; entry = entry->next, ++index) {
        // Takes the entry list to be in the order of the bodies. With bodies at 100 and 350, the
        // first is 250 bytes long.
        long end = entry->next ? entry->next->dataOffset : (long)handle->directoryOffset;
        std::string body((size_t)(end - entry->dataOffset), '\0');
        fseek(in, entry->dataOffset, SEEK_SET);
        if (fread(&body[0], 1, body.size(), in) != body.size()) abort();
        // Numbering the streams instead of using member names keeps them all in one flat
        // directory, which the shell loops can match with a single pattern.
        WriteFile(dir + "/" + std::to_string(index) + ".bz2", body);
    }
    // The entries are read through the handle, so it is closed only after the last of them has
    // been used.
    ArchiveClose(handle, 0, &error);
    fclose(in);
}

// Turns the shell's exit status 0 into 1, the nonzero success that Time expects of its work.
int Shell(const std::string& command) {
    return system(command.c_str()) == 0;
}

// Stored members against cp of the same files, in alternating rounds so
// that a change of the machine's load weighs on both alike.
void BenchStored(const std::string& st, const std::string& out, size_t total) {
    // Both sides must start without the output directory: if it existed, cp -r would put the files
    // in out/src instead of in out.
    auto clean = [&] { RemoveTree(out); };
    auto extractOnce = [&] { return ArchiveExtractToDir(st.c_str(), out.c_str()); };
    auto copyOnce = [&] { return Shell("cp -r '" + benchRoot + "/src' '" + out + "'"); };
    std::vector<double> extract, copy;
    for (int round = 0; round < BenchRounds; ++round) {
        // Each call times one round, so the two kinds of work take turns; the sorting for best and
        // median is therefore done here and not in Time.
        extract.push_back(Time(clean, extractOnce, 1).best);
        copy.push_back(Time(clean, copyOnce, 1).best);
    }
    std::sort(extract.begin(), extract.end());
    std::sort(copy.begin(), copy.end());
    double bestExtract = extract.front(), bestCopy = copy.front();
    double medianExtract = extract[extract.size() / 2], medianCopy = copy[copy.size() / 2];
    printf("stored members: ArchiveExtractToDir %.3f s (%.1f MB/s), cp -r %.3f s; medians %.3f s, "
           "%.3f s\n",
           bestExtract, total / 1e6 / bestExtract, bestCopy, medianExtract, medianCopy);
    // Below 1 the extraction was faster than cp: 0.30 s against 0.40 s gives 0.75.
    printf("  ratio extract / cp = %.2f (of the medians %.2f)\n", bestExtract / bestCopy,
           medianExtract / medianCopy);
}

// Times four ways of unpacking the same members into the same directory, which is removed,
// untimed, before each round. The streams directory must have been filled by ExtractStreams first.
void BenchBzip2(const std::string& bz, const std::string& out, size_t total) {
    auto clean = [&] { RemoveTree(out); };
    // The worker count goes through the environment, so it has to be set before the extraction it
    // is meant for. The last argument replaces a value the caller's shell may have set. The later
    // value of 4 stays in place after this function returns.
    setenv("FIXWRIGHT_THREADS", "1", 1);
    double extractBzOne = Best(clean, [&] { return ArchiveExtractToDir(bz.c_str(), out.c_str()); });
    setenv("FIXWRIGHT_THREADS", "4", 1);
    double extractBz = Best(clean, [&] { return ArchiveExtractToDir(bz.c_str(), out.c_str()); });
    // Starts one bzip2 process per stream, so the time includes those starts. 0.bz2 becomes out/0,
    // and the exit in the loop makes a failed decode fail the whole step.
    double bzip2Dc = Best(clean, [&] {
        return Shell("mkdir -p '" + out + "' && for f in '" + benchRoot +
                     "'/streams/*.bz2; do bzip2 -dc \"$f\" > '" + out +
                     "'/\"$(basename \"$f\" .bz2)\" || exit 1; done");
    });
    // The same loop with -s, which makes bzip2 decode with less memory at a lower speed.
    double bzip2DcSmall = Best(clean, [&] {
        return Shell("mkdir -p '" + out + "' && for f in '" + benchRoot +
                     "'/streams/*.bz2; do bzip2 -dcs \"$f\" > '" + out +
                     "'/\"$(basename \"$f\" .bz2)\" || exit 1; done");
    });
    printf("bzip2 members: ArchiveExtractToDir with 4 workers %.3f s (%.1f MB/s), with 1 %.3f s; "
           "bzip2 -dc %.3f s, bzip2 -dcs %.3f s\n",
           extractBz, total / 1e6 / extractBz, extractBzOne, bzip2Dc, bzip2DcSmall);
    // One worker's time is divided by that of four, so 4.0 s against 1.25 s prints 3.20.
    printf("  speed-up of 4 workers over 1 = %.2f\n", extractBzOne / extractBz);
    printf("  ratio extract / bzip2 -dc  = %.2f\n", extractBz / bzip2Dc);
    printf("  ratio extract / bzip2 -dcs = %.2f (both small-memory decoding)\n",
           extractBz / bzip2DcSmall);
}

} // namespace

int main(int argc, char** argv) {
    bool storedOnly = argc > 1 && strcmp(argv[1], "--stored") == 0;
    if (argc > 1 && !storedOnly) {
        fprintf(stderr, "usage: bench_archive [--stored]\n");
        return 1;
    }
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/fwbench.XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    benchRoot = pattern;
    // Set before the first archive call and placed below the temporary directory, so whatever is
    // put there goes with it at the end.
    setenv("FIXWRIGHT_MACHINE", (benchRoot + "/machine").c_str(), 1);
    if (chdir(benchRoot.c_str()) != 0) return 1;

    std::vector<FwarcMember> members;
    size_t total = MakeSources(benchRoot + "/src", &members);
    // A copy, so that the flag set below leaves `members` as it is for the bzip2 archive. Both
    // archives list the same files in the same order.
    std::vector<FwarcMember> stored = members;
    for (FwarcMember& m : stored)
        m.flags = ArchiveFlagStored;
    std::string bz = benchRoot + "/bzip2.bak", st = benchRoot + "/stored.bak";
    std::string out = benchRoot + "/out";
    // Written in both modes, because BenchStored runs at the end of either.
    if (!FwarcWriteArchive(st.c_str(), stored, nullptr)) return 1;
    if (storedOnly) {
        printf("data: %zu files, %.1f MB\n", members.size(), total / 1e6);
    } else {
        auto start = std::chrono::steady_clock::now();
        if (!FwarcWriteArchive(bz.c_str(), members, nullptr)) return 1;
        double compressTime = Seconds(start);
        // Must come before BenchBzip2, whose shell loops read these files, and stays outside the
        // timed compression.
        ExtractStreams(bz, benchRoot + "/streams");
        struct stat bzStat;
        stat(bz.c_str(), &bzStat);
        printf("data: %zu files, %.1f MB (bzip2 archive %.1f MB, written in %.2f s)\n",
               members.size(), total / 1e6, bzStat.st_size / 1e6, compressTime);
        BenchBzip2(bz, out, total);
    }
    BenchStored(st, out, total);

    RemoveTree(benchRoot);
    return 0;
}
