// Windows path syntax: roots, normal form, absolute form, canonical key.
#include "support/pathsyntax.h"

#include "platform/runtime.h"
#include "platform/win32.h"

#include <string.h>

#include <string>
#include <vector>

namespace {

const int kCwdSize = 1024;

bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool HasDrive(const char* path) {
    return IsLetter(path[0]) && path[1] == ':';
}

bool IsUnc(const char* path) {
    return PathIsSeparator(path[0]) && PathIsSeparator(path[1]);
}

// Past one part of a path and the separator after it, when there is one.
size_t SkipPart(const char* path, size_t at) {
    while (path[at] && !PathIsSeparator(path[at]))
        ++at;
    return path[at] ? at + 1 : at;
}

// Only a drive-relative root ("C:") and no root at all may keep leading
// ".." steps: there the steps climb the current directory, not the text.
bool ClimbsAboveRoot(const char* path, size_t root) {
    return root == 0 || (root == 2 && HasDrive(path));
}

bool OnlyDots(const std::string& part) {
    return part.find_first_not_of('.') == std::string::npos;
}

// What Windows leaves of a name: one that ends in a period loses it, and
// the last name of the path (no separator after it) loses every trailing
// period and blank, so "C:\\dir.\\file. " opens "C:\\dir\\file". Steps ("."
// and "..") and names of dots alone are left as they are.
void TrimAsWindows(std::string* part, bool last) {
    if (OnlyDots(*part)) return;
    if (!last) {
        if (part->back() == '.') part->pop_back();
        return;
    }
    size_t kept = part->find_last_not_of(". ");
    part->erase(kept == std::string::npos ? 0 : kept + 1);
}

std::string Normal(const char* path) {
    size_t root = (size_t)PathRootLength(path);
    std::string normal;
    for (size_t i = 0; i < root; ++i)
        normal.push_back(PathIsSeparator(path[i]) ? '\\' : path[i]);
    // A UNC root without its closing separator gets one before any part.
    if (root > 2 && IsUnc(path) && normal.back() != '\\') normal.push_back('\\');
    std::vector<std::string> parts;
    size_t kept = 0; // leading ".." steps of a relative path
    for (size_t at = root; path[at];) {
        size_t end = at;
        while (path[end] && !PathIsSeparator(path[end]))
            ++end;
        std::string part(path + at, end - at);
        TrimAsWindows(&part, path[end] == '\0');
        if (part == "..") {
            if (parts.size() > kept) {
                parts.pop_back();
            } else if (ClimbsAboveRoot(path, root)) {
                parts.push_back(part);
                ++kept;
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = path[end] ? end + 1 : end;
    }
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) normal.push_back('\\');
        normal.append(parts[i]);
    }
    if (normal.empty()) normal = ".";
    return normal;
}

int Store(const std::string& text, char* out, size_t size) {
    if (!out || text.size() + 1 > size) return 0;
    memcpy(out, text.c_str(), text.size() + 1);
    return 1;
}

// The path spelt out from a root: drive-relative and rooted paths take
// what they lack from the current directory.
int Absolute(const char* path, std::string* absolute) {
    int root = PathRootLength(path);
    bool driveRoot = root == 3 && HasDrive(path);
    if (driveRoot || IsUnc(path)) {
        *absolute = path;
        return 1;
    }
    char cwd[kCwdSize];
    if (!RuntimeGetcwd(cwd, kCwdSize)) return 0;
    if (root == 2) {
        bool sameDrive = HasDrive(cwd) && (cwd[0] | 0x20) == (path[0] | 0x20);
        *absolute = sameDrive ? std::string(cwd) + "\\" + (path + 2)
                              : std::string(path, 2) + "\\" + (path + 2);
    } else if (root == 1) {
        // The current directory's drive or share, without its closing separator.
        size_t cwdRoot = (size_t)PathRootLength(cwd);
        if (cwdRoot > 0 && PathIsSeparator(cwd[cwdRoot - 1])) --cwdRoot;
        *absolute = std::string(cwd, cwdRoot) + path;
    } else {
        *absolute = std::string(cwd) + "\\" + path;
    }
    return 1;
}

} // namespace

int PathIsSeparator(char c) {
    return c == '\\' || c == '/';
}

int PathRootLength(const char* path) {
    if (!path) return 0;
    if (HasDrive(path)) return PathIsSeparator(path[2]) ? 3 : 2;
    if (IsUnc(path)) return (int)SkipPart(path, SkipPart(path, 2));
    return PathIsSeparator(path[0]) ? 1 : 0;
}

int PathNormalize(const char* path, char* out, size_t size) {
    if (!path) return 0;
    return Store(Normal(path), out, size);
}

int PathAbsolute(const char* path, char* out, size_t size) {
    std::string absolute;
    if (!path || !Absolute(path, &absolute)) return 0;
    return Store(Normal(absolute.c_str()), out, size);
}

char PathFoldCase(char c) {
    unsigned char u = (unsigned char)c;
    if (u >= 'a' && u <= 'z') return (char)(u - 'a' + 'A');
    if (u < 0x80) return c;
    static const bool westernEuropean = GetACP() == 1252; // the system's, fixed at boot
    if (!westernEuropean) return c;
    if (u >= 0xe0 && u <= 0xfe && u != 0xf7) return (char)(u - 0x20); // accented letters
    switch (u) {
    case 0x9a: // s caron
    case 0x9c: // oe
    case 0x9e: // z caron
        return (char)(u - 0x10);
    case 0xff: // y diaeresis
        return (char)0x9f;
    default: // no letter, or none with an upper case in the code page (0xB5, 0xDF)
        return c;
    }
}

int PathCanonicalKey(const char* path, char* out, size_t size) {
    if (!PathAbsolute(path, out, size)) return 0;
    for (char* c = out; *c; ++c)
        *c = PathFoldCase(*c);
    return 1;
}
