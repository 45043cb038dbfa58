// Fuzz target: the command line, with faults. The input's first line is the
// run's arguments, apart by blanks (the words "@held" and "@locked" are no
// arguments: another program then holds one installed file open, with read
// sharing, so it is replaced at reboot, or without, so it cannot even be
// copied; "@service" starts the product's service first, which a removal
// stops and starts again); each further line is one rule of the fault switch.
// A run with a rule that ends the process (crash, powerloss) is made by a
// child process (this program again), which the rule kills; after a power loss the machine
// reboots before anything runs again. The run goes over a small prepared
// machine (a manifest of three patches over three components, one with
// maintenance scripts, their backups, uninstall entries, a registered
// service), then a fault-free listing run finishes what it left (a dead
// removal's included), and the machine reboots. The machine must then be
// as before or exactly as the same arguments leave it without faults; with
// -f, which puts back only a component that failed, each file, backup and
// registry item must be; with -R, which removes patches one by one, only
// the lock and the scratch directory must be gone. Between inputs only what
// a run changed on the machine is put back.
//
//   fuzz_cli -dict=$PWD/fuzz/cli.dict -artifact_prefix=/tmp/ $PWD/corpus $PWD/fuzz/cli_seeds
#include "scratch.h"

#include "cli/driver.h"
#include "fwarc.h"
#include "platform/posix/fault.h"
#include "platform/posix/reboot.h"
#include "platform/win32.h"
#include "winsys/product.h"

#include <ctype.h>
#include <errno.h>
#include <signal.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char kHeld[] = "C:\\P\\locked.dll";
const char kHeldWord[] = "@held";       // held with read sharing: copied, replaced at reboot
const char kLockedWord[] = "@locked";   // held without sharing: not even copied
const char kServiceWord[] = "@service"; // the product's service runs
const char kService[] = "FuzzSvc";
// Long enough for a loaded machine: a wait that ends here is the harness's.
const DWORD kServiceWaitMilliseconds = 30000;
const char kUninstallKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const size_t kArgumentsMax = 16;
const size_t kReferencesMax = 4096;
// Waits of milliseconds: the stand-in answers within its poll of 20.
const ProductTimings kTiming = {20, 5, 5, 400};
// Set in the environment of a child that makes one run (see RunInChild).
const char kChildVariable[] = "FW_FUZZ_CLI_RUN";

const char kManifestText[] = "Product\n"
                             ".LongName=Fuzz Product\n"
                             ".InstallDir=C:\\P\n"
                             ".BackupDir=C:\\B\n"
                             ".InstallLog=C:\\L\\patch.log\n"
                             ".ServiceName=FuzzSvc\n"
                             ".LockName=FuzzLock\n"
                             "Patches\n"
                             ".KB1\n..AddRemoveKey=Fuzz-KB1\n..Uses\n...core=1\n"
                             ".KB2\n..AddRemoveKey=Fuzz-KB2\n..Uses\n...core=2\n...lib=1\n"
                             ".KB3\n..AddRemoveKey=Fuzz-KB3\n..Uses\n...extra=1\n"
                             "Components\n"
                             ".core\n..CurrentRevision=2\n..Revisions\n"
                             "...1\n....Files\n.....1=a.dll\n"
                             "...2\n....Files\n.....1=a.dll\n.....2=locked.dll\n"
                             ".lib\n..CurrentRevision=1\n..Revisions\n"
                             "...1\n....Files\n.....1=sub\\b.dll\n"
                             ".extra\n..CurrentRevision=1\n"
                             "..Uninstall\n...2=$TEMPDIR\\gone.exe\n...1=$INSTALLDIR\\tidy.exe 0\n"
                             "..PostUninstall\n...1=C:\\P\\tidy.exe 3\n"
                             "..Revisions\n"
                             "...1\n....RefCount=1\n....Files\n.....1=c.dll\n";

const FuzzEntry kTree[] = {
    {"P/", nullptr},
    {"P/a.dll", "a 2"},
    {"P/locked.dll", "locked 2"},
    {"P/c.dll", "c 1"},
    {"P/tidy.exe", "#!/bin/sh\nexit $1\n"}, // a maintenance script that changes nothing
    {"P/sub/", nullptr},
    {"P/sub/b.dll", "b 1"},
    {"P/InstallORV/", nullptr},
    {"B/", nullptr},
    {"M/", nullptr},
    {"L/", nullptr},
    {"T/", nullptr},
    {"W/", nullptr},
    {"S/", nullptr},
    {"S/a0", "a 0"},
    {"S/a1", "a 1"},
    {"S/locked0", "locked 0"},
    {"S/b0", "b 0"},
    {"S/c0", "c 0"},
};

