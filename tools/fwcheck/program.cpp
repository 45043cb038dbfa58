// Whether a maintenance script's program is there, found by the very rule
// the removal starts it by (ProcessFindProgram), without starting anything.
#include "fwcheck.h"

#include "platform/runtime.h"
#include "support/process.h"

#include <string.h>

namespace {

constexpr int kProgramPathSize = 1024;

// The command line's first name, for the warning: quoted, or up to the
// first blank.
std::string FirstName(const char* command) {
    while (*command == ' ' || *command == '\t')
        ++command;
    if (*command == '"') {
        const char* end = strchr(command + 1, '"');
        return end ? std::string(command + 1, end) : std::string(command + 1);
    }
    return std::string(command, strcspn(command, " \t"));
}

} // namespace

int CheckScriptProgram(const char* command, const char* directory, int bareHere,
                       std::string* program) {
    *program = FirstName(command ? command : "");
    if (program->empty()) return 0;
    // A relative name is the script's working directory's, as when the
    // removal runs it from there.
    char saved[kProgramPathSize];
    if (directory && (!RuntimeGetcwd(saved, sizeof saved) || RuntimeChdir(directory) != 0))
        return 0;
    char found[kProgramPathSize];
    int there = ProcessFindProgram(command, bareHere, found, sizeof found);
    if (directory) RuntimeChdir(saved);
    return there;
}
