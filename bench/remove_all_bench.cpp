// fixwright -R "*" over products of 100 and 1,000 patches that are alike
// patch by patch (each its own component of a few small files, one
// revision, one stored backup), so that the time per patch is the same at
// every size unless some work grows with the product. Runs the sizes in
// turn, several rounds, and prints each run's time per patch and the ratio
// of the large product's to the small one's (best of the rounds each).
//
//   remove_all_bench --fixwright F --fwarc A --fwmachine M [--rounds N]
//                    [--small N] [--large N] [--files N] [--keep]
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Tools {
    std::string fixwright, fwarc, fwmachine;
};

std::string Quote(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Gives the exit code, or -1 when the shell did not exit normally, so callers can tell a crash
// from a plain failure.
int Shell(const std::string& command) {
    int status = system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The temporary stream is closed at the end of the statement, so the file is complete before a
// later command reads it.
void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The product on a fresh machine under `dir`: the install directory, the
// backups (made by fwarc, a few at a time) and the manifest.
int MakeProduct(const Tools& tools, const fs::path& dir, int patches, int files) {
    fs::remove_all(dir);
    fs::path machine = dir / "machine";
    std::string env = "FIXWRIGHT_MACHINE=" + Quote(machine.string()) + " ";
    // Only -1 from Shell stops the setup here; a nonzero exit code of the listing is accepted.
    if (Shell(env + Quote(tools.fwmachine) + " reg list 'HKLM\\SOFTWARE' >/dev/null 2>&1") < 0)
        return 0;
    fs::path drive = machine / "drive_c";
    fs::path install = drive / "P" / "inst", backup = drive / "P" / "bak";
    fs::create_directories(backup);
    // Leading dots give the depth of a manifest entry. The patches and the components grow in two
    // separate strings, since each pass of the loop adds to both sections and each section must
    // stay in one piece.
    std::string manifest = "Product\n.LongName=Bench\n.InstallDir=C:\\P\\inst\n"
                           ".BackupDir=C:\\P\\bak\n.InstallLog=C:\\P\\patch.log\nPatches\n";
    std::string components = "Components\n";
    std::string jobs;
    for (int i = 1; i <= patches; ++i) {
        std::string c = "c" + std::to_string(i);
        char name[32];
        snprintf(name, sizeof name, "KB%05d", i);
        manifest += std::string(".") + name + "\n..Uses\n..." + c + "=1\n";
        // Each component is at revision 1 and used by one patch, so RefCount is 1 and removing
        // that patch leaves no other user. The backup it goes back to is the one named with -0
        // below.
        components += "." + c +
                      "\n..CurrentRevision=1\n..Revisions\n...1\n....RefCount=1\n"
                      "....Files\n";
        for (int f = 1; f <= files; ++f) {
            std::string rel = "bin/" + c + "/f" + std::to_string(f) + ".txt";
            std::string text = "component " + c + " file " + std::to_string(f) + "\r\n";
            // The source tree gets the original text and the install directory the same text plus
            // a "patched" line, so a restored file differs from an installed one. File 1 of c1 is
            // bin/c1/f1.txt in both trees.
            WriteText(dir / "src" / c / rel, text);
            WriteText(install / rel, text + "patched\r\n");
            components +=
                ".....f" + std::to_string(f) + "=bin\\" + c + "\\f" + std::to_string(f) + ".txt\n";
        }
        // The base is the component's own source directory, below which the files lie at the same
        // relative paths as below the install directory. Each job takes exactly one line, as the
        // xargs call needs.
        jobs += Quote(tools.fwarc) + " create " + Quote((backup / (c + "-0.bak")).string()) +
                " --base " + Quote((dir / "src" / c).string()) + " --stored " +
                Quote((dir / "src" / c / "bin").string()) + "\n";
    }
    std::string text = manifest + components, crlf;
    // The manifest is put together with bare line feeds and gets its CRLF line ends here in one
    // pass.
    for (char ch : text)
        crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    WriteText(drive / "P" / ".manifest.hive", crlf);
    WriteText(dir / "jobs.txt", jobs);
    // With -d '\n' xargs takes each line whole and leaves its quotes alone, so they reach sh as
    // Quote wrote them. One failed job makes xargs exit nonzero and the product count as not made.
    return Shell("xargs -P 4 -d '\\n' -I{} sh -c {} < " + Quote((dir / "jobs.txt").string())) == 0;
}

// One removal of every patch on a fresh copy of the product; seconds, or
// -1 when it did not remove them all.
double RunOnce(const Tools& tools, const fs::path& product, const fs::path& work, int patches) {
    // The old copy has to go first: cp -a into an existing directory would put the product inside
    // it instead of in its place. Copying happens before the clock starts, so it is not part of
    // the result.
    fs::remove_all(work);
    if (Shell("cp -a " + Quote(product.string()) + " " + Quote(work.string())) != 0) return -1;
    // The cd puts out.txt into the work directory, where it is read back below.
    std::string command = "cd " + Quote(work.string()) +
                          " && FIXWRIGHT_MACHINE=" + Quote((work / "machine").string()) + " " +
                          Quote(tools.fixwright) +
                          " -m 'C:\\P\\.manifest.hive' -R '*' >out.txt 2>&1";
    // A steady clock is not moved by changes to the system time. The measured span includes
    // starting the shell as well as fixwright itself.
    auto begin = std::chrono::steady_clock::now();
    int status = Shell(command);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::ifstream out(work / "out.txt");
    // Counts the lines that begin with the success message; rfind with position 0 tests the prefix
    // alone.
    int removed = 0;
    for (std::string line; std::getline(out, line);)
        if (line.rfind("Successfully removed patch", 0) == 0) ++removed;
    // The exit code and the count must both be right, so a run that stops early or skips patches
    // never gives a time.
    if (status != 0 || removed != patches) {
        fprintf(stderr, "remove_all_bench: %d of %d patches removed (exit %d), see %s\n", removed,
                patches, status, (work / "out.txt").c_str());
        return -1;
    }
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    Tools tools;
    int rounds = 3, small = 100, large = 1000, files = 10;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // A path option at the end of the line gets an empty value, which the check for empty
        // tools below turns into the usage message.
        const char* next = i + 1 < argc ? argv[i + 1] : "";
        if (arg == "--fixwright")
            tools.fixwright = next, ++i;
        else if (arg == "--fwarc")
            tools.fwarc = next, ++i;
        else if (arg == "--fwmachine")
            tools.fwmachine = next, ++i;
        else if (arg == "--rounds")
            rounds = atoi(next), ++i;
        else if (arg == "--small")
            small = atoi(next), ++i;
        else if (arg == "--large")
            large = atoi(next), ++i;
        else if (arg == "--files")
            files = atoi(next), ++i;
        else if (arg == "--keep")
            keep = true;
        else {
            fprintf(stderr, "remove_all_bench: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    if (tools.fixwright.empty() || tools.fwarc.empty() || tools.fwmachine.empty()) {
        fprintf(stderr, "usage: remove_all_bench --fixwright F --fwarc A --fwmachine M "
                        "[--rounds N] [--small N] [--large N] [--files N] [--keep]\n");
        return 2;
    }
    // RunOnce changes directory before it starts fixwright, so a relative path would no longer
    // lead to the program.
    for (std::string* tool : {&tools.fixwright, &tools.fwarc, &tools.fwmachine})
        *tool = fs::absolute(*tool).string();
    const char* base = getenv("TMPDIR");
    // An empty TMPDIR is treated like an unset one. The process id keeps benchmarks running at the
    // same time out of each other's directories.
    fs::path root =
        fs::path(base && *base ? base : "/tmp") / ("fwremoveall." + std::to_string((long)getpid()));
    const int sizes[2] = {small, large};
    printf("fixwright -R \"*\": each patch its own component of %d files; %d rounds, "
           "sizes alternated\n",
           files, rounds);
    // Both products are made once, before any timing; the runs work on copies and leave these as
    // they are.
    for (int size : sizes)
        if (!MakeProduct(tools, root / ("product" + std::to_string(size)), size, files)) {
            fprintf(stderr, "remove_all_bench: making the product of %d patches failed\n", size);
            return 1;
        }
    double best[2] = {0, 0};
    // Small and large take turns within a round, so a slow spell of the machine tends to touch
    // both sizes instead of one.
    for (int round = 0; round < rounds; ++round)
        for (int s = 0; s < 2; ++s) {
            fs::path product = root / ("product" + std::to_string(sizes[s]));
            double seconds = RunOnce(tools, product, root / "run", sizes[s]);
            // Returning here skips the final cleanup, so the out.txt named in the error message
            // can still be read.
            if (seconds < 0) return 1;
            printf("  round %d: %5d patches %8.3f s  %7.3f ms per patch\n", round + 1, sizes[s],
                   seconds, 1000 * seconds / sizes[s]);
            // Shows each result as soon as its run ends, even when the output goes to a pipe or a
            // file.
            fflush(stdout);
            double perPatch = seconds / sizes[s];
            // The first round sets the value, since the initial 0 would otherwise beat every real
            // time.
            if (round == 0 || perPatch < best[s]) best[s] = perPatch;
        }
    printf("best: %d patches %.3f ms per patch, %d patches %.3f ms per patch\n", small,
           1000 * best[0], large, 1000 * best[1]);
    // For example, 0.3 s for 100 patches is 3 ms each and 4.5 s for 1,000 is 4.5 ms each, a ratio
    // of 1.50. The goal is only printed; missing it does not change the exit code.
    printf("ratio of time per patch, %d over %d patches: %.2f (goal: at most 1.5)\n", large, small,
           best[1] / best[0]);
    if (!keep) fs::remove_all(root);
    return 0;
}
