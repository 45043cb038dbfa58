// The machine root, drive mapping and Windows family of the simulation.
#include "platform/posix/machine.h"

#include "platform/posix/dircache.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

char machineRoot[PATH_MAX];

int MakeDirs(const char* path) {
    char work[PATH_MAX];
    if (snprintf(work, sizeof work, "%s", path) >= (int)sizeof work) return 0;
    for (char* p = work + 1; *p; ++p) {
        if (*p != '/') continue;
        *p = '\0';
        if (mkdir(work, 0777) != 0 && errno != EEXIST) return 0;
        *p = '/';
    }
    return mkdir(work, 0777) == 0 || errno == EEXIST;
}

void EnsureLink(const char* target, const char* link) {
    struct stat st;
    if (lstat(link, &st) == 0) return;
    if (symlink(target, link) != 0 && errno != EEXIST) {
        fprintf(stderr, "fixwright: cannot create %s: %s\n", link, strerror(errno));
    }
}

bool Join(char* out, size_t size, const char* a, const char* b) {
    size_t la = strlen(a), lb = strlen(b);
    if (la + lb + 1 > size) return false;
    memcpy(out, a, la);
    memcpy(out + la, b, lb + 1);
    return true;
}

// Creates the layout of a new machine; an existing one is left as it is.
void CreateMachine(const char* root) {
    char path[PATH_MAX];
    if (!MakeDirs(root)) {
        fprintf(stderr, "fixwright: cannot create machine %s: %s\n", root, strerror(errno));
        return;
    }
    if (Join(path, sizeof path, root, "/drive_c/Windows/System32")) MakeDirs(path);
    if (Join(path, sizeof path, root, "/dosdevices")) MakeDirs(path);
    if (Join(path, sizeof path, root, "/dosdevices/c:")) EnsureLink("../drive_c", path);
    if (Join(path, sizeof path, root, "/dosdevices/z:")) EnsureLink("/", path);
}

const char* ComputeRoot() {
    const char* configured = getenv("FIXWRIGHT_MACHINE");
    char wanted[PATH_MAX];
    if (configured && *configured) {
        snprintf(wanted, sizeof wanted, "%s", configured);
    } else {
        const char* home = getenv("HOME");
        snprintf(wanted, sizeof wanted, "%s/.fixwright/machine", home && *home ? home : "/tmp");
    }
    CreateMachine(wanted);
    // Absolute once, so a later change of the current directory does not move it.
    if (!realpath(wanted, machineRoot)) snprintf(machineRoot, sizeof machineRoot, "%s", wanted);
    return machineRoot;
}

int IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// Whether another spelling of the name may exist: an ASCII letter, or any
// byte of the code page's upper half (where its other letters lie).
bool HasLetter(const char* name, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = (unsigned char)name[i];
        if (((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c >= 0x80) return true;
    }
    return false;
}

bool SameFolded(const char* a, const char* b, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (SimFoldCase(a[i]) != SimFoldCase(b[i])) return false;
    return true;
}

// Rewrites `name` (`length` bytes, in place) to the spelling of the entry of
// `directory` that matches it ignoring case; the smallest such spelling when
// several do, so every lookup picks the same one. False when none does.
bool ScanDirectory(const char* directory, char* name, size_t length) {
    DIR* dir = opendir(directory);
    if (!dir) return false;
    std::string best;
    while (struct dirent* entry = readdir(dir)) {
        if (strlen(entry->d_name) != length || !SameFolded(entry->d_name, name, length)) continue;
        if (best.empty() || strcmp(entry->d_name, best.c_str()) < 0) best = entry->d_name;
    }
    closedir(dir);
    if (best.empty()) return false;
    memcpy(name, best.data(), length);
    return true;
}

// ScanDirectory, answered from the kept listing when there is one;
// `known` is the directory's status when the caller has just taken it.
bool RespellFromDirectory(const char* directory, const struct stat* known, char* name,
                          size_t length) {
    if (!*directory) directory = ".";
    int kept = SimDirCacheRespell(directory, known, name, length);
    if (kept >= 0) return kept == 1;
    return ScanDirectory(directory, name, length);
}

bool Exists(const char* host, struct stat* st) {
    return lstat(host, st) == 0;
}

// The length of the longest prefix of `host` (ending before a '/') that
// exists, and its status; 0 for the current directory, 1 for the root
// (their status is not taken).
size_t ExistingPrefix(char* host, struct stat* st) {
    for (char* slash = strrchr(host, '/'); slash;) {
        if (slash == host) return 1;
        *slash = '\0';
        bool found = Exists(host, st);
        *slash = '/';
        if (found) return (size_t)(slash - host);
        char* previous = slash - 1;
        while (previous > host && *previous != '/')
            --previous;
        slash = *previous == '/' ? previous : nullptr;
    }
    return 0;
}

bool OnlyDots(const char* name, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (name[i] != '.') return false;
    return true;
}

// Windows' path normalisation, in place: a name that ends in a period loses
// it, and the last name (unless a separator follows) loses every trailing
// period and blank. "C:\dir.\file. " is "C:\dir\file"; "." and ".." stay.
void TrimSegments(char* path) {
    char* write = path;
    const char* read = path;
    for (;;) {
        const char* end = strchr(read, '/');
        size_t length = end ? (size_t)(end - read) : strlen(read);
        memmove(write, read, length);
        if (length && !OnlyDots(write, length)) {
            if (end) {
                if (write[length - 1] == '.') --length;
            } else {
                while (length && (write[length - 1] == '.' || write[length - 1] == ' '))
                    --length;
            }
        }
        write += length;
        if (!end) break;
        *write++ = '/';
        read = end + 1;
    }
    *write = '\0';
}

// A device name of the Windows namespace, with or without an extension.
bool IsDeviceName(const char* name) {
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL"};
    size_t stem = strcspn(name, ".");
    for (const char* device : kDevices)
        if (stem == 3 && SameFolded(name, device, 3)) return true;
    bool numbered = stem == 4 && (SameFolded(name, "COM", 3) || SameFolded(name, "LPT", 3)) &&
                    name[3] >= '1' && name[3] <= '9';
    return numbered;
}

} // namespace

