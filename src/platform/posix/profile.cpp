// Profile (INI) files, as the Windows profile calls read and write them:
// "[section]" lines, each followed by its "key=value" lines. The older
// family keeps its reboot replacements in one (WININIT.INI's [rename]
// section), whose keys repeat, so a section is also read and written whole.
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

const char kWindowsDirectory[] = "C:\\Windows\\";

std::string Trim(const std::string& text) {
    size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos) return "";
    size_t end = text.find_last_not_of(" \t");
    return text.substr(start, end - start + 1);
}

bool HostOf(const char* file, char* out, size_t size) {
    if (!file || !*file) return false;
    std::string path = strpbrk(file, "\\/:") ? file : std::string(kWindowsDirectory) + file;
    return SimHostPath(path.c_str(), out, size) == 1;
}

// The file's lines without their line ends; a missing file has none. 0 with
// the Win32 error in `error` when it cannot be read.
bool ReadLines(const char* host, std::vector<std::string>* lines, DWORD* error) {
    lines->clear();
    FILE* in = fopen(host, "rb");
    if (!in) {
        if (errno == ENOENT) return true;
        *error = SimErrorFromErrno(errno);
        return false;
    }
    std::string text;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, in)) > 0;)
        text.append(buffer, n);
    bool failed = ferror(in);
    fclose(in);
    if (failed) {
        *error = ERROR_READ_FAULT;
        return false;
    }
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines->push_back(line);
        start = end + 1;
    }
    return true;
}

