/*
 * Builds the product in a fixed order: uninstall entries, install directory, backup archives, then
 * the manifest. SetupProduct drives the steps and stops at the first one that fails. PrepareBackup
 * writes the member files itself but only returns the archiving work as a shell command, which
 * SetupRunParallel later runs beside the others. The layout's host paths and the root directory
 * are the shared state, and the file contents come from the product functions by version. Results
 * are 1 for success and 0 for failure.
 */
#include "removal_setup.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>

namespace fs = std::filesystem;

namespace {

// An error from creating the parent directories is not tested on its own, because fopen then fails
// and the result is 0 all the same.
int WriteFile(const std::string& path, const std::string& content) {
    std::error_code error;
    fs::create_directories(fs::path(path).parent_path(), error);
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) return 0;
    int ok = fwrite(content.data(), 1, content.size(), file) == content.size();
    // fclose comes first so that the file is closed even after a short write. It also flushes, so
    // data that cannot reach the disk counts as a failure.
    return fclose(file) == 0 && ok;
}

// Returning 0 lets a caller report and fail in one statement.
int Fail(const std::string& what) {
    fprintf(stderr, "bench_removal: %s\n", what.c_str());
    return 0;
}

// The product as the patches left it: every component at its top revision.
int WriteInstall(const BenchProduct& product, const BenchLayout& layout) {
    for (const BenchFile& file : product.baseFiles)
        if (!WriteFile(layout.install + "/" + file.rel, ProductContent(file, 0)))
            return Fail("cannot write " + file.rel);
    for (const BenchComponent& component : product.components)
        for (const BenchFile& file : component.files)
            if (!WriteFile(layout.install + "/" + file.rel,
                           ProductContent(file, ProductVersionAt(file, component.top))))
                return Fail("cannot write " + file.rel);
    std::error_code error;
    fs::create_directories(layout.install + "/InstallORV", error); // for the locked-file log
    return 1;
}

// One backup: its member files, then a job that archives them with fwarc
// and compresses the compressed ones again with bzip2 -c for the baseline.
int PrepareBackup(const BenchComponent& component, int revision, const BenchLayout& layout,
                  const std::string& root, const BenchTools& tools, std::string* job) {
    // The job changes into the "all" directory, so member names in the archive and the inputs of
    // bzip2 are both relative to it, in the form of file.rel.
    std::string all = SetupMembersDir(root, component.name, revision, "all");
    std::string stored = SetupMembersDir(root, component.name, revision, "stored");
    std::string bz2 = SetupMembersDir(root, component.name, revision, "bz2");
    std::string archive =
        layout.backup + "/" + component.name + "-" + std::to_string(revision) + ".bak";
    std::string create = SetupQuote(tools.fwarc) + " create " + SetupQuote(archive) + " --base .";
    std::string compress;
    std::string mode;
    for (const BenchFile& file : component.files) {
        if (!ProductInBackup(file, revision)) continue;
        if (!WriteFile(all + "/" + file.rel,
                       ProductContent(file, ProductVersionAt(file, revision))))
            return Fail("cannot write a member of " + archive);
        bool isStored = ProductStoredIn(file, revision);
        std::string want = isStored ? "--stored" : "--bzip2";
        // The option is written only when the mode changes, so it stands for every name up to the
        // next option. Stored a and b, compressed c, stored d give --stored 'a' 'b' --bzip2 'c'
        // --stored 'd'.
        if (want != mode) create += " " + (mode = want);
        SetupAppendWord(&create, file.rel);
        std::error_code error;
        if (isStored) {
            fs::create_directories(fs::path(stored + "/" + file.rel).parent_path(), error);
            // A hard link avoids a second copy of the data. It fails when the target name exists,
            // so the members directory must not be left over from an earlier setup.
            fs::create_hard_link(all + "/" + file.rel, stored + "/" + file.rel, error);
            if (error) return Fail("cannot link " + file.rel);
        } else {
            // Made here because the shell's redirection does not create directories. With -c,
            // bzip2 leaves its input in place, and the && chain makes one failed compression fail
            // the job.
            fs::create_directories(fs::path(bz2 + "/" + file.rel).parent_path(), error);
            compress += " && bzip2 -c " + SetupQuote(file.rel) + " > " +
                        SetupQuote(bz2 + "/" + file.rel + ".bz2");
        }
    }
    *job = "cd " + SetupQuote(all) + " && " + create + " >/dev/null" + compress;
    return 1;
}

