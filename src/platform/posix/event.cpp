// Named events of the simulated machine: CreateEventA, OpenEventA, SetEvent,
// ResetEvent, and CloseHandle and WaitForSingleObject on event handles.
//
// An event is a file under <machine>/events/. Every open handle is an open
// file description holding a shared lock on byte 0 of that file, so the
// kernel forgets a holder the moment it closes the handle, exits or is
// killed; the event exists exactly while some description holds that lock.
// Byte 1 is the mutation lock that serialises creation, opening and every
// change of the state record (manual-reset flag, signalled flag, count of
// SetEvent calls) stored from byte 8. Waiters poll the record.
//
// Names are case-sensitive, as on Windows. "Local\X" is "X" (the session's
// namespace, where a name without prefix lives); "Global\X" is an event of
// its own. On the NT family a backslash beyond that prefix names an object
// directory that does not exist, so CreateEventA and OpenEventA fail with
// ERROR_PATH_NOT_FOUND, as Windows does; the older family has no object
// namespace and takes the name as it is.
#include "platform/posix/bytelock.h"
#include "platform/posix/handle.h"
#include "platform/posix/machine.h"
#include "platform/posix/syscalls.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

namespace {

const DWORD kPollMilliseconds = 5;
const off_t kHolderByte = 0;
const off_t kMutationByte = 1;
const off_t kRecordOffset = 8;

struct EventRecord {
    uint32_t manualReset;
    uint32_t signalled;
    uint64_t setCount;
};

struct EventHandle {
    SimHandle base;
    int fd;
    std::mutex local; // OFD locks do not exclude threads sharing one description
};

int LockMutation(int fd) {
    return SimByteLock(fd, kMutationByte, F_WRLCK, 1);
}
void UnlockMutation(int fd) {
    SimByteLock(fd, kMutationByte, F_UNLCK, 0);
}

// 1 when another open description holds the event.
int HeldElsewhere(int fd) {
    return SimByteHeldElsewhere(fd, kHolderByte);
}

int ReadRecord(int fd, EventRecord* record) {
    memset(record, 0, sizeof *record);
    return pread(fd, record, sizeof *record, kRecordOffset) == (ssize_t)sizeof *record;
}

int WriteRecord(int fd, const EventRecord& record) {
    return pwrite(fd, &record, sizeof record, kRecordOffset) == (ssize_t)sizeof record;
}

uint64_t Fnv1a(const char* text) {
    uint64_t hash = 1469598103934665603ull;
    for (const unsigned char* p = (const unsigned char*)text; *p; ++p) {
        hash ^= *p;
        hash *= 1099511628211ull;
    }
    return hash;
}

// A safe file name for an event name: letters, digits, '.', '-' and '_'
// stay, every other byte becomes %XX. Names whose escaped form would be too
// long for a file name keep an escaped head and a hash of the whole name.
void EscapeName(const char* name, char* out, size_t size) {
    static const char kHex[] = "0123456789ABCDEF";
    const size_t kHeadLimit = 150;
    size_t used = 0;
    bool cut = false;
    for (const unsigned char* p = (const unsigned char*)name; *p; ++p) {
        bool plain = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') ||
                     (*p >= '0' && *p <= '9') || *p == '-' || *p == '_' || *p == '.';
        size_t need = plain ? 1 : 3;
        if (used + need > kHeadLimit) {
            cut = true;
            break;
        }
        if (plain) {
            out[used++] = (char)*p;
        } else {
            out[used++] = '%';
            out[used++] = kHex[*p >> 4];
            out[used++] = kHex[*p & 15];
        }
    }
    out[used] = '\0';
    if (cut) snprintf(out + used, size - used, "~%016llx", (unsigned long long)Fnv1a(name));
}

int EventFilePath(const char* name, char* out, size_t size) {
    char directory[PATH_MAX];
    if (!SimMachinePath("events", directory, sizeof directory)) return 0;
    if (mkdir(directory, 0777) != 0 && errno != EEXIST) return 0;
    char escaped[200];
    EscapeName(name, escaped, sizeof escaped);
    int n = snprintf(out, size, "%s/e-%s", directory, escaped);
    return n >= 0 && (size_t)n < size;
}

BOOL CloseEvent(SimHandle* self) {
    EventHandle* event = (EventHandle*)self;
    SimHandleRemove(self);
    close(event->fd); // drops the holder lock: the last close ends the event
    delete event;
    return TRUE;
}

// One poll: takes the signal when there is one (auto-reset events are
// reset by the waiter that takes it, as Windows releases one waiter).
int TakeSignal(EventHandle* event) {
    std::lock_guard<std::mutex> guard(event->local);
    if (!LockMutation(event->fd)) return 0;
    EventRecord record;
    int taken = ReadRecord(event->fd, &record) && record.signalled;
    if (taken && !record.manualReset) {
        record.signalled = 0;
        WriteRecord(event->fd, record);
    }
    UnlockMutation(event->fd);
    return taken;
}

DWORD WaitEvent(SimHandle* self, DWORD milliseconds) {
    EventHandle* event = (EventHandle*)self;
    DWORD start = GetTickCount();
    for (;;) {
        if (TakeSignal(event)) return WAIT_OBJECT_0;
        DWORD waited = GetTickCount() - start;
        if (milliseconds != INFINITE && waited >= milliseconds) return WAIT_TIMEOUT;
        DWORD pause = kPollMilliseconds;
        if (milliseconds != INFINITE && milliseconds - waited < pause)
            pause = milliseconds - waited;
        Sleep(pause);
    }
}

HANDLE AddEventHandle(int fd) {
    EventHandle* event = new EventHandle;
    event->base.kind = SimHandleEvent;
    event->base.close = CloseEvent;
    event->base.wait = WaitEvent;
    event->fd = fd;
    return SimHandleAdd(&event->base);
}

// The length of a "Global\" or "Local\" prefix of the name, else 0.
size_t NamespacePrefix(const char* name) {
    for (const char* prefix : {"Global\\", "Local\\"})
        if (strncasecmp(name, prefix, strlen(prefix)) == 0) return strlen(prefix);
    return 0;
}

// The name as the event's identity: null with the error set when Windows
// would refuse it.
const char* CheckName(LPCSTR name) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (strlen(name) > MAX_PATH) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    if (SimOlderFamily()) return name;
    size_t prefix = NamespacePrefix(name);
    if (strchr(name + prefix, '\\')) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return nullptr;
    }
    return strncasecmp(name, "Local\\", 6) == 0 ? name + prefix : name;
}

