// File handles: CreateFileA, ReadFile, WriteFile and image mappings.
//
// A file handle owns one open file description; its share-mode locks (see
// share.h) live exactly as long as that description, so CloseHandle, exit
// and kill all release them. An image mapping owns a description of its
// own that carries only the image marker: closing the file handle after
// mapping, as the loader does, leaves the file mapped but no longer shared
// by the handle.
#include "platform/posix/attributes.h"
#include "platform/posix/durable.h"
#include "platform/posix/handle.h"
#include "platform/posix/machine.h"
#include "platform/posix/share.h"
#include "platform/posix/syscalls.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>

namespace {

struct FileHandle {
    SimHandle base;
    int fd; // a volume's: its drive's root directory
    DWORD access;
    bool volume;
};

struct MappingHandle {
    SimHandle base;
    int fd; // a description of its own (image) or a duplicate (data)
};

struct View {
    int fd; // keeps the mapping's description, and so its image marker
    size_t length;
    bool mapped; // false: a token for an empty view
};

struct ViewTable {
    std::mutex lock;
    std::map<const void*, View> views;
};

ViewTable& Views() {
    static ViewTable* table = new ViewTable; // never destroyed: handler threads may outlive exit
    return *table;
}

HANDLE FailHandle(DWORD error, HANDLE failure = INVALID_HANDLE_VALUE) {
    SetLastError(error);
    return failure;
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

BOOL CloseFile(SimHandle* self) {
    FileHandle* file = (FileHandle*)self;
    SimHandleRemove(self);
    int result = close(file->fd);
    delete file;
    return result == 0 ? TRUE : Fail(SimErrorFromErrno(errno));
}

BOOL CloseMapping(SimHandle* self) {
    MappingHandle* mapping = (MappingHandle*)self;
    SimHandleRemove(self);
    close(mapping->fd);
    delete mapping;
    return TRUE;
}

bool Writes(DWORD access) {
    return access & (GENERIC_WRITE | GENERIC_ALL);
}
bool Reads(DWORD access) {
    return access & (GENERIC_READ | GENERIC_ALL);
}

// The open(2) flags of a disposition, or -1 when it is not one.
int DispositionFlags(DWORD disposition) {
    switch (disposition) {
    case CREATE_NEW:
        return O_CREAT | O_EXCL;
    case CREATE_ALWAYS:
        return O_CREAT;
    case OPEN_EXISTING:
        return 0;
    case OPEN_ALWAYS:
        return O_CREAT;
    case TRUNCATE_EXISTING:
        return 0;
    default:
        return -1;
    }
}

// `\\.\X:`, a drive's volume, opened as an administrator may (the
// simulated user is one): only a flush of everything on it is done with it.
bool IsVolumeName(const char* path) {
    return strlen(path) == 6 && strncmp(path, "\\\\.\\", 4) == 0 && path[5] == ':' &&
           ((path[4] >= 'A' && path[4] <= 'Z') || (path[4] >= 'a' && path[4] <= 'z'));
}

HANDLE OpenVolume(const char* path, DWORD access) {
    char drive[] = "C:\\";
    drive[0] = path[4];
    char host[PATH_MAX];
    if (!SimHostPath(drive, host, sizeof host)) return FailHandle(ERROR_FILENAME_EXCED_RANGE);
    int fd = open(host, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return FailHandle(ERROR_FILE_NOT_FOUND);
    FileHandle* file = new FileHandle{{SimHandleFile, CloseFile, nullptr}, fd, access, true};
    SetLastError(ERROR_SUCCESS);
    return SimHandleAdd(&file->base);
}

} // namespace

HANDLE SimCreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES,
                      DWORD disposition, DWORD flags, HANDLE) {
    char host[PATH_MAX];
    if (!path || !*path) return FailHandle(ERROR_PATH_NOT_FOUND);
    if (IsVolumeName(path)) return OpenVolume(path, access);
    SimPathStatus status;
    if (!SimHostPathStatus(path, host, sizeof host, &status))
        return FailHandle(ERROR_FILENAME_EXCED_RANGE);
    int openFlags = DispositionFlags(disposition);
    if (openFlags < 0 || (disposition == TRUNCATE_EXISTING && !Writes(access)))
        return FailHandle(ERROR_INVALID_PARAMETER);

    struct stat st;
    bool existed = SimStat(host, status, &st) == 0;
    if (existed && S_ISDIR(st.st_mode)) return FailHandle(ERROR_ACCESS_DENIED);
    if (!existed && (openFlags & O_CREAT))
        if (DWORD error = SimNameError(host)) return FailHandle(error);
    // The read-only attribute holds even for root, and even for replacing.
    bool replaces = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
    if (existed && !(st.st_mode & 0222) && (Writes(access) || replaces))
        return FailHandle(ERROR_ACCESS_DENIED);
    // A hidden or system file is replaced only by a create that names those
    // attributes again.
    if (existed && disposition == CREATE_ALWAYS && SimReplaceRefused(host, st, flags))
        return FailHandle(ERROR_ACCESS_DENIED);

    mode_t mode = SimNewFileMode(host, (flags & FILE_ATTRIBUTE_READONLY) != 0);
    // Always readable: the share-mode locks need a description open for reading.
    int how = openFlags | (Writes(access) ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY;
    bool created = false;
    int fd = SimOpenCreating(host, how, mode, !existed, &created);
    if (fd < 0) {
        if (errno == EEXIST) return FailHandle(ERROR_FILE_EXISTS);
        if (errno == ENOENT) return FailHandle(SimMissingError(host));
        return FailHandle(SimErrorFromErrno(errno));
    }
    // A file this open made has no other holder to agree with, as on
    // Windows, where a creator's share mode holds from the start.
    DWORD conflict = created ? 0 : SimShareOpenConflict(fd, access, share);
    if (conflict || !SimShareHold(fd, access, share)) {
        int error = errno;
        close(fd);
        return FailHandle(conflict ? conflict : SimErrorFromErrno(error));
    }
    if (existed && replaces && ftruncate(fd, 0) != 0) {
        int error = errno;
        close(fd);
        return FailHandle(SimErrorFromErrno(error));
    }
    if (Writes(access)) SimDurableOpened(fd);
    FileHandle* file = new FileHandle{{SimHandleFile, CloseFile, nullptr}, fd, access, false};
    HANDLE handle = SimHandleAdd(&file->base);
    // Windows reports that an "always" disposition found the file there.
    bool always = disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
    SetLastError(existed && always ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

BOOL SimReadFile(HANDLE handle, LPVOID buffer, DWORD bytes, LPDWORD read, void*) {
    FileHandle* file = (FileHandle*)SimHandleOf(handle, SimHandleFile);
    if (read) *read = 0;
    if (!file) return FALSE;
    if (file->volume) return Fail(ERROR_INVALID_FUNCTION); // no raw sectors here
    if (!Reads(file->access)) return Fail(ERROR_ACCESS_DENIED);
    if (!buffer && bytes) return Fail(ERROR_INVALID_PARAMETER);
    ssize_t n;
    do {
        n = ::read(file->fd, buffer, bytes);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return Fail(SimErrorFromErrno(errno));
    if (read) *read = (DWORD)n;
    return TRUE;
}

// File times are the host's, counted as Windows counts them: 100 ns steps
// since 1601. Only the last write is kept; creation and access read as it.
namespace {
const long long kEpochDifference = 11644473600LL; // seconds from 1601 to 1970
} // namespace

FILETIME SimFileTime(const struct timespec& time) {
    unsigned long long ticks =
        ((unsigned long long)(time.tv_sec + kEpochDifference)) * 10000000ULL +
        (unsigned long long)time.tv_nsec / 100;
    return FILETIME{(DWORD)ticks, (DWORD)(ticks >> 32)};
}

namespace {

struct timespec FromFileTime(const FILETIME& time) {
    unsigned long long ticks = ((unsigned long long)time.dwHighDateTime << 32) | time.dwLowDateTime;
    struct timespec out;
    out.tv_sec = (time_t)(ticks / 10000000ULL) - (time_t)kEpochDifference;
    out.tv_nsec = (long)(ticks % 10000000ULL) * 100;
    return out;
}
} // namespace

BOOL SimGetFileTime(HANDLE handle, FILETIME* creation, FILETIME* access, FILETIME* write) {
    FileHandle* file = (FileHandle*)SimHandleOf(handle, SimHandleFile);
    if (!file) return FALSE;
    struct stat st;
    if (fstat(file->fd, &st) != 0) return Fail(SimErrorFromErrno(errno));
    FILETIME written = SimFileTime(st.st_mtim);
    if (creation) *creation = written;
    if (access) *access = SimFileTime(st.st_atim);
    if (write) *write = written;
    return TRUE;
}

BOOL SimGetFileInformationByHandle(HANDLE handle, LPBY_HANDLE_FILE_INFORMATION information) {
    FileHandle* file = (FileHandle*)SimHandleOf(handle, SimHandleFile);
    if (!file) return FALSE;
    if (!information) return Fail(ERROR_INVALID_PARAMETER);
    struct stat st;
    if (fstat(file->fd, &st) != 0) return Fail(SimErrorFromErrno(errno));
    // The stored attributes are read through the descriptor's own name.
    char self[64];
    snprintf(self, sizeof self, "/proc/self/fd/%d", file->fd);
    FILETIME written = SimFileTime(st.st_mtim);
    *information = BY_HANDLE_FILE_INFORMATION{};
    information->dwFileAttributes = SimAttributesOf(self, st);
    information->ftCreationTime = information->ftLastWriteTime = written;
    information->ftLastAccessTime = SimFileTime(st.st_atim);
    information->dwVolumeSerialNumber = (DWORD)st.st_dev;
    information->nFileSizeHigh = (DWORD)((unsigned long long)st.st_size >> 32);
    information->nFileSizeLow = (DWORD)st.st_size;
    information->nNumberOfLinks = (DWORD)st.st_nlink;
    information->nFileIndexHigh = (DWORD)((unsigned long long)st.st_ino >> 32);
    information->nFileIndexLow = (DWORD)st.st_ino;
    return TRUE;
}

BOOL SimSetFileTime(HANDLE handle, const FILETIME*, const FILETIME* access, const FILETIME* write) {
    FileHandle* file = (FileHandle*)SimHandleOf(handle, SimHandleFile);
    if (!file) return FALSE;
    // As on Windows, changing a file's times needs a handle open for writing.
    if (!Writes(file->access)) return Fail(ERROR_ACCESS_DENIED);
    struct timespec times[2];
    times[0].tv_nsec = times[1].tv_nsec = UTIME_OMIT;
    if (access) times[0] = FromFileTime(*access);
    if (write) times[1] = FromFileTime(*write);
    if (futimens(file->fd, times) != 0) return Fail(SimErrorFromErrno(errno));
    return TRUE;
}

BOOL SimWriteFile(HANDLE handle, LPCVOID buffer, DWORD bytes, LPDWORD written, void*) {
    FileHandle* file = (FileHandle*)SimHandleOf(handle, SimHandleFile);
    if (written) *written = 0;
    if (!file) return FALSE;
    if (file->volume) return Fail(ERROR_INVALID_FUNCTION);
    if (!Writes(file->access)) return Fail(ERROR_ACCESS_DENIED);
    if (!buffer && bytes) return Fail(ERROR_INVALID_PARAMETER);
    DWORD done = 0;
    while (done < bytes) {
        ssize_t n = write(file->fd, (const char*)buffer + done, bytes - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (written) *written = done;
            return Fail(errno == ENOSPC ? ERROR_DISK_FULL : SimErrorFromErrno(errno));
        }
        done += (DWORD)n;
    }
    if (written) *written = done;
    return TRUE;
}

// The simulation's data reaches the host at once; a flush makes it durable
// against a simulated power loss (durable.h).
BOOL SimFlushFileBuffers(HANDLE handle) {
    FileHandle* file = (FileHandle*)SimHandleOf(handle, SimHandleFile);
    if (!file) return FALSE;
    if (!Writes(file->access)) return Fail(ERROR_ACCESS_DENIED);
    if (file->volume)
        SimDurableFlushedVolume(file->fd);
    else
        SimDurableFlushed(file->fd);
    return TRUE;
}

HANDLE SimCreateFileMappingA(HANDLE handle, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD, DWORD,
                             LPCSTR) {
    FileHandle* file = (FileHandle*)SimHandleOf(handle, SimHandleFile);
    if (!file) return nullptr;
    if (!Reads(file->access)) return FailHandle(ERROR_ACCESS_DENIED, nullptr);
    int fd;
    if (protect & SEC_IMAGE) {
        // A fresh description of the same file, carrying only the marker.
        char self[64];
        snprintf(self, sizeof self, "/proc/self/fd/%d", file->fd);
        fd = open(self, O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd >= 0 && !SimShareHoldImage(fd)) {
            close(fd);
            fd = -1;
        }
    } else {
        fd = fcntl(file->fd, F_DUPFD_CLOEXEC, 0);
    }
    if (fd < 0) return FailHandle(SimErrorFromErrno(errno), nullptr);
    MappingHandle* mapping = new MappingHandle{{SimHandleMapping, CloseMapping, nullptr}, fd};
    return SimHandleAdd(&mapping->base);
}

LPVOID SimMapViewOfFile(HANDLE handle, DWORD, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) {
    MappingHandle* mapping = (MappingHandle*)SimHandleOf(handle, SimHandleMapping);
    if (!mapping) return nullptr;
    off_t offset = (off_t)(((unsigned long long)offsetHigh << 32) | offsetLow);
    struct stat st;
    if (fstat(mapping->fd, &st) != 0) return FailHandle(SimErrorFromErrno(errno), nullptr);
    if (offset > st.st_size || (offset % sysconf(_SC_PAGESIZE)))
        return FailHandle(ERROR_INVALID_PARAMETER, nullptr);
    size_t length = bytes ? (size_t)bytes : (size_t)(st.st_size - offset);
    int fd = fcntl(mapping->fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return FailHandle(SimErrorFromErrno(errno), nullptr);
    void* address;
    if (length == 0) {
        address = malloc(1); // Windows maps at least a page; callers only need an address
    } else {
        address = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, offset);
        if (address == MAP_FAILED) address = nullptr;
    }
    if (!address) {
        int error = errno;
        close(fd);
        return FailHandle(SimErrorFromErrno(error), nullptr);
    }
    ViewTable& table = Views();
    std::lock_guard<std::mutex> guard(table.lock);
    table.views[address] = View{fd, length, length != 0};
    return address;
}

BOOL UnmapViewOfFile(LPCVOID address) {
    View view;
    {
        ViewTable& table = Views();
        std::lock_guard<std::mutex> guard(table.lock);
        auto found = table.views.find(address);
        if (found == table.views.end()) return Fail(487); // ERROR_INVALID_ADDRESS
        view = found->second;
        table.views.erase(found);
    }
    if (view.mapped) {
        munmap((void*)address, view.length);
    } else {
        free((void*)address);
    }
    close(view.fd);
    return TRUE;
}
