// Processes of the simulated machine: CreateProcessA, the process handle
// (waits, exit code, termination) and the standard handles.
//
// A command line is split as the Microsoft C runtime of the child would
// split it, and the program is started directly with posix_spawn, never
// through a shell. The program is looked up before spawning, so a missing
// or unusable program fails CreateProcessA itself, as on Windows; an
// unquoted program path with blanks is tried word by word, and a name
// without extension also with ".exe", as Windows tries them.
//
// Exit codes: a child that exits gives its exit status (0 to 255, as POSIX
// keeps it); a child ended by TerminateProcess gives the code passed there;
// a child ended by a console event (its signal: SIGINT, SIGQUIT, SIGHUP,
// SIGTERM) gives STATUS_CONTROL_C_EXIT, as Windows reports it; a child
// killed by any other signal gives 128 plus the signal number, as a POSIX
// shell reports it.
//
// A process handle keeps the child unreaped (waits use WNOWAIT), so its pid
// stays its own and several waits may see the same exit. Closing the handle
// reaps the child, or leaves a detached reaper thread for one that runs on.
#include "platform/posix/handle.h"
#include "platform/posix/machine.h"
#include "platform/posix/syscalls.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

const DWORD kErrorBadExeFormat = 193;
const DWORD kStatusControlCExit = 0xC000013Au;
// A process ended by TerminateProcess dies of this signal.
const int kTerminateSignal = SIGKILL;

struct SimProcess {
    SimHandle base;
    pid_t pid;
    std::mutex lock;
    bool terminated; // by TerminateProcess, with terminateCode
    DWORD terminateCode;
};

struct SimStd {
    SimHandle base;
    int fd;
};

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// ---- the command line ----

// The program name: up to the first blank outside double quotes; quotes
// group and are dropped, backslashes are ordinary (a file name holds no
// quote).
const char* SplitProgramName(const char* p, std::string* out) {
    bool quoted = false;
    for (; *p; ++p) {
        if (*p == '"') {
            quoted = !quoted;
            continue;
        }
        if (!quoted && IsBlank(*p)) break;
        *out += *p;
    }
    return p;
}

// One argument: 2n backslashes before a quote give n and the quote toggles
// quoting; 2n+1 give n and a literal quote; "" inside quotes gives a literal
// quote and quoting goes on; other backslashes are literal.
const char* SplitArgument(const char* p, std::string* out) {
    bool quoted = false;
    for (;;) {
        size_t backslashes = 0;
        while (*p == '\\') {
            ++p;
            ++backslashes;
        }
        bool copy = true;
        if (*p == '"') {
            if (backslashes % 2 == 0) {
                if (quoted && p[1] == '"') {
                    ++p; // the second quote is the literal one
                } else {
                    copy = false;
                    quoted = !quoted;
                }
            }
            backslashes /= 2;
        }
        out->append(backslashes, '\\');
        if (*p == '\0' || (!quoted && IsBlank(*p))) return p;
        if (copy) *out += *p;
        ++p;
    }
}

std::vector<std::string> SplitCommandLine(const char* line) {
    std::vector<std::string> argv;
    while (IsBlank(*line))
        ++line;
    std::string program;
    line = SplitProgramName(line, &program);
    argv.push_back(program);
    for (;;) {
        while (IsBlank(*line))
            ++line;
        if (!*line) break;
        std::string argument;
        line = SplitArgument(line, &argument);
        argv.push_back(argument);
    }
    return argv;
}

// ---- finding the program ----

// 0 when `host` is a program that can be started, else the Win32 error.
DWORD ProgramError(const std::string& host) {
    struct stat st;
    if (stat(host.c_str(), &st) != 0) return ERROR_FILE_NOT_FOUND;
    if (!S_ISREG(st.st_mode) || access(host.c_str(), X_OK) != 0) return ERROR_ACCESS_DENIED;
    return 0;
}

