// The runtime's path functions over the simulated machine, with Windows text
// mode: a stream opened without "b" writes "\n" as CR LF, reads CR LF back
// as "\n" and ends at a Ctrl-Z, as the Microsoft runtime does.
#include "platform/posix/attributes.h"
#include "platform/posix/durable.h"
#include "platform/posix/fault.h"
#include "platform/posix/machine.h"
#include "platform/posix/security.h"
#include "platform/posix/share.h"
#include "platform/posix/streams.h"
#include "platform/posix/syscalls.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

namespace {

struct OpenMode {
    int flags;
    bool text;
    bool reads;
    bool writes;
};

bool ParseMode(const char* mode, OpenMode* out) {
    if (!mode) return false;
    bool plus = strchr(mode, '+') != nullptr;
    out->text = strchr(mode, 'b') == nullptr;
    switch (mode[0]) {
    case 'r':
        out->flags = plus ? O_RDWR : O_RDONLY;
        break;
    case 'w':
        out->flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        break;
    case 'a':
        out->flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        break;
    default:
        return false;
    }
    out->reads = mode[0] == 'r' || plus;
    out->writes = mode[0] != 'r' || plus;
    return true;
}

// A text-mode stream: the cookie of fopencookie over a raw descriptor, with
// its own read-ahead so that a CR at the end of one read can be paired with
// the LF at the start of the next.
struct TextStream {
    TextStream* previous; // the list of open text streams (see OpenStreams)
    TextStream* next;
    int fd;
    size_t start;
    size_t end;
    bool ended; // a Ctrl-Z was read: the file ends there until a seek
    char raw[8192];
};

// The Microsoft runtime's text mode takes a Ctrl-Z for the end of the file
// (what follows it is never read), a custom of MS-DOS text files.
const char kCtrlZ = 0x1a;

// Refills the read-ahead, keeping the unread bytes in front. Returns the
// number of bytes added, 0 at the end of the file, -1 on error.
ssize_t Refill(TextStream* stream) {
    size_t kept = stream->end - stream->start;
    memmove(stream->raw, stream->raw + stream->start, kept);
    stream->start = 0;
    stream->end = kept;
    ssize_t n;
    do {
        n = read(stream->fd, stream->raw + kept, sizeof stream->raw - kept);
    } while (n < 0 && errno == EINTR);
    if (n > 0) stream->end += (size_t)n;
    return n;
}

// CR LF becomes LF in place over `size` bytes of which the last is no CR;
// the new length. Eight bytes at a time while they hold no CR: a text is
// mostly such runs, and a search and a copy for every line cost more. A
// word that holds one goes across up to its first CR in one step.
size_t CollapseCrLf(char* data, size_t size) {
    const uint64_t kOnes = 0x0101010101010101ull, kCrs = 0x0d0d0d0d0d0d0d0dull;
    const char* in = data;
    const char* end = data + size;
    char* out = data;
    while (in < end) {
        if (end - in >= 8) {
            uint64_t word;
            memcpy(&word, in, 8);
            uint64_t x = word ^ kCrs;
            uint64_t crs = (x - kOnes) & ~x & (kOnes << 7);
            if (crs == 0) {
                memcpy(out, &word, 8);
                in += 8;
                out += 8;
                continue;
            }
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            // The lowest mark is the first CR exactly (a borrow only marks
            // bytes after it).
            for (int before = __builtin_ctzll(crs) / 8; before > 0; --before)
                *out++ = *in++;
#endif
        }
        char c = *in++;
        if (c == '\r' && *in == '\n') continue; // the LF follows
        *out++ = c;
    }
    return (size_t)(out - data);
}

// A request at least as large as the read-ahead, with nothing read ahead,
// is read straight into the caller's buffer and translated there. A CR that
// ends the read waits in the read-ahead for what follows it.
ssize_t TextReadDirect(TextStream* stream, char* buffer, size_t size) {
    ssize_t n;
    do {
        n = read(stream->fd, buffer, size);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return n;
    size_t got = (size_t)n;
    if (const char* z = (const char*)memchr(buffer, kCtrlZ, got)) {
        stream->ended = true;
        got = (size_t)(z - buffer);
        // A CR before the Ctrl-Z pairs with nothing: it stays a CR.
        if (got == 0 || buffer[got - 1] != '\r') return (ssize_t)CollapseCrLf(buffer, got);
        size_t kept = CollapseCrLf(buffer, got - 1);
        buffer[kept] = '\r';
        return (ssize_t)kept + 1;
    }
    if (buffer[got - 1] == '\r') {
        stream->raw[0] = '\r';
        stream->start = 0;
        stream->end = 1;
        --got;
    }
    return (ssize_t)CollapseCrLf(buffer, got);
}

ssize_t TextRead(void* cookie, char* buffer, size_t size) {
    TextStream* stream = (TextStream*)cookie;
    if (stream->ended) return 0;
    if (stream->start == stream->end && size >= sizeof stream->raw) {
        ssize_t direct = TextReadDirect(stream, buffer, size);
        // A read of a lone CR gives nothing yet: the loop below settles it.
        if (direct != 0 || stream->start == stream->end) return direct;
    }
    size_t produced = 0;
    while (produced < size) {
        if (stream->start == stream->end) {
            if (produced > 0) break;
            ssize_t n = Refill(stream);
            if (n < 0) return -1;
            if (n == 0) break;
        }
        // The characters before the next CR go across in one piece.
        const char* from = stream->raw + stream->start;
        size_t span = stream->end - stream->start;
        if (span > size - produced) span = size - produced;
        if (const char* z = (const char*)memchr(from, kCtrlZ, span)) {
            if (z == from) {
                stream->ended = true;
                break;
            }
            span = (size_t)(z - from);
        }
        const char* cr = (const char*)memchr(from, '\r', span);
        size_t plain = cr ? (size_t)(cr - from) : span;
        memcpy(buffer + produced, from, plain);
        produced += plain;
        stream->start += plain;
        if (!cr) continue;
        if (stream->start + 1 == stream->end) {
            ssize_t n = Refill(stream);
            if (n < 0) return produced ? (ssize_t)produced : -1;
        }
        if (stream->start + 1 < stream->end && stream->raw[stream->start + 1] == '\n') {
            ++stream->start; // CR LF reads as LF
            continue;
        }
        buffer[produced++] = '\r';
        ++stream->start;
    }
    return (ssize_t)produced;
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= (size_t)n;
    }
    return true;
}

ssize_t TextWrite(void* cookie, const char* buffer, size_t size) {
    TextStream* stream = (TextStream*)cookie;
    char out[16384];
    size_t used = 0;
    for (size_t i = 0; i < size; ++i) {
        if (used + 2 > sizeof out) {
            if (!WriteAll(stream->fd, out, used)) return 0;
            used = 0;
        }
        if (buffer[i] == '\n') out[used++] = '\r';
        out[used++] = buffer[i];
    }
    if (used && !WriteAll(stream->fd, out, used)) return 0;
    return (ssize_t)size;
}

int TextSeek(void* cookie, off64_t* offset, int whence) {
    TextStream* stream = (TextStream*)cookie;
    // SEEK_CUR counts from what the caller has consumed, not from the read-ahead.
    off_t base = whence == SEEK_CUR ? -(off_t)(stream->end - stream->start) : 0;
    off_t result = lseek(stream->fd, (off_t)*offset + base, whence);
    if (result < 0) return -1;
    stream->start = stream->end = 0;
    stream->ended = false;
    *offset = result;
    return 0;
}

// Every open text stream, so that a process ending with streams still open
// (the console handler exits while the main thread holds the install log)
// still reaches them, as the runtime's exit does; leak checkers then see
// them as reachable, not lost.
struct OpenStreams {
    std::mutex lock;
    TextStream* head = nullptr;
};

OpenStreams& Streams() {
    static OpenStreams* streams = new OpenStreams; // lives until the process ends
    return *streams;
}

void StreamListAdd(TextStream* stream) {
    OpenStreams& streams = Streams();
    std::lock_guard<std::mutex> guard(streams.lock);
    stream->previous = nullptr;
    stream->next = streams.head;
    if (streams.head) streams.head->previous = stream;
    streams.head = stream;
}

void StreamListRemove(TextStream* stream) {
    OpenStreams& streams = Streams();
    std::lock_guard<std::mutex> guard(streams.lock);
    if (stream->previous)
        stream->previous->next = stream->next;
    else
        streams.head = stream->next;
    if (stream->next) stream->next->previous = stream->previous;
}

int TextClose(void* cookie) {
    TextStream* stream = (TextStream*)cookie;
    StreamListRemove(stream);
    int result = close(stream->fd);
    free(stream);
    return result;
}

// A text-mode stream over `fd`; null with errno set (fd stays open).
FILE* OpenText(int fd, const char* mode) {
    TextStream* stream = (TextStream*)malloc(sizeof(TextStream));
    if (!stream) {
        errno = ENOMEM;
        return nullptr;
    }
    stream->fd = fd;
    stream->start = stream->end = 0;
    stream->ended = false;
    cookie_io_functions_t io = {TextRead, TextWrite, TextSeek, TextClose};
    // fopencookie wants a mode without "b" or "t"; strip the Windows letters.
    char cookieMode[4] = {mode[0], 0, 0, 0};
    if (strchr(mode, '+')) cookieMode[1] = '+';
    FILE* file = fopencookie(stream, cookieMode, io);
    if (!file) {
        free(stream);
        return nullptr;
    }
    StreamListAdd(stream);
    // The stream's own buffer would hold translated characters, and ftell
    // would then mix them with disk offsets; TextStream buffers instead.
    setvbuf(file, nullptr, _IONBF, 0);
    return file;
}

// Empties a regular file; a device (the host's /dev/full) has nothing to cut.
bool Truncate(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    return !S_ISREG(st.st_mode) || ftruncate(fd, 0) == 0;
}

// Opens as the Microsoft runtime's fopen does, sharing reading and writing
// but not deletion: while the stream is open the file cannot be deleted or
// renamed. The description is always readable (the share locks need that)
// and is truncated only once the share check has passed.
int OpenShared(const char* host, const OpenMode& mode, bool missing) {
    int flags = (mode.flags & ~(O_ACCMODE | O_TRUNC)) | (mode.writes ? O_RDWR : O_RDONLY);
    bool created = false;
    int fd = SimOpenCreating(host, flags | O_CLOEXEC | O_NOCTTY, SimNewFileMode(host, 0), missing,
                             &created);
    if (fd < 0) return -1;
    DWORD access = (mode.reads ? GENERIC_READ : 0) | (mode.writes ? GENERIC_WRITE : 0);
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    int error = 0;
    // A file this open made has no holder yet, and nothing to cut.
    if (!created && SimShareOpenConflict(fd, access, share)) {
        error = EACCES;
    } else if (!SimShareHold(fd, access, share) ||
               (!created && (mode.flags & O_TRUNC) && !Truncate(fd))) {
        error = errno;
    }
    if (!error) return fd;
    close(fd);
    errno = error;
    return -1;
}

int HostPathOrErrno(const char* path, char* host, size_t size, SimPathStatus* status) {
    if (!path) {
        errno = EINVAL;
        return 0;
    }
    if (!*path) {
        errno = ENOENT;
        return 0;
    }
    if (!SimHostPathStatus(path, host, size, status)) {
        errno = ENAMETOOLONG;
        return 0;
    }
    return 1;
}

} // namespace