struct Backup {
    const char* archive;
    std::vector<FwarcMember> members;
};

const std::vector<Backup>& Backups() {
    static const std::vector<Backup> backups = {
        {"C:\\B\\core-0.bak", {{"C:\\S\\a0", "a.dll", 0}, {"C:\\S\\locked0", "locked.dll", 0}}},
        {"C:\\B\\core-1.bak", {{"C:\\S\\a1", "a.dll", ArchiveFlagStored}}},
        {"C:\\B\\lib-0.bak", {{"C:\\S\\b0", "sub/b.dll", ArchiveFlagStored}}},
        {"C:\\B\\extra-0.bak", {{"C:\\S\\c0", "c.dll", 0}}},
    };
    return backups;
}

// A file as a map entry of FuzzSnapshot keeps: the bytes, "|", the mode.
struct HostEntry {
    std::string content;
    mode_t mode;
    bool directory;
};

typedef std::map<std::string, HostEntry> HostTree;

// The parts of the machine a run may change: drive C: and the registry.
const char* const kChanging[] = {"/drive_c", "/registry"};

std::string MachineDir() {
    return FuzzScratchDir() + "/machine";
}

HostTree Read(const std::string& dir) {
    HostTree tree;
    for (const auto& [name, text] : FuzzSnapshot(dir)) {
        size_t bar = text.rfind('|');
        mode_t mode = (mode_t)strtoul(text.c_str() + bar + 1, nullptr, 10);
        tree[name] = HostEntry{text.substr(0, bar), mode, S_ISDIR(mode)};
    }
    return tree;
}

// Puts `dir` back to `want`, touching only what differs.
void Restore(const std::string& dir, const HostTree& want) {
    HostTree have = Read(dir);
    // Deepest first, so a directory is empty when its turn comes.
    for (auto it = have.rbegin(); it != have.rend(); ++it)
        if (!want.count(it->first)) FuzzRemoveTree(dir + it->first);
    for (const auto& [name, entry] : want) {
        std::string path = dir + name;
        auto found = have.find(name);
        if (found != have.end() && found->second.directory == entry.directory &&
            found->second.content == entry.content && found->second.mode == entry.mode)
            continue;
        if (entry.directory) {
            mkdir(path.c_str(), 0755);
        } else {
            chmod(path.c_str(), 0644);
            FuzzWriteHostFile(path, entry.content.data(), entry.content.size());
        }
        chmod(path.c_str(), entry.mode & 07777);
    }
}

void SetValue(const std::string& key, const char* name, const char* text) {
    HKEY made = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &made, nullptr) != ERROR_SUCCESS ||
        RegSetValueExA(made, name, 0, REG_SZ, (const BYTE*)text, (DWORD)strlen(text) + 1) !=
            ERROR_SUCCESS)
        abort();
    RegCloseKey(made);
}

// The product's service is fwmachine's stand-in for a product.
void RegisterService() {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) abort();
    std::string command =
        std::string("\"") + FW_FWMACHINE + "\" product --service " + kService + " --lock FuzzLock";
    SC_HANDLE service =
        CreateServiceA(manager, kService, "Fuzz service", SERVICE_ALL_ACCESS,
                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                       command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!service) abort();
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
}

// The service's state; 0 when it cannot be asked.
DWORD ServiceState() {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = manager ? OpenServiceA(manager, kService, SERVICE_ALL_ACCESS) : nullptr;
    SERVICE_STATUS status = {};
    DWORD state = service && QueryServiceStatus(service, &status) ? status.dwCurrentState : 0;
    if (service) CloseServiceHandle(service);
    if (manager) CloseServiceHandle(manager);
    return state;
}

void AwaitService(DWORD wanted) {
    for (DWORD waited = 0; ServiceState() != wanted; waited += 5) {
        if (waited > kServiceWaitMilliseconds) {
            fprintf(stderr, "fuzz_cli: the service did not reach state %lu\n",
                    (unsigned long)wanted);
            abort();
        }
        Sleep(5);
    }
}

// Starts or stops the service and waits until it is running or stopped; one
// on its way there (a dead removal's stop) is only waited for.
void ServiceMake(bool running) {
    DWORD wanted = running ? SERVICE_RUNNING : SERVICE_STOPPED;
    DWORD state = ServiceState();
    if (state == wanted) return;
    if (state == (running ? SERVICE_START_PENDING : SERVICE_STOP_PENDING)) {
        AwaitService(wanted);
        return;
    }
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = manager ? OpenServiceA(manager, kService, SERVICE_ALL_ACCESS) : nullptr;
    if (!service) abort();
    SERVICE_STATUS status = {};
    if (running ? !StartServiceA(service, 0, nullptr)
                : !ControlService(service, SERVICE_CONTROL_STOP, &status))
        abort();
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    AwaitService(wanted);
}