std::string CurrentHostDirectory() {
    std::vector<char> buffer(4096);
    while (!getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE) return ".";
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

// Relative to the caller's current directory, not the child's: Windows
// finds the program before the child changes directory.
std::string Absolute(const std::string& host) {
    if (!host.empty() && host[0] == '/') return host;
    return CurrentHostDirectory() + "/" + host;
}

bool TranslatePath(const char* windowsPath, std::string* host) {
    std::vector<char> buffer(strlen(windowsPath) + 4096);
    if (!SimHostPath(windowsPath, buffer.data(), buffer.size())) return false;
    *host = buffer.data();
    return true;
}

// A path (drive, separator), and any application name, is taken as given;
// a bare name from the command line is looked for in the current directory,
// then in each PATH directory.
DWORD FindProgram(const std::string& name, bool asGiven, std::string* host) {
    if (name.empty()) return ERROR_FILE_NOT_FOUND;
    bool isPath =
        name.find_first_of("\\/") != std::string::npos || (name.size() >= 2 && name[1] == ':');
    if (isPath || asGiven) {
        if (!TranslatePath(name.c_str(), host)) return ERROR_FILENAME_EXCED_RANGE;
        *host = Absolute(*host);
        return ProgramError(*host);
    }
    std::vector<std::string> candidates = {CurrentHostDirectory() + "/" + name};
    const char* path = getenv("PATH");
    for (const char* p = path ? path : ""; *p;) {
        const char* end = strchr(p, ':');
        size_t length = end ? (size_t)(end - p) : strlen(p);
        if (length) candidates.push_back(std::string(p, length) + "/" + name);
        p += length;
        if (*p == ':') ++p;
    }
    DWORD error = ERROR_FILE_NOT_FOUND;
    for (std::string& candidate : candidates) {
        SimResolveCase(candidate.data()); // program names ignore case too
        DWORD found = ProgramError(candidate);
        if (found == 0) {
            *host = Absolute(candidate);
            return 0;
        }
        if (found == ERROR_ACCESS_DENIED) error = ERROR_ACCESS_DENIED;
    }
    return error;
}

// The name as given, then, when its last name has no extension, with
// ".exe" appended, as Windows appends it (the host's own programs have no
// extension, so the name as given comes first).
DWORD FindProgramOrExe(const std::string& name, std::string* host) {
    DWORD error = FindProgram(name, false, host);
    size_t last = name.find_last_of("\\/:");
    bool hasExtension =
        name.find('.', last == std::string::npos ? 0 : last + 1) != std::string::npos;
    if (error == 0 || hasExtension) return error;
    return FindProgram(name + ".exe", false, host) == 0 ? 0 : error;
}

// The names Windows tries for the program of a command line whose program
// is not quoted: the line up to each blank in turn, then the whole line
// ("C:\Program Files\x.exe a" tries "C:\Program", then
// "C:\Program Files\x.exe").
std::vector<std::string> ProgramCandidates(const char* line, const std::string& split) {
    while (IsBlank(*line))
        ++line;
    // A name that holds a quote is taken as the runtime splits it.
    size_t nameLength = strcspn(line, " \t");
    bool quoted = memchr(line, '"', nameLength) != nullptr;
    std::vector<std::string> names;
    for (const char* p = line; !quoted; ++p) {
        if ((*p == '\0' || IsBlank(*p)) && p > line && !IsBlank(p[-1]))
            names.push_back(std::string(line, p));
        if (*p == '\0') break;
    }
    if (names.empty()) names.push_back(split);
    return names;
}

// The first candidate that is a program; else the first one's error.
DWORD FindCommandProgram(const char* line, const std::string& split, std::string* host) {
    DWORD firstError = 0;
    for (const std::string& name : ProgramCandidates(line, split)) {
        DWORD error = FindProgramOrExe(name, host);
        if (error == 0) return 0;
        if (!firstError) firstError = error;
    }
    return firstError;
}

// ---- the child's standard handles ----

int StdFdOf(HANDLE handle) {
    SimStd* std = (SimStd*)SimHandleOf(handle, SimHandleStd);
    return std ? std->fd : -1;
}

// Gives the child `handle` as descriptor `target`: null (and
// INVALID_HANDLE_VALUE) is /dev/null, a standard handle is the caller's.
DWORD AddStdHandle(posix_spawn_file_actions_t* actions, HANDLE handle, int target) {
    if (!handle || handle == INVALID_HANDLE_VALUE) {
        int flags = target == 0 ? O_RDONLY : O_WRONLY;
        return posix_spawn_file_actions_addopen(actions, target, "/dev/null", flags, 0)
                   ? ERROR_NOT_ENOUGH_MEMORY
                   : 0;
    }
    int fd = StdFdOf(handle);
    if (fd < 0) return ERROR_INVALID_HANDLE; // only the standard handles are passed on
    if (fd == target) return 0;
    return posix_spawn_file_actions_adddup2(actions, fd, target) ? ERROR_NOT_ENOUGH_MEMORY : 0;
}

DWORD SetUpStdHandles(posix_spawn_file_actions_t* actions, DWORD creationFlags,
                      const STARTUPINFOA* startup) {
    if (startup && (startup->dwFlags & STARTF_USESTDHANDLES)) {
        if (DWORD error = AddStdHandle(actions, startup->hStdInput, 0)) return error;
        if (DWORD error = AddStdHandle(actions, startup->hStdOutput, 1)) return error;
        return AddStdHandle(actions, startup->hStdError, 2);
    }
    // A detached process has no console to write to.
    if (creationFlags & DETACHED_PROCESS) {
        for (int fd = 0; fd < 3; ++fd)
            if (DWORD error = AddStdHandle(actions, nullptr, fd)) return error;
    }
    return 0;
}

// ---- the environment ----

// A Windows environment block ("A=1\0B=2\0\0") as an envp array pointing
// into the block.
std::vector<char*> EnvironmentOf(LPVOID block) {
    std::vector<char*> envp;
    if (!block) {
        for (char** entry = environ; entry && *entry; ++entry)
            envp.push_back(*entry);
    } else {
        for (char* entry = (char*)block; *entry; entry += strlen(entry) + 1)
            envp.push_back(entry);
    }
    envp.push_back(nullptr);
    return envp;
}

// ---- the process handle ----

// Waits for the child's end without reaping it; WNOHANG polls.
bool ChildEnded(SimProcess* process, bool block, siginfo_t* info) {
    memset(info, 0, sizeof *info);
    int options = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
    for (;;) {
        if (waitid(P_PID, (id_t)process->pid, info, options) == 0) return info->si_pid != 0;
        if (errno != EINTR) return true; // no such child: nothing left to wait for
    }
}

DWORD ExitCodeOf(SimProcess* process, const siginfo_t& info) {
    if (info.si_code == CLD_EXITED) return (DWORD)info.si_status;
    std::lock_guard<std::mutex> guard(process->lock);
    if (process->terminated && info.si_status == kTerminateSignal) return process->terminateCode;
    switch (info.si_status) {
    case SIGINT:
    case SIGQUIT:
    case SIGHUP:
    case SIGTERM:
        return kStatusControlCExit;
    default:
        return 128u + (DWORD)info.si_status;
    }
}

DWORD WaitProcess(SimHandle* self, DWORD milliseconds) {
    SimProcess* process = (SimProcess*)self;
    siginfo_t info;
    if (milliseconds == INFINITE) {
        ChildEnded(process, true, &info);
        return WAIT_OBJECT_0;
    }
    DWORD start = GetTickCount();
    DWORD pause = 1;
    for (;;) {
        if (ChildEnded(process, false, &info)) return WAIT_OBJECT_0;
        DWORD elapsed = GetTickCount() - start;
        if (elapsed >= milliseconds) return WAIT_TIMEOUT;
        DWORD left = milliseconds - elapsed;
        Sleep(pause < left ? pause : left);
        if (pause < 10) ++pause;
    }
}

BOOL CloseProcess(SimHandle* self) {
    SimProcess* process = (SimProcess*)self;
    SimHandleRemove(self);
    pid_t pid = process->pid;
    delete process;
    int status;
    pid_t reaped;
    do {
        reaped = waitpid(pid, &status, WNOHANG);
    } while (reaped < 0 && errno == EINTR);
    if (reaped == 0) {
        // Still running: it outlives its handle, as on Windows, and is
        // reaped when it ends.
        std::thread([pid]() {
            int ignored;
            while (waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }
    return TRUE;
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

// The child starts with no signal blocked and every disposition at its
// default, whatever the console handler's thread has done to this process.
void ResetSignals(posix_spawnattr_t* attributes, DWORD creationFlags) {
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(attributes, &none);
    posix_spawnattr_setsigdefault(attributes, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // A detached process leaves the console: the terminal's Ctrl-C no longer reaches it.
    if (creationFlags & DETACHED_PROCESS) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(attributes, flags);
}

DWORD SpawnError(int error) {
    if (error == ENOEXEC) return kErrorBadExeFormat;
    return SimErrorFromErrno(error);
}

} // namespace

BOOL SimCreateProcessA(LPCSTR application, LPSTR commandLine, LPSECURITY_ATTRIBUTES,
                       LPSECURITY_ATTRIBUTES, BOOL, DWORD creationFlags, LPVOID environment,
                       LPCSTR currentDirectory, LPSTARTUPINFOA startup,
                       LPPROCESS_INFORMATION info) {
    if ((!application && !commandLine) || !info) return Fail(ERROR_INVALID_PARAMETER);
    std::vector<std::string> arguments = SplitCommandLine(commandLine ? commandLine : application);
    std::string program;
    DWORD error = application ? FindProgram(application, true, &program)
                              : FindCommandProgram(commandLine, arguments[0], &program);
    if (error) return Fail(error);

    SpawnSetup setup;
    if (currentDirectory) {
        std::string directory;
        struct stat st;
        if (!TranslatePath(currentDirectory, &directory)) return Fail(ERROR_FILENAME_EXCED_RANGE);
        if (stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
        if (posix_spawn_file_actions_addchdir_np(&setup.actions, directory.c_str()))
            return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    if (DWORD error = SetUpStdHandles(&setup.actions, creationFlags, startup)) return Fail(error);
    ResetSignals(&setup.attributes, creationFlags);

    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp = EnvironmentOf(environment);

    pid_t pid;
    int spawned = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(),
                              envp.data());
    if (spawned) return Fail(SpawnError(spawned));

    SimProcess* process = new SimProcess;
    process->base.kind = SimHandleProcess;
    process->base.close = CloseProcess;
    process->base.wait = WaitProcess;
    process->pid = pid;
    process->terminated = false;
    process->terminateCode = 0;
    info->hProcess = SimHandleAdd(&process->base);
    info->hThread = nullptr; // no thread object is simulated
    info->dwProcessId = (DWORD)pid;
    info->dwThreadId = (DWORD)pid;
    return TRUE;
}

BOOL SimGetExitCodeProcess(HANDLE handle, LPDWORD exitCode) {
    SimProcess* process = (SimProcess*)SimHandleOf(handle, SimHandleProcess);
    if (!process) return FALSE;
    if (!exitCode) return Fail(ERROR_INVALID_PARAMETER);
    siginfo_t info;
    *exitCode = ChildEnded(process, false, &info) ? ExitCodeOf(process, info) : STILL_ACTIVE;
    return TRUE;
}

BOOL SimTerminateProcess(HANDLE handle, UINT exitCode) {
    SimProcess* process = (SimProcess*)SimHandleOf(handle, SimHandleProcess);
    if (!process) return FALSE;
    siginfo_t info;
    if (ChildEnded(process, false, &info)) return Fail(ERROR_ACCESS_DENIED);
    {
        std::lock_guard<std::mutex> guard(process->lock);
        process->terminated = true;
        process->terminateCode = exitCode;
    }
    if (kill(process->pid, kTerminateSignal) != 0) return Fail(SimErrorFromErrno(errno));
    return TRUE;
}

HANDLE GetStdHandle(DWORD which) {
    static SimStd* handles = [] {
        SimStd* made = new SimStd[3];
        for (int fd = 0; fd < 3; ++fd) {
            made[fd].base.kind = SimHandleStd;
            made[fd].base.close = [](SimHandle*) { return (BOOL)TRUE; };
            made[fd].base.wait = nullptr;
            made[fd].fd = fd;
            SimHandleAdd(&made[fd].base);
        }
        return made;
    }();
    switch (which) {
    case STD_INPUT_HANDLE:
        return &handles[0].base;
    case STD_OUTPUT_HANDLE:
        return &handles[1].base;
    case STD_ERROR_HANDLE:
        return &handles[2].base;
    default:
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_HANDLE_VALUE;
    }
}

// A standard handle is a console when its descriptor is a terminal; the
// mode reported is the one a Windows console starts with.
BOOL GetConsoleMode(HANDLE handle, LPDWORD mode) {
    SimStd* std = (SimStd*)SimHandleOf(handle, SimHandleStd);
    if (!std || !isatty(std->fd)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (mode) *mode = 0x0003; // ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT
    return TRUE;
}