FILE* SimRuntimeFopen(const char* path, const char* mode) {
    char host[PATH_MAX];
    OpenMode parsed;
    if (!ParseMode(mode, &parsed)) {
        errno = EINVAL;
        return nullptr;
    }
    SimPathStatus status;
    if (!HostPathOrErrno(path, host, sizeof host, &status)) return nullptr;
    struct stat st;
    bool exists = SimStat(host, status, &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        errno = EACCES; // the Microsoft runtime refuses to open a directory
        return nullptr;
    }
    if (!exists && (parsed.flags & O_CREAT) && SimNameError(host)) {
        errno = EINVAL;
        return nullptr;
    }
    // Read-only files stay read-only even for root. "w" is the runtime's
    // CREATE_ALWAYS with normal attributes, which a hidden or system file
    // refuses.
    if (exists && ((parsed.writes && !(st.st_mode & 0222)) ||
                   (mode[0] == 'w' && SimReplaceRefused(host, st, FILE_ATTRIBUTE_NORMAL)))) {
        errno = EACCES;
        return nullptr;
    }
    int fd = OpenShared(host, parsed, !exists);
    if (fd < 0) return nullptr;
    if (parsed.writes) SimDurableOpened(fd);
    FILE* file = parsed.text ? OpenText(fd, mode) : fdopen(fd, mode);
    if (!file) {
        int error = errno;
        close(fd);
        errno = error;
        return nullptr;
    }
    if (!SimStreamAdd(file, path, fd)) {
        int error = errno;
        fclose(file);
        errno = error;
        return nullptr;
    }
    if (mode[0] == 'a') fseek(file, 0, SEEK_END);
    return file;
}