// The machine every input starts from, made once.
void Prepare() {
    FuzzForgetRebootOperations();
    FuzzLayTree(FuzzDriveC(), kTree, sizeof kTree / sizeof kTree[0]);
    if (chmod((FuzzDriveC() + "/P/tidy.exe").c_str(), 0755) != 0) abort();
    FuzzWriteHostFile(FuzzDriveC() + "/M/m.hive", kManifestText, strlen(kManifestText));
    for (const Backup& backup : Backups())
        if (!FwarcWriteArchive(backup.archive, backup.members, nullptr)) abort();
    for (const char* patch : {"Fuzz-KB1", "Fuzz-KB2", "Fuzz-KB3"})
        SetValue(std::string(kUninstallKey) + "\\" + patch, "DisplayName", patch);
    SetValue(std::string(kUninstallKey) + "\\Fuzz", "UninstallString", "C:\\P\\uninstall.exe");
    RegisterService();
    FuzzSessionManager(); // the key the reboot operations go to
}

std::string State();

const std::map<std::string, HostTree>& Template() {
    static const std::map<std::string, HostTree>* tree = [] {
        // The scratch directory and the journal go to the machine's C:\T;
        // relative paths resolve in its C:\W.
        setenv("TMP", "C:\\T", 1);
        Prepare();
        if (chdir((FuzzDriveC() + "/W").c_str()) != 0) abort();
        // Waits of milliseconds: the stand-in answers within its poll of 20.
        ProductTiming = kTiming;
        if (!getenv("FW_FUZZ_VERBOSE")) {
            int null = open("/dev/null", O_WRONLY);
            if (null < 0 || dup2(null, 1) < 0) abort();
            close(null);
        }
        auto* made = new std::map<std::string, HostTree>;
        for (const char* part : kChanging)
            (*made)[part] = Read(MachineDir() + part);
        return made;
    }();
    return *tree;
}

void Reset() {
    for (const auto& [part, tree] : Template())
        Restore(MachineDir() + part, tree);
}

// The registry as keys and values, without the store's key numbers.
std::string Registry() {
    std::vector<std::string> lines;
    for (const auto& [name, entry] : Read(MachineDir() + "/registry")) {
        if (entry.directory || name.find(".reg") == std::string::npos) continue;
        std::istringstream in(entry.content);
        std::string line, key;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string kind, a, b, c;
            words >> kind >> a >> b >> c;
            if (kind == "key") {
                key = name + " " + b;
                lines.push_back("key " + key);
            } else if (kind == "value") {
                lines.push_back("value " + key + " " + b + " " + a + " " + c);
            }
        }
    }
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// A file's bytes as one readable word: short texts as they are, anything
// else by its length and a hash.
std::string Printable(const std::string& bytes) {
    bool plain = bytes.size() <= 32;
    for (char c : bytes)
        plain = plain && c >= ' ' && c <= '~';
    if (plain) return "[" + bytes + "]";
    uint64_t hash = 1469598103934665603ull;
    for (char c : bytes)
        hash = (hash ^ (uint8_t)c) * 1099511628211ull;
    char text[64];
    snprintf(text, sizeof text, "(%zu bytes, %016llx)", bytes.size(), (unsigned long long)hash);
    return text;
}

// What the judgement compares: the install, backup, manifest and scratch
// directories and the registry (the install log is the run's own story).
std::string State() {
    std::string text;
    for (const char* dir : {"/P", "/B", "/M", "/T"})
        for (const auto& [name, entry] : Read(FuzzDriveC() + dir))
            text += std::string(dir) + name + " " + std::to_string(entry.mode) + " " +
                    Printable(entry.content) + "\n";
    return text + Registry();
}

struct Input {
    std::vector<std::string> words;
    std::string faults;
    bool held = false;
    DWORD share = 0;
    bool service = false;
};

// Names must stay on the machine's drive C: (drive Z:, "..", "/" and UNC
// names reach the host's own files).
bool StaysOnTheMachine(const std::string& text) {
    if (text.find_first_of(std::string("/\0", 2)) != std::string::npos ||
        text.find("..") != std::string::npos || text.find("\\\\") != std::string::npos)
        return false;
    for (size_t colon = text.find(':'); colon != std::string::npos;
         colon = text.find(':', colon + 1))
        if (colon > 0 && isalpha((unsigned char)text[colon - 1]) && text[colon - 1] != 'C' &&
            text[colon - 1] != 'c')
            return false;
    return true;
}

