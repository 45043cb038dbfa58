// The service control manager of the simulated machine.
//
// Services are registered as Windows registers them, under
// HKLM\SYSTEM\CurrentControlSet\Services\<name> (ImagePath, Type, Start,
// DisplayName). Their run state lives in one file per service under
// <machine>/services/, shared by the clients and the service's own process:
//
//   byte 0    held (exclusive open-file-description lock) by the service
//             process from StartServiceCtrlDispatcherA until it ends, so a
//             process that dies counts as stopped at once
//   byte 1    held by the client whose StartServiceA is starting it
//   byte 2    the mutation lock over the record below
//   from 16   the record: the status the service last reported, its process
//             id, and the one-slot control channel (request and
//             acknowledgement counters) that the dispatcher polls
//
// The manager's own work is done in the caller's process; the service side
// runs the control handler on the dispatcher's thread, as Windows does.
#include "platform/posix/service.h"

#include "platform/posix/bytelock.h"
#include "platform/posix/handle.h"
#include "platform/posix/machine.h"
#include "platform/posix/syscalls.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Clients and the service meet only in the state file, so control flows by polling. A start claims
// the starting byte, resets the record, launches the registered command with the service's name in
// its environment, and waits until that process has connected. The dispatcher there holds the
// running byte, runs the service's main function on a second thread and looks for controls until a
// stop is reported. A control raises the request counter, and the client waits for the
// acknowledgement counter to reach it. A status query combines the record with the byte locks,
// because a process that died could not correct its last report.
extern char** environ;

// What an SC_HANDLE points to, for the manager and for services alike; isManager tells them apart
// and a manager's name is empty. The access is kept as requested and tested when an operation
// needs a right. The name holds kMaxServiceName characters and the terminator.
struct SimService {
    int isManager;
    DWORD access;
    char name[257];
};

// Carries no data: SimSetServiceStatus compares only the address with that of the one static
// instance.
struct SimServiceStatusHandle {
    int unused;
};

