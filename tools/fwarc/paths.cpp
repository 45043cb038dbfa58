// Member names from file paths, and the recursive walk over directories.
#include "fwarc.h"

#include "platform/win32.h"
#include "support/fileutil.h"

#include <algorithm>
#include <string.h>

namespace {

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// The root of an absolute path: a drive ("C:"), a leading separator, or both.
size_t RootLength(const std::string& path) {
    size_t length = 0;
    if (path.size() >= 2 && path[1] == ':') length = 2;
    while (length < path.size() && IsSeparator(path[length]))
        ++length;
    return length;
}

std::string Normalize(const std::string& path) {
    size_t rootLength = RootLength(path);
    std::string root = path.substr(0, rootLength);
    for (char& c : root)
        if (c == '\\') c = '/';
    if (root.size() > 2 && root[1] == ':')
        root = root.substr(0, 3);
    else if (!root.empty() && root[0] == '/')
        root = "/";
    std::vector<std::string> parts;
    size_t at = rootLength;
    while (at < path.size()) {
        size_t end = at;
        while (end < path.size() && !IsSeparator(path[end]))
            ++end;
        std::string part = path.substr(at, end - at);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    std::string result = root;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) result += '/';
        result += parts[i];
    }
    return result;
}

std::vector<std::string> SortedChildren(const std::string& directory) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((directory + "\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        if (strcmp(data.cFileName, ".") && strcmp(data.cFileName, ".."))
            names.push_back(data.cFileName);
    } while (FindNextFileA(find, &data));
    FindClose(find);
    std::sort(names.begin(), names.end());
    return names;
}

int CollectTree(const std::string& source, const std::string& absolute, const std::string& base,
                const std::string& skip, uint32_t flags, std::vector<FwarcMember>* members) {
    if (!FileIsDirectory(source.c_str())) {
        if (absolute == skip) return 1; // never the archive being written
        std::string name = FwarcRelativePath(base, absolute);
        if (name.empty()) return FwarcFail(source.c_str(), "not below the base directory");
        members->push_back({source, name, flags});
        return 1;
    }
    for (const std::string& child : SortedChildren(source))
        if (!CollectTree(source + "\\" + child, absolute + "/" + child, base, skip, flags, members))
            return 0;
    return 1;
}

} // namespace

std::string FwarcAbsolutePath(const char* path) {
    if (PathIsAbsolute(path)) return Normalize(path);
    char cwd[1024];
    if (!RuntimeGetcwd(cwd, sizeof cwd)) return "";
    return Normalize(std::string(cwd) + "/" + path);
}

std::string FwarcRelativePath(const std::string& base, const std::string& path) {
    if (path.size() <= base.size() || path.compare(0, base.size(), base) != 0) return "";
    // A base that is a root ("/", "C:/") already ends with its separator.
    if (base.back() == '/') return path.substr(base.size());
    if (path[base.size()] != '/') return "";
    return path.substr(base.size() + 1);
}

int FwarcCollect(const char* path, const std::string& base, const std::string& skip, uint32_t flags,
                 std::vector<FwarcMember>* members) {
    if (!FileIsDirectory(path) && !FileExists(path)) return FwarcFail(path, "cannot read");
    return CollectTree(path, FwarcAbsolutePath(path), base, skip, flags, members);
}