// Opens the event's file and takes its mutation lock; -1 with the error set.
int OpenLocked(LPCSTR name, int create) {
    char path[PATH_MAX];
    if (!EventFilePath(name, path, sizeof path)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return -1;
    }
    int fd = open(path, O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
    if (fd < 0) {
        SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : SimErrorFromErrno(errno));
        return -1;
    }
    if (!LockMutation(fd)) {
        SetLastError(SimErrorFromErrno(errno));
        close(fd);
        return -1;
    }
    return fd;
}

// Becomes a holder and gives up the mutation lock; null on failure.
HANDLE Hold(int fd) {
    if (!SimByteLock(fd, kHolderByte, F_RDLCK, 0)) {
        SetLastError(SimErrorFromErrno(errno));
        close(fd);
        return nullptr;
    }
    UnlockMutation(fd);
    return AddEventHandle(fd);
}

EventHandle* EventOf(HANDLE handle) {
    return (EventHandle*)SimHandleOf(handle, SimHandleEvent);
}

BOOL SetSignalled(HANDLE handle, uint32_t signalled) {
    EventHandle* event = EventOf(handle);
    if (!event) return FALSE;
    std::lock_guard<std::mutex> guard(event->local);
    if (!LockMutation(event->fd)) {
        SetLastError(SimErrorFromErrno(errno));
        return FALSE;
    }
    EventRecord record;
    ReadRecord(event->fd, &record);
    record.signalled = signalled;
    if (signalled) ++record.setCount;
    int written = WriteRecord(event->fd, record);
    UnlockMutation(event->fd);
    if (!written) SetLastError(ERROR_WRITE_FAULT);
    return written ? TRUE : FALSE;
}

} // namespace

HANDLE SimCreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR given) {
    const char* name = CheckName(given);
    if (!name) return nullptr;
    int fd = OpenLocked(name, 1);
    if (fd < 0) return nullptr;
    int existed = HeldElsewhere(fd);
    if (!existed) {
        // A file left by holders that are gone describes no live event.
        EventRecord record = {manualReset ? 1u : 0u, initialState ? 1u : 0u, 0};
        if (ftruncate(fd, 0) != 0 || !WriteRecord(fd, record)) {
            SetLastError(ERROR_WRITE_FAULT);
            close(fd);
            return nullptr;
        }
    }
    HANDLE handle = Hold(fd);
    if (!handle) return nullptr;
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

HANDLE SimOpenEventA(DWORD, BOOL, LPCSTR given) {
    const char* name = CheckName(given);
    if (!name) return nullptr;
    int fd = OpenLocked(name, 0);
    if (fd < 0) return nullptr;
    if (!HeldElsewhere(fd)) {
        close(fd);
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    return Hold(fd);
}

BOOL SimSetEvent(HANDLE event) {
    return SetSignalled(event, 1);
}
BOOL SimResetEvent(HANDLE event) {
    return SetSignalled(event, 0);
}
