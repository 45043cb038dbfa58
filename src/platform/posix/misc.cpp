// Errors, timing, version, heap and handles of the simulated machine.
#include "platform/posix/handle.h"
#include "platform/posix/machine.h"
#include "platform/posix/syscalls.h"

#include <mutex>
#include <set>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace {

// One value per thread, so a call failing on one thread does not change the error another reads.
thread_local DWORD lastError = 0;

// The addresses of the objects added and not yet removed; `lock` is held for every access to
// `live`.
struct HandleSet {
    std::mutex lock;
    std::set<SimHandle*> live;
};

HandleSet& Handles() {
    static HandleSet* set = new HandleSet; // never destroyed: handler threads may outlive exit
    return *set;
}

// Only its address is used: the one heap handle the heap calls accept.
char processHeapToken;
const char kSystemDirectory[] = "C:\\Windows\\System32";

} // namespace

DWORD GetLastError(void) {
    return lastError;
}
void SetLastError(DWORD error) {
    lastError = error;
}

// FIXWRIGHT_SLEEP_SCALE=N makes every Sleep last 1/N of its time, so tests
// can run the program's fixed waits (a 60-second stop timeout) quickly while
// keeping every poll the program makes.
static DWORD SleepScale() {
    static DWORD scale = [] {
        const char* text = getenv("FIXWRIGHT_SLEEP_SCALE");
        long value = text ? strtol(text, nullptr, 10) : 1;
        // Text that is no number parses as 0 and, like anything outside 1 to 1000, becomes 1, so
        // Sleep never divides by zero.
        return (DWORD)(value >= 1 && value <= 1000 ? value : 1);
    }();
    return scale;
}

void Sleep(DWORD milliseconds) {
    // At scale 100 a wait of 60000 becomes 600; one shorter than the scale becomes 0.
    milliseconds /= SleepScale();
    struct timespec ts;
    ts.tv_sec = milliseconds / 1000;
    ts.tv_nsec = (long)(milliseconds % 1000) * 1000000L;
    // A signal ends nanosleep early with the remaining time in ts, so the loop sleeps just the
    // rest.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

DWORD GetTickCount(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The cast keeps the low 32 bits: the count wraps to 0 after about 49.7 days.
    return (DWORD)((unsigned long long)ts.tv_sec * 1000u +
                   (unsigned long long)ts.tv_nsec / 1000000u);
}

// Windows XP (5.1, build 2600), or Windows 98 (4.10) with the top bit set.
DWORD GetVersion(void) {
    // The low byte is the major version and the next the minor; the high word 0x0A28 is 2600.
    return SimOlderFamily() ? 0xC0000A04u : 0x0A280105u;
}

// Western European, as the machine's names are kept (see SimFoldCase).
UINT GetACP(void) {
    return 1252;
}

DWORD GetCurrentProcessId(void) {
    return (DWORD)getpid();
}

UINT SimGetSystemDirectoryA(LPSTR buffer, UINT size) {
    UINT length = (UINT)(sizeof kSystemDirectory - 1);
    // The path has 19 characters: a size of 19 returns 20, the room needed with the terminator,
    // while 20 copies it and returns 19.
    if (!buffer || size <= length) return length + 1;
    memcpy(buffer, kSystemDirectory, length + 1);
    return length;
}

DWORD GetModuleFileNameA(void* module, LPSTR buffer, DWORD size) {
    if (module || !buffer || size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    ssize_t n = readlink("/proc/self/exe", buffer, size);
    if (n < 0) {
        SetLastError(SimErrorFromErrno(errno));
        return 0;
    }
    // readlink adds no terminator and cuts silently, so a full buffer counts as too small: its
    // last byte is given up for the terminator.
    if ((DWORD)n >= size) {
        buffer[size - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    buffer[n] = '\0';
    return (DWORD)n;
}

LPSTR lstrcpynA(LPSTR destination, LPCSTR source, int count) {
    if (!destination || count <= 0) return destination;
    int i = 0;
    if (source) {
        for (; i < count - 1 && source[i]; ++i)
            destination[i] = source[i];
    }
    destination[i] = '\0';
    return destination;
}

HANDLE GetProcessHeap(void) {
    return &processHeapToken;
}

LPVOID SimHeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
    if (heap != &processHeapToken) return nullptr;
    // malloc(0) may return null, which would look like a failed allocation.
    if (bytes == 0) bytes = 1;
    return (flags & HEAP_ZERO_MEMORY) ? calloc(1, bytes) : malloc(bytes);
}

BOOL HeapFree(HANDLE heap, DWORD, LPVOID memory) {
    if (heap != &processHeapToken) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    free(memory);
    return TRUE;
}

HANDLE SimHandleAdd(SimHandle* object) {
    HandleSet& set = Handles();
    std::lock_guard<std::mutex> guard(set.lock);
    set.live.insert(object);
    return object;
}

void SimHandleRemove(SimHandle* object) {
    HandleSet& set = Handles();
    std::lock_guard<std::mutex> guard(set.lock);
    set.live.erase(object);
}

SimHandle* SimHandleOf(HANDLE handle, int kind) {
    HandleSet& set = Handles();
    std::lock_guard<std::mutex> guard(set.lock);
    // The value is looked up as an address and read only once found, so a stray handle is refused
    // without being dereferenced. Kind 0 accepts every kind, as the enumeration starts at 1.
    auto found = set.live.find((SimHandle*)handle);
    if (found == set.live.end() || (kind && (*found)->kind != kind)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return *found;
}

BOOL SimCloseHandle(HANDLE handle) {
    SimHandle* object = SimHandleOf(handle, 0);
    // Modules are released through FreeLibrary, so they are refused here along with find handles.
    if (!object || object->kind == SimHandleFind || object->kind == SimHandleModule) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Called with the set's lock released: close calls SimHandleRemove, which takes that same
    // non-recursive mutex.
    return object->close(object);
}

BOOL SimCloseHandleFailed(HANDLE handle, DWORD error) {
    SimCloseHandle(handle);
    // Set after the close, which may set an error of its own.
    SetLastError(error);
    return FALSE;
}

DWORD SimWaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    SimHandle* object = SimHandleOf(handle, 0);
    if (!object) return WAIT_FAILED;
    if (!object->wait) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return object->wait(object, milliseconds);
}
