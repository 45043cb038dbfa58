// CreateProcessA's search for the program of a command line: an unquoted
// path with blanks is tried word by word, a quoted one is taken whole. The
// programs are copies of this one, which tells by its exit code which copy
// ran and how many arguments its runtime split from the line.
#include "conform.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <string>

namespace {

const char kChildArgument[] = "child-exit";

// Copies this program to `path`; 1 on success.
int CopySelf(const std::string& path) {
    char self[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
    if (length == 0 || length >= sizeof self) return 0;
    const DWORD all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE in = CreateFileA(self, GENERIC_READ, all, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE out = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    int ok = in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE;
    char buffer[65536];
    DWORD read = 0;
    while (ok && ReadFile(in, buffer, sizeof buffer, &read, nullptr) && read > 0) {
        DWORD written = 0;
        ok = WriteFile(out, buffer, read, &written, nullptr) && written == read;
    }
    if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    return ok;
}

// Runs the command line to its end: its exit code, or the error of
// CreateProcessA plus 1000.
DWORD Run(const std::string& commandLine) {
    std::string line = commandLine;
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info;
    memset(&info, 0, sizeof info);
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info))
        return 1000 + GetLastError();
    WaitForSingleObject(info.hProcess, 30000);
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    if (info.hThread) CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return code;
}

int EndsWith(const char* text, const char* tail) {
    size_t length = strlen(text), tailLength = strlen(tail);
    if (length < tailLength) return 0;
    for (size_t i = 0; i < tailLength; ++i)
        if (tolower((unsigned char)text[length - tailLength + i]) !=
            tolower((unsigned char)tail[i]))
            return 0;
    return 1;
}

} // namespace

int ConformIsChild(int argc, char** argv) {
    return argc >= 2 && strcmp(argv[argc - 1], kChildArgument) == 0;
}

// Tens: which copy ran (1 blank.exe, 2 child.exe, 3 another); units: argc.
int ConformChildMain(int argc) {
    char self[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
    if (length == 0 || length >= sizeof self) return 99;
    int copy = EndsWith(self, "blank.exe") ? 1 : EndsWith(self, "child.exe") ? 2 : 3;
    return copy * 10 + argc;
}

CONFORM_CASE(AnUnquotedProgramPathWithBlanksIsTriedWordByWord) {
    CHECK(CreateDirectoryA(ConformPath("blank dir"), nullptr));
    std::string child = ConformPath("blank dir\\child.exe");
    CHECK(CopySelf(child));
    std::string first = ConformPath("blank.exe");
    CHECK(CopySelf(first));
    std::string unquoted = child + " " + kChildArgument;
    // "...\blank" (with .exe) comes first; its runtime splits at the blank.
    CHECK(Run(unquoted) == 13);
    CHECK(Run("\"" + child + "\" " + kChildArgument) == 22);
    CHECK(DeleteFileA(first.c_str()));
    // Windows gives the child the line as it was; Wine quotes the program
    // it found, so the child's runtime sees one argument fewer.
    DWORD second = Run(unquoted);
    if (second / 10 != 2) printf("  the unquoted line gave %lu\n", (unsigned long)second);
    CHECK(second / 10 == 2);
    TODO_WINE(second == 23);
    DWORD missing = Run(ConformPath("blank dir\\none.exe") + std::string(" ") + kChildArgument);
    CHECK(missing == 1000 + ERROR_FILE_NOT_FOUND || missing == 1000 + ERROR_PATH_NOT_FOUND);
}
