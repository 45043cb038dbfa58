// Member names from file paths, and the recursive walk over directories.
#include "fwarc.h"

#include "platform/win32.h"
#include "support/fileutil.h"
#include "support/pathsyntax.h"

#include <algorithm>
#include <string.h>

namespace {

// The path as members are named from it: "/" between parts.
std::string Slashed(std::string path) {
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

// The identity of an absolute path; spellings of one file have one key,
// of the same length as the spelling.
std::string Key(const std::string& path) {
    std::vector<char> key(path.size() + 1024);
    if (!PathCanonicalKey(path.c_str(), key.data(), key.size())) return "";
    return key.data();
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
        // Never the archive being written, by any spelling.
        if (!skip.empty() && Key(absolute) == Key(skip)) return 1;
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
    std::vector<char> absolute(strlen(path) + 1024);
    if (!PathAbsolute(path, absolute.data(), absolute.size())) return "";
    return Slashed(absolute.data());
}

std::string FwarcRelativePath(const std::string& base, const std::string& path) {
    if (path.size() <= base.size() || Key(path).compare(0, base.size(), Key(base)) != 0) return "";
    // A base that is a root ("/", "C:/", "//server/share/") already ends
    // with its separator.
    if (base.back() == '/') return path.substr(base.size());
    if (path[base.size()] != '/') return "";
    return path.substr(base.size() + 1);
}

int FwarcCollect(const char* path, const std::string& base, const std::string& skip, uint32_t flags,
                 std::vector<FwarcMember>* members) {
    if (!FileIsDirectory(path) && !FileExists(path)) return FwarcFail(path, "cannot read");
    return CollectTree(path, FwarcAbsolutePath(path), base, skip, flags, members);
}
