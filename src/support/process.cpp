// Runs one command line as a child process and waits for it.
#include "support/process.h"

#include "platform/win32.h"
#include "support/fileutil.h"
#include "support/pathsyntax.h"

#include <stdio.h>
#include <string.h>

namespace {

const int kCommandSize = 1024;
const int kSavedDirectorySize = 512;
const int kProgramSize = 512;
const int kSearchListSize = 4096;

int32_t StartAndWait(const char* application, char* command, STARTUPINFOA* startup) {
    PROCESS_INFORMATION info;
    memset(&info, 0, sizeof info);
    if (!CreateProcessA(application, command, nullptr, nullptr, TRUE, 0, nullptr, nullptr, startup,
                        &info))
        return -1;
    DWORD exitCode = 0;
    WaitForSingleObject(info.hProcess, INFINITE);
    GetExitCodeProcess(info.hProcess, &exitCode);
    CloseHandle(info.hProcess);
    if (info.hThread) CloseHandle(info.hThread);
    return (int32_t)exitCode;
}

int IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The program name as the runtime reads it: up to the first blank outside
// double quotes, the quotes dropped (a file name holds none, so
// backslashes are plain). 0 when it is empty or does not fit.
int ProgramName(const char* line, char* name, int size) {
    while (IsBlank(*line))
        ++line;
    int used = 0;
    int quoted = 0;
    for (; *line && (quoted || !IsBlank(*line)); ++line) {
        if (*line == '"') {
            quoted = !quoted;
            continue;
        }
        if (used >= size - 1) return 0;
        name[used++] = *line;
    }
    name[used] = '\0';
    return used > 0;
}

int HasDirectoryPart(const char* name) {
    return strpbrk(name, "\\/:") != nullptr;
}

int HasExtension(const char* name) {
    const char* last = name;
    for (const char* p = name; *p; ++p)
        if (*p == '\\' || *p == '/' || *p == ':') last = p + 1;
    return strchr(last, '.') != nullptr;
}

int IsFile(const char* path) {
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// `name` in `directory`, or spelt out from the current directory when that
// is null (a name that is already absolute stays as it is).
int Place(const char* directory, const char* name, char* out, int size) {
    if (directory) return PathJoin(directory, name, out, size);
    if (PathIsAbsolute(name)) {
        if ((int)strlen(name) >= size) return 0;
        memcpy(out, name, strlen(name) + 1);
        return 1;
    }
    return PathAbsolute(name, out, (size_t)size);
}

// `name` there, with ".exe" first when it has no extension, as Windows
// completes a program's name.
int FindIn(const char* directory, const char* name, char* program, int size) {
    char withExe[kProgramSize];
    size_t length = strlen(name);
    if (!HasExtension(name) && length + 5 <= sizeof withExe) {
        memcpy(withExe, name, length);
        memcpy(withExe + length, ".exe", 5);
        if (Place(directory, withExe, program, size) && IsFile(program)) return 1;
    }
    return Place(directory, name, program, size) && IsFile(program);
}

// The directories a bare name is looked for in: the system directory, the
// Windows directory, then each absolute directory of PATH.
int SearchBare(const char* name, char* program, int size) {
    char directory[kProgramSize];
    UINT length = GetSystemDirectoryA(directory, sizeof directory);
    if (length && length < sizeof directory && FindIn(directory, name, program, size)) return 1;
    length = GetWindowsDirectoryA(directory, sizeof directory);
    if (length && length < sizeof directory && FindIn(directory, name, program, size)) return 1;
    char list[kSearchListSize];
    DWORD listLength = GetEnvironmentVariableA("PATH", list, sizeof list);
    if (!listLength || listLength >= sizeof list) return 0;
    for (char* entry = list; *entry;) {
        char* end = strchr(entry, ';');
        if (end) *end = '\0';
        // An empty or a relative entry would mean the current directory.
        if (PathIsAbsolute(entry) && FindIn(entry, name, program, size)) return 1;
        if (!end) break;
        entry = end + 1;
    }
    return 0;
}

// Starts `commandLine` in `directory` and waits. With `find`, the program
// is found there first (ProcessFindProgram) and passed as the application
// name.
int32_t Run(const char* commandLine, const char* directory, int inheritStdHandles, int hideWindow,
            int find, int bareInDirectory) {
    char command[kCommandSize];
    lstrcpynA(command, commandLine ? commandLine : "", kCommandSize);

    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    if (!inheritStdHandles) startup.dwFlags |= STARTF_USESTDHANDLES; // handles stay null
    if (hideWindow) {
        startup.dwFlags |= STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_HIDE;
    }

    // The child starts in the process's current directory. When it cannot
    // be saved (too long) or `directory` cannot be entered, a relative
    // program name would resolve elsewhere: nothing is started.
    char saved[kSavedDirectorySize];
    if (directory) {
        if (!RuntimeGetcwd(saved, kSavedDirectorySize)) return -1;
        if (RuntimeChdir(directory) != 0) return -1;
    }
    char program[kProgramSize];
    int32_t result = -1;
    if (!find || ProcessFindProgram(command, bareInDirectory, program, sizeof program)) {
        // What the tool has printed comes before what the child prints.
        fflush(stdout);
        result = StartAndWait(find ? program : nullptr, command, &startup);
    }
    if (directory) RuntimeChdir(saved);
    return result;
}

} // namespace

int ProcessFindProgram(const char* commandLine, int bareHere, char* program, int size) {
    if (!program || size <= 0) return 0;
    program[0] = '\0';
    char name[kProgramSize];
    if (!commandLine || !ProgramName(commandLine, name, sizeof name)) return 0;
    if (HasDirectoryPart(name) || bareHere) return FindIn(nullptr, name, program, size);
    return SearchBare(name, program, size);
}

int32_t ProcessRunProgram(const char* commandLine, const char* directory, int bareInDirectory,
                          int inheritStdHandles) {
    return Run(commandLine, directory, inheritStdHandles, 0, 1, bareInDirectory);
}

int32_t ProcessRun(const char* commandLine, const char* directory, int inheritStdHandles,
                   int hideWindow) {
    return Run(commandLine, directory, inheritStdHandles, hideWindow, 0, 0);
}

int32_t ProcessRun(const char* commandLine, const char* directory, int inheritStdHandles) {
    return ProcessRun(commandLine, directory, inheritStdHandles, 0);
}