bool Parse(const uint8_t* data, size_t size, Input* input) {
    std::string text((const char*)data, size);
    if (!StaysOnTheMachine(text)) return false;
    size_t end = text.find('\n');
    std::istringstream words(text.substr(0, end));
    std::string word;
    while (words >> word) {
        if (word == kServiceWord) {
            input->service = true;
        } else if (word == kHeldWord || word == kLockedWord) {
            input->held = true;
            input->share = word == kHeldWord ? FILE_SHARE_READ : 0;
        } else {
            input->words.push_back(word);
        }
    }
    if (input->words.size() > kArgumentsMax) return false;
    if (end != std::string::npos) input->faults = text.substr(end + 1);
    return true;
}

int Run(const std::vector<std::string>& words) {
    std::vector<std::string> copy = words;
    copy.insert(copy.begin(), "fixwright");
    std::vector<char*> argv;
    for (std::string& word : copy)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    return DriverRun((int)copy.size(), argv.data());
}

// A listing run with the input's own manifest options: it finishes what a
// run with that manifest left.
std::vector<std::string> Listing(const std::vector<std::string>& words) {
    std::vector<std::string> listing;
    for (size_t i = 0; i < words.size(); ++i) {
        if (words[i] != "-m" && words[i] != "-p") {
            if (words[i].compare(0, 2, "-m") == 0 || words[i].compare(0, 2, "-p") == 0)
                listing.push_back(words[i]);
            continue;
        }
        listing.push_back(words[i]);
        if (i + 1 < words.size()) listing.push_back(words[++i]);
    }
    listing.push_back("-l");
    listing.push_back("KB");
    return listing;
}

void Report(const std::string& what, const std::string& state);

// The rule that ends the process, if any: "crash" or "powerloss".
const char* Ending(const char* faults) {
    if (!faults) return nullptr;
    if (strstr(faults, "powerloss")) return "powerloss";
    return strstr(faults, "crash") ? "crash" : nullptr;
}

// The run in a child process, which a rule that ends the process kills (it
// may also end as it would have without the rule): this program again,
// started afresh (a fork would inherit locks other threads hold, a service
// reaper's in the allocator, and hang), told the arguments in
// kChildVariable and the rules in FIXWRIGHT_FAULTS. The child's own
// coverage is lost; what the listing after it does with what it left is not.
void RunInChild(const Input& input, const char* faults) {
    std::string words;
    for (const std::string& word : input.words)
        words += word + "\n";
    std::vector<std::string> settings;
    for (char** setting = environ; *setting; ++setting)
        if (strncmp(*setting, "FIXWRIGHT_FAULTS=", 17) != 0 &&
            strncmp(*setting, kChildVariable, strlen(kChildVariable)) != 0)
            settings.push_back(*setting);
    settings.push_back(std::string(kChildVariable) + "=" + words);
    settings.push_back(std::string("FIXWRIGHT_FAULTS=") + faults);
    std::vector<char*> environment;
    for (std::string& setting : settings)
        environment.push_back(setting.data());
    environment.push_back(nullptr);
    char name[] = "fuzz_cli";
    char* arguments[] = {name, nullptr};
    fflush(nullptr);
    pid_t child;
    if (posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, arguments, environment.data()) != 0)
        abort();
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) abort();
    if ((WIFEXITED(status) && WEXITSTATUS(status) == 0) ||
        (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL))
        return;
    Report("the run in the child ended with status " + std::to_string(status), State());
}

// The run, with `faults` in force, then the listing that finishes what it
// left, then a reboot; the state it ends in.
std::string Judged(const Input& input, const char* faults) {
    HANDLE held = INVALID_HANDLE_VALUE;
    if (input.held) {
        held = CreateFileA(kHeld, GENERIC_READ, input.share, nullptr, OPEN_EXISTING, 0, nullptr);
        if (held == INVALID_HANDLE_VALUE) abort();
    }
    if (input.service) ServiceMake(true);
    const char* ending = Ending(faults);
    bool powerLoss = ending && strcmp(ending, "powerloss") == 0;
    if (ending) {
        RunInChild(input, faults);
    } else {
        if (faults && !SimFaultSet(faults)) abort();
        Run(input.words);
        SimFaultClear();
    }
    // A power loss takes the holder of the file with it, and the machine
    // starts again before anything else runs.
    if (powerLoss && held != INVALID_HANDLE_VALUE) CloseHandle(held);
    if (powerLoss && !SimReboot()) abort();
    Run(Listing(input.words));
    if (!powerLoss && held != INVALID_HANDLE_VALUE) CloseHandle(held);
    if (!SimReboot()) abort();
    // Stopped or started again, the service ends as it began; after a power
    // loss a service of the product may or may not be up again (the
    // simulated one does not stop with the machine).
    std::string state = State();
    if (!powerLoss && ServiceState() != (input.service ? SERVICE_RUNNING : SERVICE_STOPPED))
        state += "service state " + std::to_string(ServiceState()) + "\n";
    ServiceMake(false);
    return state;
}

