/*
 * Builds a private directory under /tmp for the test process, points FIXWRIGHT_MACHINE at its
 * `machine` path and changes into its `work` directory. All of this hangs on one function-local
 * static, which a namespace-level reference forces into being before main. Its destructor first
 * kills the processes still tied to the machine and then deletes the tree. The file helpers below
 * work on plain host paths.
 */
#include "support/testenv.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

// Services and stand-in products outlive the process that started them, as
// on Windows. A test's machine goes away with the test, so everything still
// running on it is ended here: every process whose environment names it.
void EndMachineProcesses(const std::string& machine) {
    const std::string wanted = "FIXWRIGHT_MACHINE=" + machine;
    DIR* proc = opendir("/proc");
    if (!proc) return;
    while (struct dirent* entry = readdir(proc)) {
        char* end = nullptr;
        long pid = strtol(entry->d_name, &end, 10);
        // Entries such as `self` are not numbers and are skipped. So is this process, which would
        // otherwise be able to kill itself.
        if (*end || pid <= 0 || pid == (long)getpid()) continue;
        // Entries in `environ` end in a zero byte, hence the delimiter below. A file that cannot
        // be opened yields no entries, so that process is left alone.
        std::ifstream environ("/proc/" + std::string(entry->d_name) + "/environ",
                              std::ios::binary);
        std::string variable;
        while (std::getline(environ, variable, '\0')) {
            if (variable == wanted) {
                kill((pid_t)pid, SIGKILL);
                break;
            }
        }
    }
    closedir(proc);
}

struct TestEnvironment {
    std::string base;
    std::string machine;
    std::string work;

    TestEnvironment() {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array.
        char pattern[] = "/tmp/fwtest.XXXXXX";
        if (!mkdtemp(pattern)) abort();
        base = pattern;
        machine = base + "/machine";
        work = base + "/work";
        mkdir(work.c_str(), 0777);
        setenv("FIXWRIGHT_MACHINE", machine.c_str(), 1);
        // Faults inherited from the caller's environment must not reach the tests.
        unsetenv("FIXWRIGHT_FAULTS");
        if (chdir(work.c_str()) != 0) abort();
    }

    ~TestEnvironment() {
        // Comes before the deletion, so that no leftover process can go on writing into the tree.
        EndMachineProcesses(machine);
        if (getenv("FW_KEEP_TEST_DIRS")) return;
        // FTW_DEPTH visits contents before their directory, which must be empty to be removed.
        // FTW_PHYS keeps the walk from following links out of the tree.
        nftw(
            base.c_str(),
            [](const char* path, const struct stat*, int, struct FTW*) {
                chmod(path, 0777);
                return remove(path) == 0 || errno == ENOENT ? 0 : 0;
            },
            16, FTW_DEPTH | FTW_PHYS);
    }
};

TestEnvironment& Environment() {
    static TestEnvironment environment;
    return environment;
}

// Set up before main, so the machine root is fixed before any simulated call.
const TestEnvironment& earlyEnvironment = Environment();

} // namespace

const std::string& TestMachineRoot() { return Environment().machine; }
const std::string& TestWorkDir() { return Environment().work; }

// Replaces the whole file. The parent directory must exist, and a failed write is not reported.
void TestWriteFile(const std::string& hostPath, const std::string& content) {
    std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
    out << content;
}

// A missing file reads as an empty string, so tests that care about the difference also call
// TestFileExists.
std::string TestReadFile(const std::string& hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// True for directories as well, and for a link whose target is gone, since lstat looks at the link
// itself.
bool TestFileExists(const std::string& hostPath) {
    struct stat st;
    return lstat(hostPath.c_str(), &st) == 0;
}

// Makes a directory at each slash and then the full path: for `/a/b` that is `/a/` and then
// `/a/b`. Errors are ignored, because most parents already exist.
void TestMakeDirs(const std::string& hostPath) {
    std::string partial;
    for (size_t i = 0; i < hostPath.size(); ++i) {
        partial += hostPath[i];
        if (hostPath[i] == '/' && i > 0) mkdir(partial.c_str(), 0777);
    }
    mkdir(hostPath.c_str(), 0777);
}
