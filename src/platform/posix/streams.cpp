// The runtime's stream output calls: fwrite, fputs, fprintf, fflush and
// fclose are defined here in place of the C library's (the executable's own
// definition comes first for every caller, and the program is built with
// -fno-builtin for them, so the compiler does not turn one into another).
// A stream RuntimeFopen opened is counted and may be failed by the fault
// switch under that call's name, its path as the subject; any other stream
// goes straight to the C library's function.
#include "platform/posix/streams.h"

#include "platform/posix/fault.h"
#include "platform/posix/syscalls.h"

#include <atomic>
#include <dlfcn.h>
#include <errno.h>
#include <mutex>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

namespace {

// The Microsoft runtime's default limit of open streams.
constexpr int kMaxStreams = 512;

struct StreamSlot {
    std::atomic<FILE*> stream;
    char* path;
    int fd;
};

struct StreamTable {
    std::mutex lock;
    std::atomic<int> used{0}; // slots ever taken: lookups scan only these
    StreamSlot slots[kMaxStreams];
};

StreamTable& Table() {
    static StreamTable* table = new StreamTable; // never destroyed: streams outlive exit
    return *table;
}

StreamSlot* Find(FILE* stream) {
    if (!stream) return nullptr;
    StreamTable& table = Table();
    int used = table.used.load(std::memory_order_acquire);
    for (int i = 0; i < used; ++i)
        if (table.slots[i].stream.load(std::memory_order_acquire) == stream) return &table.slots[i];
    return nullptr;
}

void Forget(FILE* stream) {
    StreamTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    StreamSlot* slot = Find(stream);
    if (!slot) return;
    slot->stream.store(nullptr, std::memory_order_release);
    free(slot->path);
    slot->path = nullptr;
}

// The C library's own function of that name.
template <typename Function> Function Real(const char* name) {
    return (Function)dlsym(RTLD_NEXT, name);
}

using WriteFunction = size_t (*)(const void*, size_t, size_t, FILE*);
using PutsFunction = int (*)(const char*, FILE*);
using PrintFunction = int (*)(FILE*, const char*, va_list);
using StreamFunction = int (*)(FILE*);

WriteFunction RealWrite() {
    static WriteFunction function = Real<WriteFunction>("fwrite");
    return function;
}
PutsFunction RealPuts() {
    static PutsFunction function = Real<PutsFunction>("fputs");
    return function;
}
PrintFunction RealPrint() {
    static PrintFunction function = Real<PrintFunction>("vfprintf");
    return function;
}
StreamFunction RealFlush() {
    static StreamFunction function = Real<StreamFunction>("fflush");
    return function;
}
StreamFunction RealClose() {
    static StreamFunction function = Real<StreamFunction>("fclose");
    return function;
}

// The error the fault switch gives this call on this stream, or 0. A failed
// call marks the stream's error indicator, as a failed write would.
int Fault(int call, FILE* stream) {
    const char* subject = SimStreamSubject(stream);
    if (!subject) return 0;
    DWORD error = SimFaultCheck(call, subject);
    if (!error) return 0;
    errno = (int)error;
    if (call != SimCall_fclose) stream->_flags |= _IO_ERR_SEEN;
    return (int)error;
}

} // namespace

int SimStreamAdd(FILE* stream, const char* path, int fd) {
    StreamTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    int used = table.used.load();
    int index = 0;
    while (index < used && table.slots[index].stream.load() != nullptr)
        ++index;
    if (index == kMaxStreams) {
        errno = EMFILE;
        return 0;
    }
    char* copy = strdup(path);
    if (!copy) {
        errno = ENOMEM;
        return 0;
    }
    StreamSlot& slot = table.slots[index];
    slot.path = copy;
    slot.fd = fd;
    slot.stream.store(stream, std::memory_order_release);
    if (index == used) table.used.store(used + 1, std::memory_order_release);
    return 1;
}

const char* SimStreamSubject(FILE* stream) {
    StreamSlot* slot = Find(stream);
    return slot ? slot->path : nullptr;
}

int SimStreamFd(FILE* stream) {
    StreamSlot* slot = Find(stream);
    return slot ? slot->fd : -1;
}

size_t fwrite(const void* data, size_t size, size_t count, FILE* stream) {
    if (Fault(SimCall_fwrite, stream)) return 0;
    return RealWrite()(data, size, count, stream);
}

int fputs(const char* text, FILE* stream) {
    if (Fault(SimCall_fputs, stream)) return EOF;
    return RealPuts()(text, stream);
}

int fprintf(FILE* stream, const char* format, ...) {
    if (Fault(SimCall_fprintf, stream)) return -1;
    va_list args;
    va_start(args, format);
    int result = RealPrint()(stream, format, args);
    va_end(args);
    return result;
}

int fflush(FILE* stream) {
    if (Fault(SimCall_fflush, stream)) return EOF;
    return RealFlush()(stream);
}

// A failing close still frees the stream (as a failing close(2) still
// frees its descriptor), so a fault never leaks the file's share locks.
int fclose(FILE* stream) {
    int error = Fault(SimCall_fclose, stream);
    Forget(stream);
    int result = RealClose()(stream);
    if (!error) return result;
    errno = error;
    return EOF;
}