int RuntimeCommit(FILE* stream) {
    if (fflush(stream) != 0) return -1;
    return RuntimeCommitStream(stream);
}

void RuntimeExitNow(int code) {
    fflush(nullptr);
    // A normal end as far as the machine goes: its census is written.
    SimFaultCensusWrite();
    _exit(code);
}

int SimRuntimeCommitStream(FILE* stream) {
    int fd = SimStreamFd(stream);
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    SimDurableFlushed(fd);
    return 0;
}
int SimRuntimeStat(const char* path, RuntimeStatInfo* info) {
    char host[PATH_MAX];
    if (!info) {
        errno = EINVAL;
        return -1;
    }
    SimPathStatus status;
    if (!HostPathOrErrno(path, host, sizeof host, &status)) return -1;
    struct stat st;
    if (SimStat(host, status, &st) != 0) return -1;
    info->isDirectory = S_ISDIR(st.st_mode) ? 1 : 0;
    info->isRegular = S_ISREG(st.st_mode) ? 1 : 0;
    info->size = info->isDirectory ? 0 : (long long)st.st_size;
    return 0;
}

int SimRuntimeMkdir(const char* path) {
    char host[PATH_MAX];
    SimPathStatus status;
    if (!HostPathOrErrno(path, host, sizeof host, &status)) return -1;
    struct stat st;
    if (SimLstat(host, status, &st) != 0 && SimNameError(host)) {
        errno = EINVAL;
        return -1;
    }
    if (mkdir(host, 0777) != 0) return -1;
    SimInheritAccess(host);
    return 0;
}

