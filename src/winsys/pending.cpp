// Withdrawing one pending reboot operation: the list is read, the operation
// taken out and the rest written back through the registry calls.
#include "winsys/pending.h"

#include "support/fileutil.h"

#include "platform/win32.h"

#include <string.h>

#include <string>
#include <vector>

namespace {

const char kSessionManager[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
const char kPendingValue[] = "PendingFileRenameOperations";
const int kCwdSize = 1024;

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// The root a path's ".." parts never climb above: "C:", "\\server\share"
// (kept as two separators), or "" for a path that begins with one separator.
size_t RootLength(const std::string& path) {
    if (path.size() >= 2 && path[1] == ':') return 2;
    if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        size_t at = 2;
        for (int part = 0; part < 2 && at < path.size(); ++part) {
            while (at < path.size() && !IsSeparator(path[at]))
                ++at;
            if (part == 0 && at < path.size()) ++at;
        }
        return at;
    }
    return 0;
}

// The path as the pending list holds it, in one spelling: absolute, parts
// joined by single backslashes, "." dropped and ".." resolved.
std::string Normal(const char* path) {
    std::string absolute = path;
    if (!PathIsAbsolute(path)) {
        char cwd[kCwdSize];
        if (RuntimeGetcwd(cwd, kCwdSize)) absolute = std::string(cwd) + "\\" + path;
    }
    size_t root = RootLength(absolute);
    std::string normal;
    for (size_t i = 0; i < root; ++i)
        normal.push_back(IsSeparator(absolute[i]) ? '\\' : absolute[i]);
    std::vector<std::string> parts;
    size_t at = root;
    while (at < absolute.size()) {
        size_t end = at;
        while (end < absolute.size() && !IsSeparator(absolute[end]))
            ++end;
        std::string part = absolute.substr(at, end - at);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    for (const std::string& part : parts)
        normal.append("\\").append(part);
    if (parts.empty()) normal.push_back('\\');
    return normal;
}

// The path of one pending string, without "!" and "\??\" (or "\\?\").
std::string Recorded(const std::string& entry) {
    const char* path = entry.c_str();
    if (*path == '!') ++path;
    if (strncmp(path, "\\??\\", 4) == 0 || strncmp(path, "\\\\?\\", 4) == 0) path += 4;
    return Normal(path);
}

// The list as strings, read in pairs: an empty string is a deletion's
// target; only an odd empty string at the very end is the terminator.
std::vector<std::string> Split(const std::vector<char>& data) {
    std::vector<std::string> strings;
    size_t start = 0;
    while (start < data.size()) {
        size_t end = start;
        while (end < data.size() && data[end])
            ++end;
        strings.emplace_back(data.data() + start, end - start);
        start = end + 1;
    }
    if (strings.size() % 2 && strings.back().empty()) strings.pop_back();
    return strings;
}

int Read(HKEY key, std::vector<char>* data) {
    DWORD type = 0, size = 0;
    if (RegQueryValueExA(key, kPendingValue, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return 0;
    data->assign(size, '\0');
    if (size == 0) return 1;
    if (RegQueryValueExA(key, kPendingValue, nullptr, &type, (LPBYTE)data->data(), &size) !=
        ERROR_SUCCESS)
        return 0;
    data->resize(size);
    return 1;
}

int Write(HKEY key, const std::vector<std::string>& strings) {
    if (strings.empty()) {
        LSTATUS status = RegDeleteValueA(key, kPendingValue);
        return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
    }
    std::string data;
    for (const std::string& s : strings)
        data.append(s).push_back('\0');
    data.push_back('\0');
    return RegSetValueExA(key, kPendingValue, 0, REG_MULTI_SZ, (const BYTE*)data.data(),
                          (DWORD)data.size()) == ERROR_SUCCESS;
}

// Takes out the latest pair that matches; 1 when there was one.
int TakeOut(std::vector<std::string>* strings, const std::string& from, const std::string& to) {
    for (size_t i = strings->size() / 2; i-- > 0;) {
        const std::string& source = (*strings)[2 * i];
        const std::string& target = (*strings)[2 * i + 1];
        if (target.empty() != to.empty()) continue;
        if (Recorded(source) != from || (!to.empty() && Recorded(target) != to)) continue;
        strings->erase(strings->begin() + 2 * i, strings->begin() + 2 * i + 2);
        return 1;
    }
    return 0;
}

} // namespace

int PendingWithdraw(const char* from, const char* to) {
    if (!from || !*from || (to && !*to)) return 0;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                      &key) != ERROR_SUCCESS)
        return 0;
    std::vector<char> data;
    int withdrawn = 0;
    if (Read(key, &data)) {
        std::vector<std::string> strings = Split(data);
        withdrawn =
            TakeOut(&strings, Normal(from), to ? Normal(to) : std::string()) && Write(key, strings);
    }
    RegCloseKey(key);
    return withdrawn;
}