mode_t SimNewFileMode(const char* host, int readOnly) {
    size_t length = strlen(host);
    bool program = length >= 4 && strcasecmp(host + length - 4, ".exe") == 0;
    mode_t mode = program ? 0777 : 0666;
    return readOnly ? (mode & ~0222) : mode;
}

DWORD SimNameError(const char* host) {
    // The name is the last one the path holds: a directory made as "C:\a\"
    // is checked as "a", not passed as an empty name.
    size_t end = strlen(host);
    while (end > 0 && host[end - 1] == '/')
        --end;
    size_t start = end;
    while (start > 0 && host[start - 1] != '/')
        --start;
    std::string name(host + start, end - start);
    for (unsigned char c : name)
        if (c < 32 || strchr("<>:\"|?*", c)) return ERROR_INVALID_NAME;
    if (IsDeviceName(name.c_str())) return ERROR_INVALID_NAME;
    return 0;
}

namespace {

// Each component below the longest existing prefix takes the spelling of
// the entry it matches ignoring case, until one matches nothing: from there
// on the path names something new and keeps the case it was given. Says in
// `status` what it learnt of the whole path.
void ResolveCase(char* host, SimPathStatus* status) {
    struct stat& st = status->st;
    status->known = 1;
    status->exists = Exists(host, &st);
    if (status->exists) {
        status->known = !S_ISLNK(st.st_mode); // stat(2) would follow it
        return;                               // the usual case: one system call
    }
    status->error = errno;
    size_t length = strlen(host);
    size_t start = ExistingPrefix(host, &st);
    // The status of the directory the next component is looked up in, while
    // it is the one just taken. The first component below the prefix is
    // known to be missing: finding the prefix asked for it.
    bool directoryKnown = start > 1;
    bool knownMissing = true;
    while (start < length) {
        if (host[start] == '/') ++start;
        size_t end = start;
        while (end < length && host[end] != '/')
            ++end;
        char* name = host + start;
        size_t size = end - start;
        char saved = host[end];
        host[end] = '\0';
        struct stat directory = st;
        bool found = !knownMissing && Exists(host, &st);
        if (!found && !knownMissing) status->error = errno;
        bool respelt = false;
        if (!found && HasLetter(name, size)) {
            char separator = start > 0 ? host[start - 1] : 0;
            if (start > 0) host[start - 1] = '\0';
            const char* parent = start == 1 ? "/" : start > 0 ? host : "";
            found = respelt =
                RespellFromDirectory(parent, directoryKnown ? &directory : nullptr, name, size);
            if (start > 0) host[start - 1] = separator;
        }
        host[end] = saved;
        if (!found) {
            // Known missing only as a last name: a directory missing on the
            // way may fail a status call otherwise than the lookup did.
            status->known = end == length;
            return;
        }
        directoryKnown = !respelt;
        knownMissing = false;
        start = end;
    }
    // Found, in a spelling no status was taken of, or as a symbolic link.
    status->exists = 1;
    status->known = !directoryKnown ? 0 : !S_ISLNK(st.st_mode);
}

} // namespace

void SimResolveCase(char* host) {
    SimPathStatus status;
    ResolveCase(host, &status);
}

namespace {

int Known(const SimPathStatus& status, struct stat* st) {
    if (status.exists) {
        *st = status.st;
        return 0;
    }
    errno = status.error;
    return -1;
}

} // namespace

int SimStat(const char* host, const SimPathStatus& status, struct stat* st) {
    return status.known ? Known(status, st) : stat(host, st);
}

int SimLstat(const char* host, const SimPathStatus& status, struct stat* st) {
    return status.known ? Known(status, st) : lstat(host, st);
}

const char* SimMachineRoot(void) {
    static const char* root = ComputeRoot();
    return root;
}