namespace {

const DWORD kErrorDatabaseDoesNotExist = 1065;
const DWORD kErrorProcessAborted = 1067;
const DWORD kErrorServiceNeverStarted = 1077;
const DWORD kServiceInterrogate = 0x0080u;
// The interval for both sides: the dispatcher looking for controls, and clients waiting for a
// start or an acknowledgement.
const DWORD kPollMilliseconds = 10;
const size_t kMaxServiceName = 256;
const char kServicesKey[] = "SYSTEM\\CurrentControlSet\\Services\\";

const off_t kRunningByte = 0;
const off_t kStartingByte = 1;
const off_t kMutationByte = 2;
const off_t kRecordOffset = 16;

// Written to the state file as raw bytes, so every process using the file must agree on this
// layout. A control is pending while requestCount differs from acknowledgedCount. A file too short
// for the whole structure reads as a service never started.
struct ServiceRecord {
    SERVICE_STATUS status;
    uint32_t pid;
    uint32_t connected;
    uint32_t requestCount;
    uint32_t requestControl;
    uint32_t acknowledgedCount;
};

// Zero means no timeout was set here, and SimServiceTimeout then looks at the environment.
std::atomic<DWORD> configuredTimeout{0};

// ---- handles ----

std::mutex handleLock;
// The set of handles given out and not yet closed; callers hold handleLock. It is never destroyed,
// so a thread still running while the process exits can use it.
std::set<SimService*>& LiveHandles() {
    static std::set<SimService*>* live = new std::set<SimService*>;
    return *live;
}

// Membership is tested before the handle is dereferenced, so a closed or made-up pointer is
// refused without reading its memory. A live handle of the wrong kind fails with the same error,
// as when a manager handle is passed to SimQueryServiceStatus.
SimService* ServiceOf(SC_HANDLE handle, int wantManager) {
    std::lock_guard<std::mutex> guard(handleLock);
    if (!handle || !LiveHandles().count(handle) || handle->isManager != wantManager) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return handle;
}

// Callers check the name's length first, since snprintf would cut a longer one without an error.
// The handle belongs to the caller until SimCloseServiceHandle deletes it.
SC_HANDLE NewHandle(int isManager, DWORD access, const char* name) {
    SimService* handle = new SimService;
    handle->isManager = isManager;
    handle->access = access;
    snprintf(handle->name, sizeof handle->name, "%s", name ? name : "");
    std::lock_guard<std::mutex> guard(handleLock);
    LiveHandles().insert(handle);
    return handle;
}

// What a service handle may do, with the generic rights mapped as Windows
// maps them for services.
DWORD ServiceRights(DWORD access) {
    // The mask keeps the specific and standard rights and drops the generic bits, which count only
    // through the mappings below. A handle opened with GENERIC_WRITE alone ends with 0x0002, so
    // starting the service through it is denied.
    DWORD rights = access & 0x000F01FFu;
    if (access & (GENERIC_ALL)) rights |= SERVICE_ALL_ACCESS;
    if (access & GENERIC_READ)
        rights |= 0x0001u | SERVICE_QUERY_STATUS | 0x0008u | kServiceInterrogate;
    if (access & GENERIC_WRITE) rights |= 0x0002u;
    if (access & 0x20000000u) rights |= SERVICE_START | SERVICE_STOP | 0x0100u; // GENERIC_EXECUTE
    return rights;
}

// One common bit is enough, so pass a single right: with two combined, a handle that has either
// would pass.
int Allowed(SimService* service, DWORD right) {
    if (ServiceRights(service->access) & right) return 1;
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
}

// ---- registry ----

int ServiceKeyPath(const char* name, char* out, size_t size) {
    int n = snprintf(out, size, "%s%s", kServicesKey, name);
    return n >= 0 && (size_t)n < size;
}

// The key alone makes a service exist; its values are not looked at. That is why SimCreateServiceA
// removes the key again when a value cannot be written.
int RegistryHasService(const char* name) {
    char path[512];
    HKEY key;
    if (!ServiceKeyPath(name, path, sizeof path)) return 0;
    if (SimRegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
    SimRegCloseKey(key);
    return 1;
}

// Gives the command line as stored. A missing value, one of another type and an empty string all
// return 0.
int RegistryImagePath(const char* name, std::string* out) {
    char path[512];
    HKEY key;
    if (!ServiceKeyPath(name, path, sizeof path)) return 0;
    if (SimRegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
    std::vector<BYTE> data(4096);
    // One byte less than the buffer is offered, which leaves room for the terminator added below.
    DWORD size = (DWORD)data.size() - 1, type = 0;
    LSTATUS status = SimRegQueryValueExA(key, "ImagePath", nullptr, &type, data.data(), &size);
    SimRegCloseKey(key);
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return 0;
    // Registry strings need not be stored with a terminator. For 10 bytes without one, data[10]
    // becomes zero; if the stored text had its own, the second does no harm.
    data[size < data.size() ? size : data.size() - 1] = 0;
    *out = (const char*)data.data();
    return !out->empty();
}

// The length includes the terminator, as the registry expects for string types.
LSTATUS SetString(HKEY key, const char* name, DWORD type, const char* text) {
    return SimRegSetValueExA(key, name, 0, type, (const BYTE*)text, (DWORD)strlen(text) + 1);
}

LSTATUS SetDword(HKEY key, const char* name, DWORD value) {
    return SimRegSetValueExA(key, name, 0, REG_DWORD, (const BYTE*)&value, sizeof value);
}

// ---- the state file ----

// Service names are case-insensitive, so their files are named in lower case.
int StateFilePath(const char* name, char* out, size_t size) {
    char directory[PATH_MAX];
    if (!SimMachinePath("services", directory, sizeof directory)) return 0;
    if (mkdir(directory, 0777) != 0 && errno != EEXIST) return 0;
    char file[3 * kMaxServiceName + 1];
    size_t used = 0;
    // Letters, digits, '-', '_' and '.' are kept and other bytes become '%' and two hex digits, so
    // "My Svc" gives "my%20svc". '%' is itself escaped, as "%25", so a name containing it cannot
    // pass for an escape. The bound leaves space for one escape and the terminator.
    for (const unsigned char* p = (const unsigned char*)name; *p && used + 4 < sizeof file; ++p) {
        if (isalnum(*p) || *p == '-' || *p == '_' || *p == '.') {
            file[used++] = (char)tolower(*p);
        } else {
            used += (size_t)snprintf(file + used, sizeof file - used, "%%%02X", *p);
        }
    }
    file[used] = '\0';
    int n = snprintf(out, size, "%s/%s", directory, file);
    return n >= 0 && (size_t)n < size;
}

// Without `create` a missing file is an error, which lets queries avoid leaving files behind for
// services that were never started. The caller closes the descriptor, and closing it also drops
// the byte locks taken through it.
int OpenStateFile(const char* name, int create) {
    char path[PATH_MAX];
    if (!StateFilePath(name, path, sizeof path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd;
    do {
        // O_CLOEXEC matters for the locks: they last as long as any copy of the descriptor, so a
        // launched program that inherited one would keep its byte held after the owner had closed
        // it.
        fd = open(path, O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Holds the mutation byte for a scope, waiting for it if another process has it. Do not nest two
// on one descriptor: the lock belongs to the open file, so the inner destructor would release it
// for the outer one too.
struct RecordLock {
    int fd;
    explicit RecordLock(int descriptor) : fd(descriptor) {
        SimByteLock(fd, kMutationByte, F_WRLCK, 1);
    }
    ~RecordLock() { SimByteLock(fd, kMutationByte, F_UNLCK, 0); }
};

// A service that has never been started, as Windows reports it.
void NeverStarted(SERVICE_STATUS* status) {
    memset(status, 0, sizeof *status);
    status->dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status->dwCurrentState = SERVICE_STOPPED;
    status->dwWin32ExitCode = kErrorServiceNeverStarted;
}

// An empty file is a service that has never been started.
void ReadRecord(int fd, ServiceRecord* record) {
    memset(record, 0, sizeof *record);
    // A partial read may already have filled some fields, so the record is cleared again before
    // the default status goes in.
    if (pread(fd, record, sizeof *record, kRecordOffset) != (ssize_t)sizeof *record) {
        memset(record, 0, sizeof *record);
        NeverStarted(&record->status);
    }
}

int WriteRecord(int fd, const ServiceRecord& record) {
    return pwrite(fd, &record, sizeof record, kRecordOffset) == (ssize_t)sizeof record;
}

// The status as clients see it: a service process that is gone is stopped,
// and one being started is start-pending until it reports otherwise.
SERVICE_STATUS CurrentStatus(int fd, ServiceRecord* recordOut) {
    // The record is copied under the lock, but the state is then decided by the two byte locks.
    // With a record that says running and no process holding the running byte, the result is
    // stopped with kErrorProcessAborted; a record that already says stopped keeps its own exit
    // code. Nothing is written back, and recordOut receives the record as stored, not as
    // corrected.
    ServiceRecord record;
    {
        RecordLock guard(fd);
        ReadRecord(fd, &record);
    }
    SERVICE_STATUS status = record.status;
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    // The running byte takes precedence: once the new process holds it, its own reports count even
    // while the client still holds the starting byte.
    int running = SimByteHeldElsewhere(fd, kRunningByte);
    if (!running && SimByteHeldElsewhere(fd, kStartingByte)) {
        memset(&status, 0, sizeof status);
        status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        status.dwCurrentState = SERVICE_START_PENDING;
    } else if (!running) {
        if (status.dwCurrentState != SERVICE_STOPPED) status.dwWin32ExitCode = kErrorProcessAborted;
        status.dwCurrentState = SERVICE_STOPPED;
        status.dwControlsAccepted = 0;
        status.dwCheckPoint = 0;
        status.dwWaitHint = 0;
    }
    if (recordOut) *recordOut = record;
    return status;
}

// Opens a descriptor of its own, so locks held through any other descriptor, even in this process,
// count as held elsewhere. A state file that cannot be opened gives the never-started status.
SERVICE_STATUS StatusOf(const char* name) {
    int fd = OpenStateFile(name, 0);
    if (fd < 0) {
        SERVICE_STATUS stopped;
        NeverStarted(&stopped);
        return stopped;
    }
    SERVICE_STATUS status = CurrentStatus(fd, nullptr);
    close(fd);
    return status;
}

// A new service of an old one's name has never been started: the old
// one's last status goes, unless a process of it still runs.
void ForgetRuns(const char* name) {
    int fd = OpenStateFile(name, 0);
    if (fd < 0) return;
    {
        RecordLock guard(fd);
        // The check and the write share one hold of the mutation lock, and Connect takes the
        // running byte before it writes its record. A process that connects after the check
        // therefore writes after this reset, and its record survives.
        if (!SimByteHeldElsewhere(fd, kRunningByte)) {
            ServiceRecord record;
            memset(&record, 0, sizeof record);
            NeverStarted(&record.status);
            WriteRecord(fd, record);
        }
    }
    close(fd);
}

// ---- starting ----

// The caller's environment with the service's name added, as a Windows
// environment block. The caller's fault list stays behind: on Windows the
// service manager starts the service, not the client that asked for it.
std::string ServiceEnvironment(const char* name) {
    // The result holds NUL bytes between entries, so it must be passed by data() and not copied as
    // a C string. Each entry ends with one NUL and a further NUL ends the block.
    std::string block;
    const size_t prefix = strlen(SIM_SERVICE_ENV "=");
    const char kFaults[] = "FIXWRIGHT_FAULTS=";
    for (char** entry = environ; entry && *entry; ++entry) {
        // A service may itself start another service; its own name must not reach the new process
        // beside the new one.
        if (strncmp(*entry, SIM_SERVICE_ENV "=", prefix) == 0) continue;
        if (strncmp(*entry, kFaults, sizeof kFaults - 1) == 0) continue;
        block += *entry;
        block += '\0';
    }
    block += SIM_SERVICE_ENV "=";
    block += name;
    block += '\0';
    block += '\0';
    return block;
}

// A zero timeout makes this a test that does not block.
int ProcessEnded(HANDLE process) {
    return SimWaitForSingleObject(process, 0) == WAIT_OBJECT_0;
}

// Waits for the started process to connect its dispatcher. 0 on success,
// else the error StartServiceA fails with.
DWORD AwaitDispatcher(int fd, HANDLE process) {
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x00000010
    // it gives 32 milliseconds.
    DWORD start = GetTickCount();
    for (;;) {
        ServiceRecord record;
        {
            RecordLock guard(fd);
            ReadRecord(fd, &record);
        }
        // Both conditions are needed. An earlier instance that is still ending may hold the
        // running byte, but LaunchService has cleared `connected`; and a process that set
        // `connected` and then died no longer holds the byte.
        if (record.connected && SimByteHeldElsewhere(fd, kRunningByte)) return 0;
        if (ProcessEnded(process)) return ERROR_SERVICE_REQUEST_TIMEOUT;
        if (GetTickCount() - start >= SimServiceTimeout()) {
            // Ended here so that a start reported as failed does not connect later and run after
            // all.
            SimTerminateProcess(process, ERROR_SERVICE_REQUEST_TIMEOUT);
            return ERROR_SERVICE_REQUEST_TIMEOUT;
        }
        Sleep(kPollMilliseconds);
    }
}

// Runs with the starting byte held by SimStartServiceA, so two clients cannot launch at once. The
// record is reset before the process exists; doing it later could erase what the new process
// writes in Connect.
DWORD LaunchService(const char* name, int fd) {
    std::string commandLine;
    if (!RegistryImagePath(name, &commandLine)) return ERROR_SERVICE_MARKED_FOR_DELETE;
    {
        RecordLock guard(fd);
        ServiceRecord record;
        memset(&record, 0, sizeof record);
        record.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        record.status.dwCurrentState = SERVICE_START_PENDING;
        WriteRecord(fd, record);
    }
    std::string environment = ServiceEnvironment(name);
    // CreateProcessA may modify its command line, so it gets a writable copy.
    std::vector<char> command(commandLine.begin(), commandLine.end());
    command.push_back('\0');
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info;
    memset(&info, 0, sizeof info);
    char systemDirectory[MAX_PATH];
    if (SimGetSystemDirectoryA(systemDirectory, sizeof systemDirectory) == 0)
        systemDirectory[0] = 0;
    if (!SimCreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS,
                           (LPVOID)environment.data(),
                           systemDirectory[0] ? systemDirectory : nullptr, &startup, &info)) {
        return GetLastError() ? GetLastError() : ERROR_FILE_NOT_FOUND;
    }
    // The process handle must stay open until the wait is over, since it is used to notice an
    // early end and to terminate on timeout. Closing it afterwards does not end the service.
    DWORD error = AwaitDispatcher(fd, info.hProcess);
    if (info.hThread) SimCloseHandle(info.hThread);
    if (info.hProcess) SimCloseHandle(info.hProcess);
    return error;
}

// ---- the service's own process ----

struct DispatcherState {
    // Guards the fields below, which the dispatcher's thread and the service's threads both use.
    // It is not recursive, so it must not be held while the service's handler runs.
    std::mutex lock;
    int active;
    int reportedStopped; // by this process: the shared record may already be a new start's
    int fd;
    LPHANDLER_FUNCTION handler;
    char name[kMaxServiceName + 1];
};

// The braces zero the fields, so no dispatcher is active at first. The state is never destroyed,
// because service threads may still call in while the process exits.
DispatcherState& Dispatcher() {
    static DispatcherState* state = new DispatcherState{};
    return *state;
}

SimServiceStatusHandle statusHandle;

// Takes the pending control, if any; 0 when there is none.
int TakeControl(int fd, DWORD* control, uint32_t* count) {
    // Taking a control changes nothing in the file; it stays pending until acknowledged. The count
    // identifies what was taken: if request 3 is taken and a client posts 4 meanwhile,
    // acknowledging 3 leaves 4 to be found by the next poll.
    RecordLock guard(fd);
    ServiceRecord record;
    ReadRecord(fd, &record);
    if (record.requestCount == record.acknowledgedCount) return 0;
    *control = record.requestControl;
    *count = record.requestCount;
    return 1;
}

void AcknowledgeControl(int fd, uint32_t count) {
    RecordLock guard(fd);
    ServiceRecord record;
    // Read afresh, because the handler may have reported a new status and a client may have posted
    // another request since the control was taken. Writing back an older copy would undo both.
    ReadRecord(fd, &record);
    record.acknowledgedCount = count;
    WriteRecord(fd, record);
}

int ReportedStopped() {
    std::lock_guard<std::mutex> guard(Dispatcher().lock);
    return Dispatcher().reportedStopped;
}

// A control is acknowledged after the handler returns, so the waiting client sees the status the
// handler reported. The stop is checked after that, so a handler that reports stopped still has
// its control acknowledged before the loop ends.
void DispatchControls(int fd) {
    for (;;) {
        DWORD control = 0;
        uint32_t count = 0;
        if (TakeControl(fd, &control, &count)) {
            LPHANDLER_FUNCTION handler;
            {
                std::lock_guard<std::mutex> guard(Dispatcher().lock);
                // Copied out so that the handler runs without the lock: it normally calls
                // SimSetServiceStatus, which takes the same mutex and would deadlock.
                handler = Dispatcher().handler;
            }
            // An interrogation is acknowledged without calling the handler, as the client reads
            // the status from the record itself.
            if (handler && control != SERVICE_CONTROL_INTERROGATE) handler(control);
            AcknowledgeControl(fd, count);
        }
        if (ReportedStopped()) return;
        Sleep(kPollMilliseconds);
    }
}

// Makes this process the running instance. The returned descriptor holds the running byte, so it
// must stay open as long as the service runs. The byte is taken before the record is changed,
// which keeps an instance still ending and this one from both being the owner.
int Connect(const char* name) {
    int fd = OpenStateFile(name, 1);
    if (fd < 0) return -1;
    // A previous instance that reported stopped may still be ending.
    if (!SimByteLock(fd, kRunningByte, F_WRLCK, 1)) {
        close(fd);
        return -1;
    }
    RecordLock guard(fd);
    ServiceRecord record;
    ReadRecord(fd, &record);
    // A stopped record belongs to an earlier run, or the file had none. Clearing it sets both
    // counters to zero, so no old request looks pending.
    if (record.status.dwCurrentState == SERVICE_STOPPED) {
        memset(&record, 0, sizeof record);
        record.status.dwCurrentState = SERVICE_START_PENDING;
    }
    record.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    record.pid = (uint32_t)getpid();
    record.connected = 1;
    WriteRecord(fd, record);
    return fd;
}

} // namespace

// In order: the value set by SimServiceSetTimeout, the environment variable if it parses to a
// positive number, then 30 seconds. Text such as "abc" parses to 0 and gives the default.
DWORD SimServiceTimeout(void) {
    DWORD configured = configuredTimeout.load();
    if (configured) return configured;
    const char* text = getenv("FIXWRIGHT_SERVICE_TIMEOUT_MS");
    if (text && *text) {
        long value = strtol(text, nullptr, 10);
        if (value > 0) return (DWORD)value;
    }
    return 30000;
}

// Zero removes the setting, so the environment or the default applies again.
void SimServiceSetTimeout(DWORD milliseconds) {
    configuredTimeout = milliseconds;
}

// Returns 0 unless a process holds the running byte: the record keeps the id of a process that has
// ended, and the system may have given that number to another one.
DWORD SimServiceProcessId(const char* name) {
    int fd = name ? OpenStateFile(name, 0) : -1;
    if (fd < 0) return 0;
    ServiceRecord record;
    CurrentStatus(fd, &record);
    DWORD pid = SimByteHeldElsewhere(fd, kRunningByte) ? record.pid : 0;
    close(fd);
    return pid;
}

SC_HANDLE SimOpenSCManagerA(LPCSTR machine, LPCSTR database, DWORD access) {
    if (machine && *machine) {
        SetLastError(ERROR_INVALID_PARAMETER); // only the local machine is simulated
        return nullptr;
    }
    if (database && strcasecmp(database, "ServicesActive") != 0) {
        SetLastError(kErrorDatabaseDoesNotExist);
        return nullptr;
    }
    return NewHandle(1, access, "");
}

// The handle stores the name, not an open key, so the service can be deleted while the handle is
// open; later calls look it up again.
SC_HANDLE SimOpenServiceA(SC_HANDLE manager, LPCSTR name, DWORD access) {
    if (!ServiceOf(manager, 1)) return nullptr;
    if (!name || !*name || strlen(name) > kMaxServiceName) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    if (!RegistryHasService(name)) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    return NewHandle(0, access, name);
}

SC_HANDLE SimCreateServiceA(SC_HANDLE manager, LPCSTR name, LPCSTR displayName, DWORD access,
                            DWORD serviceType, DWORD startType, DWORD errorControl,
                            LPCSTR binaryPath, LPCSTR, LPDWORD, LPCSTR, LPCSTR, LPCSTR) {
    SimService* owner = ServiceOf(manager, 1);
    if (!owner) return nullptr;
    if (!(owner->access & (SC_MANAGER_CREATE_SERVICE | GENERIC_ALL | GENERIC_WRITE))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // A slash or backslash is refused because the name becomes the last part of a registry path,
    // where a backslash would make a nested key.
    if (!name || !*name || strlen(name) > kMaxServiceName || strpbrk(name, "\\/")) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    if (!binaryPath || !*binaryPath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (RegistryHasService(name)) {
        SetLastError(ERROR_SERVICE_EXISTS);
        return nullptr;
    }
    char path[512];
    HKEY key;
    if (!ServiceKeyPath(name, path, sizeof path)) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    LSTATUS status =
        SimRegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                           KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) {
        SetLastError((DWORD)status);
        return nullptr;
    }
    // Each step runs only if those before it succeeded, so `status` keeps the first error for the
    // cleanup below.
    if (status == ERROR_SUCCESS) status = SetString(key, "ImagePath", REG_EXPAND_SZ, binaryPath);
    if (status == ERROR_SUCCESS) status = SetDword(key, "Type", serviceType);
    if (status == ERROR_SUCCESS) status = SetDword(key, "Start", startType);
    if (status == ERROR_SUCCESS) status = SetDword(key, "ErrorControl", errorControl);
    if (status == ERROR_SUCCESS)
        status = SetString(key, "DisplayName", REG_SZ, displayName ? displayName : name);
    SimRegCloseKey(key);
    if (status != ERROR_SUCCESS) {
        SimRegDeleteKeyA(HKEY_LOCAL_MACHINE, path);
        SetLastError((DWORD)status);
        return nullptr;
    }
    ForgetRuns(name);
    return NewHandle(0, access, name);
}

// Removes the registration and nothing else: a running process goes on, and open handles can still
// query and stop it. The state file stays too, which is why creating a service of the same name
// calls ForgetRuns. A second delete finds no key and reports the service as marked for deletion.
BOOL SimDeleteService(SC_HANDLE handle) {
    SimService* service = ServiceOf(handle, 0);
    if (!service || !Allowed(service, DELETE)) return FALSE;
    char path[512];
    if (!ServiceKeyPath(service->name, path, sizeof path) || !RegistryHasService(service->name)) {
        SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
        return FALSE;
    }
    LSTATUS status = SimRegDeleteKeyA(HKEY_LOCAL_MACHINE, path);
    if (status != ERROR_SUCCESS) {
        SetLastError((DWORD)status);
        return FALSE;
    }
    return TRUE;
}

BOOL SimQueryServiceStatus(SC_HANDLE handle, LPSERVICE_STATUS status) {
    SimService* service = ServiceOf(handle, 0);
    if (!service || !Allowed(service, SERVICE_QUERY_STATUS)) return FALSE;
    if (!status) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *status = StatusOf(service->name);
    return TRUE;
}

BOOL SimControlService(SC_HANDLE handle, DWORD control, LPSERVICE_STATUS status) {
    SimService* service = ServiceOf(handle, 0);
    if (!service) return FALSE;
    if (control != SERVICE_CONTROL_STOP && control != SERVICE_CONTROL_INTERROGATE) {
        SetLastError(ERROR_INVALID_SERVICE_CONTROL);
        return FALSE;
    }
    if (!Allowed(service, control == SERVICE_CONTROL_STOP ? SERVICE_STOP : kServiceInterrogate))
        return FALSE;
    int fd = OpenStateFile(service->name, 0);
    SERVICE_STATUS current = StatusOf(service->name);
    // Filled in before the checks, so the caller also gets the status when the control is refused.
    if (status) *status = current;
    if (fd < 0 || current.dwCurrentState == SERVICE_STOPPED) {
        if (fd >= 0) close(fd);
        SetLastError(ERROR_SERVICE_NOT_ACTIVE);
        return FALSE;
    }
    // A pending state takes no control at all; a running service that does
    // not take the stop refuses it as a control it does not know.
    DWORD refusal = 0;
    if (current.dwCurrentState == SERVICE_START_PENDING ||
        current.dwCurrentState == SERVICE_STOP_PENDING) {
        refusal = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    } else if (control == SERVICE_CONTROL_STOP &&
               !(current.dwControlsAccepted & SERVICE_ACCEPT_STOP)) {
        refusal = ERROR_INVALID_SERVICE_CONTROL;
    }
    if (refusal) {
        close(fd);
        SetLastError(refusal);
        return FALSE;
    }
    uint32_t count;
    {
        RecordLock guard(fd);
        ServiceRecord record;
        ReadRecord(fd, &record);
        // The new count is this call's ticket, taken under the lock so that two clients cannot get
        // the same one.
        count = ++record.requestCount;
        record.requestControl = control;
        WriteRecord(fd, record);
    }
    // The call returns once the handler has taken the control, as on Windows.
    DWORD start = GetTickCount();
    DWORD error = 0;
    for (;;) {
        ServiceRecord record;
        CurrentStatus(fd, &record);
        // The signed difference accepts a later acknowledgement and survives wrapping. With ticket
        // 5 and acknowledgement 6 it is 1 and the wait ends; with ticket 0 just after a wrap and
        // acknowledgement 0xFFFFFFFF it is -1 and the wait goes on.
        if ((int32_t)(record.acknowledgedCount - count) >= 0) break;
        if (!SimByteHeldElsewhere(fd, kRunningByte)) break; // it ended: nothing left to control
        if (GetTickCount() - start >= SimServiceTimeout()) {
            error = ERROR_SERVICE_REQUEST_TIMEOUT;
            break;
        }
        Sleep(kPollMilliseconds);
    }
    close(fd);
    if (status) *status = StatusOf(service->name);
    if (error) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

// Returns once the process has connected its dispatcher, not once the service reports running, so
// the status may still be start-pending. The arguments are not passed on. The starting byte is
// held until the running byte is taken, so other clients see no stopped state in between.
BOOL SimStartServiceA(SC_HANDLE handle, DWORD, LPCSTR*) {
    SimService* service = ServiceOf(handle, 0);
    if (!service || !Allowed(service, SERVICE_START)) return FALSE;
    int fd = OpenStateFile(service->name, 1);
    if (fd < 0) {
        SetLastError(SimErrorFromErrno(errno));
        return FALSE;
    }
    if (!SimByteLock(fd, kStartingByte, F_WRLCK, 0)) { // another client is starting it
        close(fd);
        SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
        return FALSE;
    }
    DWORD error = 0;
    // Asked through the descriptor that holds the starting byte, because a lock does not count as
    // held elsewhere for its own descriptor. StatusOf would open another one, see start-pending
    // and refuse the start.
    if (CurrentStatus(fd, nullptr).dwCurrentState != SERVICE_STOPPED) {
        error = ERROR_SERVICE_ALREADY_RUNNING;
    } else {
        error = LaunchService(service->name, fd);
    }
    // Records why the start failed; otherwise the start-pending record with no process behind it
    // would read as an aborted process. The record is left alone if the service was already
    // running or a process holds the running byte, since it then describes that process.
    if (error && error != ERROR_SERVICE_ALREADY_RUNNING &&
        !SimByteHeldElsewhere(fd, kRunningByte)) {
        RecordLock guard(fd);
        ServiceRecord record;
        ReadRecord(fd, &record);
        record.status.dwCurrentState = SERVICE_STOPPED;
        record.status.dwWin32ExitCode = error;
        record.connected = 0;
        WriteRecord(fd, record);
    }
    close(fd); // drops the starting lock
    if (error) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

// Serves manager and service handles alike. Erasing first makes a second close fail with an
// invalid handle instead of deleting twice. Closing a handle does not affect the service.
BOOL SimCloseServiceHandle(SC_HANDLE handle) {
    std::lock_guard<std::mutex> guard(handleLock);
    if (!handle || !LiveHandles().erase(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete handle;
    return TRUE;
}

// Blocks the calling thread for the life of the service. The name comes from the environment set
// by LaunchService, so a program started by hand fails here at once; only the first table entry is
// used and its name is not compared.
BOOL SimStartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* table) {
    const char* name = getenv(SIM_SERVICE_ENV);
    if (!name || !*name || strlen(name) > kMaxServiceName) {
        SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        return FALSE;
    }
    if (!table || !table[0].lpServiceProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DispatcherState& state = Dispatcher();
    {
        std::lock_guard<std::mutex> guard(state.lock);
        if (state.active) {
            SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
            return FALSE;
        }
        state.active = 1;
        state.reportedStopped = 0;
        state.handler = nullptr;
        snprintf(state.name, sizeof state.name, "%s", name);
    }
    // Must come before the service's thread starts: SimSetServiceStatus refuses to work without
    // the descriptor that Connect returns.
    int fd = Connect(name);
    if (fd < 0) {
        std::lock_guard<std::mutex> guard(state.lock);
        state.active = 0;
        SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> guard(state.lock);
        state.fd = fd;
    }
    // The service's main function runs on a thread of its own; this thread
    // delivers controls until the service reports that it has stopped.
    std::string serviceName = name;
    LPSERVICE_MAIN_FUNCTIONA main = table[0].lpServiceProc;
    std::thread serviceThread([main, serviceName]() {
        std::vector<char> argument(serviceName.begin(), serviceName.end());
        argument.push_back('\0');
        LPSTR argv[2] = {argument.data(), nullptr};
        main(1, argv);
    });
    DispatchControls(fd);
    // A stop report alone does not end the call: the main function must return as well, and the
    // running byte stays held until then.
    serviceThread.join();
    {
        // Marked inactive before the descriptor is closed, so a later status report is refused
        // rather than written to a closed or reused descriptor.
        std::lock_guard<std::mutex> guard(state.lock);
        state.active = 0;
        state.fd = -1;
        state.handler = nullptr;
    }
    close(fd); // the service has ended for the manager
    return TRUE;
}

// Works only while a dispatcher is active in this process. The service name is ignored, as there
// is one service per process, and a second registration replaces the first handler.
SERVICE_STATUS_HANDLE SimRegisterServiceCtrlHandlerA(LPCSTR, LPHANDLER_FUNCTION handler) {
    DispatcherState& state = Dispatcher();
    std::lock_guard<std::mutex> guard(state.lock);
    if (!state.active) {
        SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        return nullptr;
    }
    if (!handler) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    state.handler = handler;
    return &statusHandle;
}

BOOL SimSetServiceStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status) {
    DispatcherState& state = Dispatcher();
    int fd;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        if (handle != &statusHandle || !state.active || state.fd < 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        if (!status || status->dwCurrentState < SERVICE_STOPPED ||
            status->dwCurrentState > 7 /* SERVICE_PAUSED */) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        fd = state.fd;
        // Kept in this process so that DispatchControls can end its loop without reading the
        // shared record; it notices the stop at its next check.
        state.reportedStopped = status->dwCurrentState == SERVICE_STOPPED;
    }
    RecordLock guard(fd);
    ServiceRecord record;
    // Only the status is replaced; the process id and the control counters have to be carried
    // over, or a pending control would be lost.
    ReadRecord(fd, &record);
    record.status = *status;
    record.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    if (!WriteRecord(fd, record)) {
        SetLastError(ERROR_WRITE_FAULT);
        return FALSE;
    }
    return TRUE;
}