bool Has(const std::vector<std::string>& words, const char* option) {
    for (const std::string& word : words)
        if (word.compare(0, 2, option) == 0) return true;
    return false;
}

// A line of State() by what it is about: a file's path, a registry key, a
// value's key and name (its last word is its data).
std::map<std::string, std::string> Items(const std::string& state) {
    std::map<std::string, std::string> items;
    std::istringstream in(state);
    std::string line;
    while (std::getline(in, line)) {
        size_t end = line.compare(0, 4, "key ") == 0     ? line.size()
                     : line.compare(0, 6, "value ") == 0 ? line.rfind(' ')
                                                         : line.find(' ');
        items[line.substr(0, end)] = line;
    }
    return items;
}

std::string LineOf(const std::map<std::string, std::string>& items, const std::string& item) {
    auto found = items.find(item);
    return found == items.end() ? "(none)" : found->second;
}

// With -f a component that cannot be removed is put back as it was while
// the others go on: then each file, backup and registry item must be as
// before or as without the faults (missing in either counts), and the
// manifest, which holds both, may be neither.
bool EachAsBeforeOrAfter(const std::string& state, const std::string& before,
                         const std::string& after) {
    std::map<std::string, std::string> now = Items(state), was = Items(before), then = Items(after),
                                       all = now;
    all.insert(was.begin(), was.end());
    all.insert(then.begin(), then.end());
    for (const auto& entry : all) {
        const std::string& item = entry.first;
        if (item == "/M/m.hive") continue;
        std::string current = LineOf(now, item);
        if (current != LineOf(was, item) && current != LineOf(then, item)) return false;
    }
    return true;
}

// The lock and the scratch directory are gone once the listing has run.
bool Tidy() {
    struct stat st;
    return stat((FuzzDriveC() + "/M/m.hive.lock").c_str(), &st) != 0 &&
           Read(FuzzDriveC() + "/T").empty();
}

void Report(const std::string& what, const std::string& state) {
    fprintf(stderr, "fuzz_cli: %s; the state:\n%s", what.c_str(), state.c_str());
    abort();
}

} // namespace

// In a child RunInChild started, the run, and the end of the process: the
// simulation took the rules from FIXWRIGHT_FAULTS as the process started.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* words = getenv(kChildVariable);
    if (!words) return 0;
    ProductTiming = kTiming;
    std::vector<std::string> arguments;
    std::istringstream in(words);
    std::string word;
    while (std::getline(in, word))
        arguments.push_back(word);
    Run(arguments);
    _exit(0); // no exit processing: the machine's scratch is the parent's
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input input;
    if (!Parse(data, size, &input)) return -1;
    Template();
    if (!input.faults.empty() && !SimFaultSet(input.faults.c_str())) return -1;
    SimFaultClear();

    static std::map<std::string, std::string> references;
    static const std::string before = State();
    std::string key = std::to_string(input.held) + " " + std::to_string(input.share) + " " +
                      std::to_string(input.service) + "\n";
    for (const std::string& word : input.words)
        key += word + "\n";
    auto reference = references.find(key);
    if (reference == references.end()) {
        Reset();
        std::string after = Judged(input, nullptr);
        if (!Tidy()) Report("a fault-free run left its lock or scratch directory", after);
        if (references.size() >= kReferencesMax) references.clear();
        reference = references.emplace(key, after).first;
    }
    Reset();
    std::string state = Judged(input, input.faults.c_str());
    if (!Tidy()) Report("the lock or the scratch directory was left", state);
    bool whole = state == before || state == reference->second;
    bool forced = Has(input.words, "-f");
    if (!Has(input.words, "-R") && !whole &&
        (!forced || !EachAsBeforeOrAfter(state, before, reference->second)))
        Report(std::string(forced ? "an item is" : "the machine is") +
                   " neither as before nor as without the faults\n== before\n" + before +
                   "== without the faults\n" + reference->second,
               state);
    Reset();
    return 0;
}
