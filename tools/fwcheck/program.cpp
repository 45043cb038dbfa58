// Whether a maintenance script's program is there, found by the rule the
// removal starts it by, without starting anything.
#include "fwcheck.h"

#include "platform/win32.h"
#include "support/fileutil.h"

#include <stdlib.h>
#include <string.h>

namespace {

constexpr int kPathSize = 1024;

// The command line's first name: quoted, or up to the first blank.
std::string FirstName(const char* command) {
    while (*command == ' ' || *command == '\t')
        ++command;
    if (*command == '"') {
        const char* end = strchr(command + 1, '"');
        return end ? std::string(command + 1, end) : std::string(command + 1);
    }
    return std::string(command, strcspn(command, " \t"));
}

bool IsFile(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The name, and with ".exe" when its last part has no extension.
bool FoundAs(const std::string& path) {
    if (IsFile(path)) return true;
    size_t last = path.find_last_of("\\/:");
    bool extension = path.find('.', last == std::string::npos ? 0 : last + 1) != std::string::npos;
    return !extension && IsFile(path + ".exe");
}

bool FoundIn(const std::string& directory, const std::string& name) {
    char joined[kPathSize];
    return !directory.empty() && PathJoin(directory.c_str(), name.c_str(), joined, sizeof joined) &&
           FoundAs(joined);
}

// The directories a bare name is looked for in: the system directory, the
// Windows directory (the system directory's parent) and PATH. PATH lists
// directories between ";"; a ":" other than a drive's parts them too, as a
// host's PATH does on a simulated machine (no Windows name holds one).
std::vector<std::string> SearchDirectories() {
    std::vector<std::string> directories;
    char system[MAX_PATH];
    UINT length = GetSystemDirectoryA(system, sizeof system);
    if (length > 0 && length < sizeof system) {
        directories.push_back(system);
        std::string windows = system;
        size_t cut = windows.find_last_of("\\/");
        if (cut != std::string::npos && cut > 2) directories.push_back(windows.substr(0, cut));
    }
    const char* path = getenv("PATH");
    std::string piece;
    for (const char* p = path ? path : "";; ++p) {
        bool drive = *p == ':' && piece.size() == 1;
        if (*p && *p != ';' && (*p != ':' || drive)) {
            piece += *p;
            continue;
        }
        if (!piece.empty()) directories.push_back(piece);
        piece.clear();
        if (!*p) break;
    }
    return directories;
}

} // namespace

int CheckScriptProgram(const char* command, const char* directory, int bareHere,
                       std::string* program) {
    std::string name = FirstName(command ? command : "");
    *program = name;
    if (name.empty()) return 0;
    bool bare =
        name.find_first_of("\\/") == std::string::npos && !(name.size() >= 2 && name[1] == ':');
    if (!bare || bareHere) {
        if (PathIsAbsolute(name.c_str())) return FoundAs(name);
        return directory ? FoundIn(directory, name) : FoundAs(name);
    }
    for (const std::string& place : SearchDirectories())
        if (FoundIn(place, name)) return 1;
    return 0;
}