// Written whole beside the file and renamed over it: a reader never sees
// half a file.
bool WriteLines(const char* host, const std::vector<std::string>& lines, DWORD* error) {
    std::string text;
    for (const std::string& line : lines)
        text.append(line).append("\r\n");
    std::string temporary = std::string(host) + ".fwnew";
    FILE* out = fopen(temporary.c_str(), "wb");
    if (!out) {
        *error = SimErrorFromErrno(errno);
        return false;
    }
    bool ok = fwrite(text.data(), 1, text.size(), out) == text.size();
    ok = fflush(out) == 0 && ok;
    ok = fsync(fileno(out)) == 0 && ok;
    ok = fclose(out) == 0 && ok;
    if (!ok || rename(temporary.c_str(), host) != 0) {
        *error = ok ? SimErrorFromErrno(errno) : ERROR_WRITE_FAULT;
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

// The name of the section a "[name]" line opens, or false.
bool SectionName(const std::string& line, std::string* name) {
    std::string trimmed = Trim(line);
    if (trimmed.size() < 2 || trimmed.front() != '[' || trimmed.back() != ']') return false;
    *name = Trim(trimmed.substr(1, trimmed.size() - 2));
    return true;
}

// The first section of that name: its header line and the end of its body
// (the next header, or the end); false when there is none.
bool FindSection(const std::vector<std::string>& lines, const char* section, size_t* header,
                 size_t* end) {
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string name;
        if (!SectionName(lines[i], &name) || strcasecmp(name.c_str(), section) != 0) continue;
        *header = i;
        size_t j = i + 1;
        while (j < lines.size() && !SectionName(lines[j], &name))
            ++j;
        *end = j;
        return true;
    }
    return false;
}

bool IsEntry(const std::string& line) {
    std::string trimmed = Trim(line);
    return !trimmed.empty() && trimmed[0] != ';';
}

std::string KeyOf(const std::string& line) {
    size_t equals = line.find('=');
    return Trim(equals == std::string::npos ? line : line.substr(0, equals));
}

// Serialises the read-modify-write of one machine's profile files across
// processes.
struct ProfileLock {
    int fd = -1;
    ProfileLock() {
        char path[PATH_MAX];
        if (SimMachinePath("registry/profile.lock", path, sizeof path))
            fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        while (fd >= 0 && flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~ProfileLock() {
        if (fd >= 0) close(fd);
    }
};

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

} // namespace

DWORD SimGetPrivateProfileSectionA(LPCSTR section, LPSTR buffer, DWORD size, LPCSTR file) {
    if (!buffer || size == 0) return 0;
    buffer[0] = '\0';
    if (size >= 2) buffer[1] = '\0';
    char host[PATH_MAX];
    std::vector<std::string> lines;
    DWORD error = 0;
    if (!section || !HostOf(file, host, sizeof host) || !ReadLines(host, &lines, &error)) return 0;
    size_t header = 0, end = 0;
    if (!FindSection(lines, section, &header, &end)) return 0;
    // As Windows does, a section that does not fit is cut after the last
    // whole line that does, and the result is size - 2.
    DWORD used = 0;
    for (size_t i = header + 1; i < end; ++i) {
        if (!IsEntry(lines[i])) continue;
        std::string entry = Trim(lines[i]);
        if (used + entry.size() + 2 > size) {
            memset(buffer + used, 0, size - used);
            return size >= 2 ? size - 2 : 0;
        }
        memcpy(buffer + used, entry.c_str(), entry.size() + 1);
        used += (DWORD)entry.size() + 1;
    }
    buffer[used] = '\0';
    return used;
}

BOOL SimWritePrivateProfileSectionA(LPCSTR section, LPCSTR data, LPCSTR file) {
    char host[PATH_MAX];
    if (!section || !*section || !HostOf(file, host, sizeof host))
        return Fail(ERROR_INVALID_PARAMETER);
    ProfileLock serialised;
    std::vector<std::string> lines;
    DWORD error = 0;
    if (!ReadLines(host, &lines, &error)) return Fail(error);
    std::vector<std::string> body;
    for (const char* p = data; p && *p; p += strlen(p) + 1)
        body.push_back(p);
    size_t header = 0, end = 0;
    if (FindSection(lines, section, &header, &end)) {
        lines.erase(lines.begin() + (long)header + 1, lines.begin() + (long)end);
        lines.insert(lines.begin() + (long)header + 1, body.begin(), body.end());
    } else {
        lines.push_back(std::string("[") + section + "]");
        lines.insert(lines.end(), body.begin(), body.end());
    }
    return WriteLines(host, lines, &error) ? TRUE : Fail(error);
}

BOOL SimWritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file) {
    if (!section) return TRUE; // Windows flushes its cache: nothing is cached here
    char host[PATH_MAX];
    if (!HostOf(file, host, sizeof host)) return Fail(ERROR_INVALID_PARAMETER);
    ProfileLock serialised;
    std::vector<std::string> lines;
    DWORD error = 0;
    if (!ReadLines(host, &lines, &error)) return Fail(error);
    size_t header = 0, end = 0;
    bool found = FindSection(lines, section, &header, &end);
    if (!key) {
        // The whole section goes.
        if (!found) return TRUE;
        lines.erase(lines.begin() + (long)header, lines.begin() + (long)end);
    } else {
        size_t at = found ? header + 1 : lines.size();
        if (found)
            while (at < end &&
                   !(IsEntry(lines[at]) && strcasecmp(KeyOf(lines[at]).c_str(), key) == 0))
                ++at;
        bool hasKey = found && at < end;
        if (!value) {
            if (!hasKey) return TRUE;
            lines.erase(lines.begin() + (long)at);
        } else if (hasKey) {
            lines[at] = std::string(key) + "=" + value;
        } else {
            if (!found) {
                lines.push_back(std::string("[") + section + "]");
                end = lines.size();
            }
            lines.insert(lines.begin() + (long)end, std::string(key) + "=" + value);
        }
    }
    return WriteLines(host, lines, &error) ? TRUE : Fail(error);
}

DWORD SimGetShortPathNameA(LPCSTR longPath, LPSTR shortPath, DWORD size) {
    char host[PATH_MAX];
    struct stat st;
    if (!longPath || !SimHostPath(longPath, host, sizeof host)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (stat(host, &st) != 0) {
        SetLastError(SimErrorFromErrno(errno));
        return 0;
    }
    DWORD length = (DWORD)strlen(longPath);
    if (!shortPath || size <= length) return length + 1;
    memcpy(shortPath, longPath, length + 1);
    return length;
}
