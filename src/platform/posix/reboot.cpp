// Reboot operations (see reboot.h): the pending list lives in the registry,
// where Windows keeps it, so fwmachine and every process see the same list.
#include "platform/posix/reboot.h"

#include "platform/posix/machine.h"
#include "platform/posix/syscalls.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

const char kSessionManager[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
const char kPendingValue[] = "PendingFileRenameOperations";
const char kWininit[] = "C:\\Windows\\WININIT.INI";
const char kRenameSection[] = "rename";
// The older family reads at most this much of a profile section.
const DWORD kRenameSectionSize = 32767;

// Splits the REG_MULTI_SZ into its strings. The list is read in pairs, so an
// empty string is a deletion's target, not the end; only an odd empty string
// at the very end is the list's own terminator.
std::vector<std::string> SplitPairs(const std::string& data) {
    std::vector<std::string> strings;
    size_t start = 0;
    while (start < data.size()) {
        size_t nul = data.find('\0', start);
        if (nul == std::string::npos) nul = data.size();
        strings.push_back(data.substr(start, nul - start));
        start = nul + 1;
    }
    if (strings.size() % 2 && strings.back().empty()) strings.pop_back();
    if (strings.size() % 2) strings.emplace_back(); // a damaged tail: a deletion
    return strings;
}

// Windows resolves a relative path against the caller's current directory
// when it records the operation; the reboot runs somewhere else.
std::string FullPath(const char* path) {
    bool drive = ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z') && path[1] == ':';
    if (drive || path[0] == '/' || path[0] == '\\') return path;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return path;
    return std::string(cwd) + "/" + path;
}

// The machine's host path of a recorded "\??\PATH" (the "!" of a replacing
// rename already removed).
bool HostOf(const std::string& recorded, char* out, size_t size) {
    return SimHostPath(recorded.c_str(), out, size) == 1;
}

// Reads the list under an open Session Manager key; a missing value is an
// empty list.
DWORD ReadList(HKEY key, std::string* data) {
    DWORD size = 0, type = 0;
    LSTATUS status = SimRegQueryValueExA(key, kPendingValue, nullptr, &type, nullptr, &size);
    if (status == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (status != ERROR_SUCCESS) return (DWORD)status;
    data->resize(size);
    status = SimRegQueryValueExA(key, kPendingValue, nullptr, &type, (LPBYTE)data->data(), &size);
    data->resize(size);
    return (DWORD)status;
}

void RunOne(const std::string& source, const std::string& target) {
    char from[PATH_MAX], to[PATH_MAX];
    if (!HostOf(source, from, sizeof from)) return;
    if (target.empty()) {
        struct stat st;
        if (lstat(from, &st) != 0) return;
        if (S_ISDIR(st.st_mode)) {
            rmdir(from);
        } else {
            unlink(from);
        }
        return;
    }
    bool replace = target[0] == '!';
    if (!HostOf(replace ? target.substr(1) : target, to, sizeof to)) return;
    struct stat st;
    bool exists = lstat(to, &st) == 0;
    if (!replace && exists) return;
    if (rename(from, to) == 0 && exists) SimRespellReplaced(target.c_str() + 1, to, sizeof to);
}

} // namespace

// Appends are read-modify-write of one value: serialise them across
// processes so that two concurrent deferrals both stay listed.
struct AppendLock {
    int fd = -1;
    AppendLock() {
        char path[PATH_MAX];
        if (SimMachinePath("registry/pending.lock", path, sizeof path))
            fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        while (fd >= 0 && flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~AppendLock() {
        if (fd >= 0) close(fd);
    }
};

namespace {

// Windows carries out these operations before the network is there, and
// refuses one on a share or a network drive.
bool OnNetwork(const char* path) {
    std::string full = FullPath(path);
    char root[4] = {full.c_str()[0], ':', '\\', '\0'};
    if ((full[0] == '\\' || full[0] == '/') && full.size() > 1 &&
        (full[1] == '\\' || full[1] == '/'))
        return true;
    return full.size() > 1 && full[1] == ':' && GetDriveTypeA(root) == DRIVE_REMOTE;
}

} // namespace

DWORD SimPendingAppend(const char* from, const char* to, int replace) {
    if (OnNetwork(from) || (to && OnNetwork(to))) return ERROR_NOT_SUPPORTED;
    HKEY key = nullptr;
    LSTATUS status = SimRegCreateKeyExA(HKEY_LOCAL_MACHINE, kSessionManager, 0, nullptr, 0,
                                        KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return (DWORD)status;
    AppendLock serialised;
    std::string data;
    DWORD error = ReadList(key, &data);
    if (error == ERROR_SUCCESS) {
        std::vector<std::string> strings = SplitPairs(data);
        strings.push_back("\\??\\" + FullPath(from));
        strings.push_back(to ? (replace ? "!\\??\\" : "\\??\\") + FullPath(to) : std::string());
        data.clear();
        for (const std::string& s : strings)
            data.append(s).push_back('\0');
        data.push_back('\0');
        error = (DWORD)SimRegSetValueExA(key, kPendingValue, 0, REG_MULTI_SZ,
                                         (const BYTE*)data.data(), (DWORD)data.size());
    }
    SimRegCloseKey(key);
    return error;
}

namespace {

// The NT family's list, carried out and cleared.
int RebootNtList(void) {
    HKEY key = nullptr;
    LSTATUS status = SimRegOpenKeyExA(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_ALL_ACCESS, &key);
    if (status == ERROR_FILE_NOT_FOUND) return 1; // nothing was ever scheduled
    if (status != ERROR_SUCCESS) return 0;
    std::string data;
    int ok = ReadList(key, &data) == ERROR_SUCCESS;
    if (ok) {
        std::vector<std::string> strings = SplitPairs(data);
        for (size_t i = 0; i + 1 < strings.size(); i += 2)
            RunOne(strings[i], strings[i + 1]);
        LSTATUS removed = SimRegDeleteValueA(key, kPendingValue);
        ok = removed == ERROR_SUCCESS || removed == ERROR_FILE_NOT_FOUND;
    }
    SimRegCloseKey(key);
    return ok;
}

// The older family's list: WININIT.INI's [rename] section, "TARGET=SOURCE"
// (the source moved over the target) or "NUL=PATH" (deleted), in order, as
// the older family's start carries it out before Windows loads; then the
// section goes.
int RebootRenameSection(void) {
    std::vector<char> section(kRenameSectionSize);
    DWORD length = SimGetPrivateProfileSectionA(kRenameSection, section.data(),
                                                (DWORD)section.size(), kWininit);
    for (const char* line = section.data(); length && *line; line += strlen(line) + 1) {
        const char* equals = strchr(line, '=');
        if (!equals) continue;
        std::string target(line, (size_t)(equals - line));
        while (!target.empty() && (target.back() == ' ' || target.back() == '\t'))
            target.pop_back();
        std::string source = equals + 1;
        size_t start = source.find_first_not_of(" \t");
        source.erase(0, start == std::string::npos ? source.size() : start);
        if (source.empty()) continue;
        RunOne(source, strcasecmp(target.c_str(), "NUL") == 0 ? std::string() : "!" + target);
    }
    return SimWritePrivateProfileStringA(kRenameSection, nullptr, nullptr, kWininit) ? 1 : 0;
}

} // namespace

int SimReboot(void) {
    int ok = RebootNtList();
    return RebootRenameSection() && ok;
}
