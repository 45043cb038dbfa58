#include "journal_helpers.h"

#include "platform/posix/machine.h"
#include "support/testenv.h"
#include "winsys/pending.h"

#include <dirent.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>

#include <sstream>

namespace {

// Depth first, with keys relative to the root at every level. A directory that cannot be opened
// adds no entries, so a missing root gives an empty map.
void Walk(const std::string& root, const std::string& relative,
          std::map<std::string, std::string>* out) {
    std::string dir = relative.empty() ? root : root + "/" + relative;
    DIR* handle = opendir(dir.c_str());
    if (!handle) return;
    while (struct dirent* entry = readdir(handle)) {
        std::string name = entry->d_name;
        // Following these two would make the recursion revisit the same directories.
        if (name == "." || name == "..") continue;
        std::string child = relative.empty() ? name : relative + "/" + name;
        struct stat st;
        // lstat does not follow symbolic links, so a link to a directory is not descended into. An
        // entry that has vanished since readdir is skipped.
        if (lstat((root + "/" + child).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            (*out)[child] = "<dir>";
            Walk(root, child, out);
        } else {
            (*out)[child] = TestReadFile(root + "/" + child);
        }
    }
    closedir(handle);
}

const char kSessionManager[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";

// The first query gets only the size, the second fills the buffer. The bytes keep their embedded
// nulls, so callers must pass on the length too.
std::string ReadPendingData(bool* exists) {
    *exists = false;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
        return "";
    DWORD type = 0, size = 0;
    std::string data;
    if (RegQueryValueExA(key, "PendingFileRenameOperations", nullptr, &type, nullptr, &size) ==
        ERROR_SUCCESS) {
        *exists = true;
        data.resize(size);
        RegQueryValueExA(key, "PendingFileRenameOperations", nullptr, &type, (LPBYTE)data.data(),
                         &size);
        data.resize(size);
    }
    RegCloseKey(key);
    return data;
}

} // namespace

std::string HostOf(const std::string& path) {
    char host[PATH_MAX];
    if (!SimHostPath(path.c_str(), host, sizeof host)) return "";
    return host;
}

std::map<std::string, std::string> Snapshot(const std::string& hostDir) {
    std::map<std::string, std::string> out;
    Walk(hostDir, "", &out);
    return out;
}

std::vector<std::string> PendingOperations() {
    bool exists;
    std::string data = ReadPendingData(&exists);
    std::vector<std::string> operations;
    for (const PendingOperation& operation : PendingParse(data.data(), data.size())) {
        // An empty target marks a deletion; otherwise the entry is a rename.
        if (operation.to.empty())
            operations.push_back("delete " + PendingPathOf(operation.from));
        else
            operations.push_back("rename " + PendingPathOf(operation.from) + " -> " +
                                 PendingPathOf(operation.to));
    }
    return operations;
}

bool PendingValueExists() {
    bool exists;
    ReadPendingData(&exists);
    return exists;
}

HANDLE HoldFile(const std::string& path, DWORD share) {
    return CreateFileA(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
}

HANDLE HoldImage(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    // Both failures come back as null, unlike HoldFile, which returns INVALID_HANDLE_VALUE.
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY | SEC_IMAGE, 0, 0, nullptr);
    // The mapping keeps the file's image in use without this handle; the caller closes the
    // mapping.
    CloseHandle(file);
    return mapping;
}

std::vector<std::string> ReadLines(const std::string& hostPath) {
    std::vector<std::string> lines;
    std::istringstream text(TestReadFile(hostPath));
    std::string line;
    while (std::getline(text, line)) {
        // getline strips only the newline, so "a\r\n" arrives as "a\r" and is stored as "a". Blank
        // lines are kept.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> LogMessages(const std::string& hostPath) {
    std::vector<std::string> messages;
    for (const std::string& line : ReadLines(hostPath)) {
        // Cuts after the first "] ": in "[x] done" it is found at 2, and the text from 4, "done",
        // is kept. A line without it stays whole.
        size_t tag = line.find("] ");
        messages.push_back(tag == std::string::npos ? line : line.substr(tag + 2));
    }
    return messages;
}

std::string Unique(const std::string& stem) {
    static int sequence = 0;
    // One counter serves all stems: "a" then "b" give "a1" and "b2".
    return stem + std::to_string(++sequence);
}

void Put(const std::string& path, const std::string& content) {
    std::string host = HostOf(path);
    TestMakeDirs(host.substr(0, host.rfind('/')));
    TestWriteFile(host, content);
}

std::string Get(const std::string& path) {
    return TestReadFile(HostOf(path));
}

bool Exists(const std::string& path) {
    return TestFileExists(HostOf(path));
}

std::string CopyListedFor(const std::string& hostDir, const std::string& tail) {
    for (const std::string& line : ReadLines(hostDir + "/COPIES")) {
        std::vector<std::string> fields(1);
        for (char c : line) {
            if (c == '\t')
                fields.emplace_back();
            else
                fields.back() += c;
        }
        const std::string& path = fields.back();
        if (fields.size() != 5 || path.size() < tail.size() ||
            path.compare(path.size() - tail.size(), tail.size(), tail) != 0)
            continue;
        std::string level = fields[0] == "0" ? "" : "S" + fields[0] + "/";
        return hostDir + "/" + level + fields[3];
    }
    return "";
}