// The command inherits FIXWRIGHT_MACHINE, so SetupProduct must set it before calling this.
int RegisterPatches(const BenchProduct& product, const BenchTools& tools) {
    for (const BenchPatch& patch : product.patches) {
        std::string key = std::string(BenchUninstallKey) + "\\BenchProduct-" + patch.name;
        std::string command = SetupQuote(tools.fwmachine) + " reg set " + SetupQuote(key) +
                              " DisplayName REG_SZ " +
                              SetupQuote("Bench Product update " + patch.name);
        if (system(command.c_str()) != 0) return Fail("fwmachine reg set failed");
    }
    return 1;
}

} // namespace

// A quote inside the text closes the quoted string, adds an escaped quote and opens a new one:
// it's becomes 'it'\''s'.
std::string SetupQuote(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

void SetupAppendWord(std::string* line, const std::string& text) {
    line->push_back(' ');
    line->append(SetupQuote(text));
}

BenchLayout SetupLayout(const std::string& machine) {
    std::string bench = machine + "/drive_c/Program Files/Bench";
    return {machine, bench + "/Product", bench + "/Backup", bench + "/.manifest.hive",
            bench + "/patch.log"};
}

std::string SetupMembersDir(const std::string& root, const std::string& component, int revision,
                            const char* part) {
    return root + "/members/" + component + "-" + std::to_string(revision) + "/" + part;
}

int SetupRunParallel(const std::vector<std::string>& commands, int jobs) {
    int ok = 1, running = 0;
    // Takes whichever child ends first, so a slot is free as soon as any job is done. A child
    // killed by a signal counts as failed. The wait is for any child of the process, so no other
    // children should be running.
    auto reap = [&] {
        int status = 0;
        if (wait(&status) > 0) {
            --running;
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ok = 0;
        }
    };
    // A failed command does not stop the later ones; it only turns the final result to 0.
    for (const std::string& command : commands) {
        if (running >= jobs) reap();
        pid_t pid = fork();
        if (pid == 0) {
            execl("/bin/sh", "sh", "-c", command.c_str(), (char*)nullptr);
            // Reached only when execl fails. _exit keeps the child from flushing output buffers it
            // copied from the parent.
            _exit(127);
        }
        if (pid < 0) return 0;
        ++running;
    }
    while (running > 0)
        reap();
    return ok;
}

int SetupProduct(const BenchProduct& product, const BenchLayout& layout, const std::string& root,
                 const BenchTools& tools) {
    setenv("FIXWRIGHT_MACHINE", layout.machine.c_str(), 1);
    if (!RegisterPatches(product, tools)) return 0; // also makes the machine
    if (!WriteInstall(product, layout)) return 0;
    std::error_code error;
    fs::create_directories(layout.backup, error);
    std::vector<std::string> jobs;
    // One backup for each revision below the top: a component at revision 3 gets 0, 1 and 2.
    for (const BenchComponent& component : product.components)
        for (int revision = 0; revision < component.top; ++revision) {
            std::string job;
            if (!PrepareBackup(component, revision, layout, root, tools, &job)) return 0;
            // A large component's job outgrows the kernel's limit on one
            // argument (128 KB), so the shell reads it from a file instead.
            std::string script = root + "/jobs/" + std::to_string(jobs.size()) + ".sh";
            if (!WriteFile(script, job + "\n")) return Fail("cannot write " + script);
            jobs.push_back("sh " + SetupQuote(script));
        }
    // sysconf can return -1, in which case the jobs run one at a time.
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    if (!SetupRunParallel(jobs, cpus > 1 ? (int)cpus : 1))
        return Fail("making the backup archives failed");
    if (!WriteFile(layout.manifest,
                   ProductManifest(product, BenchInstallDir, BenchBackupDir, BenchInstallLog)))
        return Fail("cannot write the manifest");
    return 1;
}