int SimRuntimeChdir(const char* path) {
    char host[PATH_MAX];
    SimPathStatus status;
    if (!HostPathOrErrno(path, host, sizeof host, &status)) return -1;
    return chdir(host);
}

int SimRuntimeRename(const char* from, const char* to) {
    char hostFrom[PATH_MAX];
    char hostTo[PATH_MAX];
    SimPathStatus fromStatus, toStatus;
    if (!HostPathOrErrno(from, hostFrom, sizeof hostFrom, &fromStatus) ||
        !HostPathOrErrno(to, hostTo, sizeof hostTo, &toStatus))
        return -1;
    struct stat source, target;
    if (SimLstat(hostFrom, fromStatus, &source) != 0) return -1;
    if (S_ISCHR(source.st_mode) || S_ISBLK(source.st_mode)) {
        errno = EACCES; // a device is no file to move
        return -1;
    }
    if (SimLstat(hostTo, toStatus, &target) == 0) {
        // The same file in another case is renamed to that case; any other
        // existing target stays, as the Microsoft runtime never replaces one.
        if (!SimSameFile(source, target)) {
            errno = EACCES;
            return -1;
        }
        if (!SimHostPathForNew(to, hostTo, sizeof hostTo)) {
            errno = ENAMETOOLONG;
            return -1;
        }
    } else if (SimNameError(hostTo)) {
        errno = EINVAL;
        return -1;
    }
    if (SimShareConflict(hostFrom, SimShareRename)) {
        errno = EACCES;
        return -1;
    }
    if (rename(hostFrom, hostTo) != 0) return -1;
    SimDurableRenamed(hostFrom, hostTo);
    return 0;
}

int SimRuntimeRemove(const char* path) {
    if (DeleteFileA(path)) return 0;
    errno = SimErrnoFromError(GetLastError());
    return -1;
}

char* SimRuntimeGetcwd(char* buffer, int size) {
    if (!buffer || size <= 0) {
        errno = EINVAL;
        return nullptr;
    }
    return getcwd(buffer, (size_t)size);
}