int SimMachinePath(const char* relative, char* out, size_t size) {
    int n = snprintf(out, size, "%s/%s", SimMachineRoot(), relative);
    return n >= 0 && (size_t)n < size;
}

int SimHostPath(const char* path, char* out, size_t size) {
    if (!SimHostPathAsGiven(path, out, size)) return 0;
    SimResolveCase(out);
    return 1;
}

int SimHostPathStatus(const char* path, char* out, size_t size, SimPathStatus* status) {
    status->known = 0;
    if (!SimHostPathAsGiven(path, out, size)) return 0;
    ResolveCase(out, status);
    return 1;
}

int SimOpenCreating(const char* host, int flags, mode_t mode, bool missing, bool* created) {
    *created = false;
    if (missing && (flags & O_CREAT)) {
        int fd = open(host, flags | O_EXCL, mode);
        if (fd >= 0 || errno != EEXIST || (flags & O_EXCL)) {
            *created = fd >= 0;
            return fd;
        }
        // Made by someone else meanwhile: opened as it is.
    }
    return open(host, flags, mode);
}

int SimHostPathForNew(const char* path, char* out, size_t size) {
    if (!SimHostPathAsGiven(path, out, size)) return 0;
    char* slash = strrchr(out, '/');
    if (!slash || slash == out) return 1;
    *slash = '\0';
    SimResolveCase(out);
    *slash = '/';
    return 1;
}

void SimRespellReplaced(const char* path, char* hostPath, size_t size) {
    char spelt[PATH_MAX];
    if (!SimHostPathForNew(path, spelt, sizeof spelt) || strcmp(spelt, hostPath) == 0 ||
        strlen(spelt) >= size)
        return;
    if (rename(hostPath, spelt) == 0) strcpy(hostPath, spelt);
}

int SimHostPathAsGiven(const char* path, char* out, size_t size) {
    if (!path || size == 0) return 0;
    // The ANSI calls take at most 259 characters (MAX_PATH with its
    // terminator), "\\?\" or not: they convert a path through a buffer of
    // that size. The NT form of PendingFileRenameOperations, which only the
    // reboot reads, is no ANSI path.
    bool native = strncmp(path, "\\??\\", 4) == 0;
    if (!native && strlen(path) >= MAX_PATH) return 0;
    // NT object-manager prefixes, as used in PendingFileRenameOperations.
    if (native || strncmp(path, "\\\\?\\", 4) == 0) path += 4;

    size_t used = 0;
    const char* rest = path;
    char letter = path[0];
    if (((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z')) && path[1] == ':') {
        char lower = (char)(letter | 0x20);
        int n = snprintf(out, size, "%s/dosdevices/%c:", SimMachineRoot(), lower);
        if (n < 0 || (size_t)n >= size) return 0;
        used = (size_t)n;
        rest = path + 2;
        // A drive-relative path (C:file) is taken from the drive's root.
        if (*rest && !IsSeparator(*rest)) {
            if (used + 1 >= size) return 0;
            out[used++] = '/';
        }
    }
    size_t start = used;
    for (; *rest; ++rest) {
        if (used + 1 >= size) return 0;
        out[used++] = IsSeparator(*rest) ? '/' : *rest;
    }
    out[used] = '\0';
    TrimSegments(out + start);
    return 1;
}

int SimSameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

DWORD SimMissingError(const char* host) {
    char parent[PATH_MAX];
    if (snprintf(parent, sizeof parent, "%s", host) >= (int)sizeof parent)
        return ERROR_PATH_NOT_FOUND;
    char* slash = strrchr(parent, '/');
    if (!slash || slash == parent) return ERROR_FILE_NOT_FOUND;
    *slash = '\0';
    struct stat st;
    if (stat(parent, &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
    return ERROR_FILE_NOT_FOUND;
}

int SimOlderFamily(void) {
    char path[PATH_MAX];
    if (!SimMachinePath("family", path, sizeof path)) return 0;
    FILE* f = fopen(path, "r");
    if (!f) return 0;
    char text[8] = {0};
    size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    return n >= 2 && strncmp(text, "9x", 2) == 0;
}

int SimSetOlderFamily(int older) {
    char path[PATH_MAX];
    if (!SimMachinePath("family", path, sizeof path)) return 0;
    FILE* f = fopen(path, "w");
    if (!f) return 0;
    int ok = fputs(older ? "9x\n" : "nt\n", f) >= 0;
    return fclose(f) == 0 && ok;
}

DWORD SimErrorFromErrno(int error) {
    switch (error) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case EBUSY:
        return ERROR_SHARING_VIOLATION;
    case ENOSPC:
        return 112; // ERROR_DISK_FULL
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    default:
        return ERROR_ACCESS_DENIED;
    }
}

int SimErrnoFromError(DWORD error) {
    switch (error) {
    case ERROR_SUCCESS:
        return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
        return EEXIST;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
        return ENOMEM;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME:
        return EINVAL;
    case 112:
        return ENOSPC;
    default:
        return EACCES; // sharing and access violations alike, as the MS runtime maps them
    }
}
