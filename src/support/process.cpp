// Runs one command line as a child process and waits for it.
#include "support/process.h"

#include "platform/win32.h"

#include <stdio.h>
#include <string.h>

namespace {

const int kCommandSize = 1024;
const int kSavedDirectorySize = 512;

int32_t StartAndWait(char* command, STARTUPINFOA* startup) {
    PROCESS_INFORMATION info;
    memset(&info, 0, sizeof info);
    if (!CreateProcessA(nullptr, command, nullptr, nullptr, TRUE, 0, nullptr, nullptr, startup,
                        &info))
        return -1;
    DWORD exitCode = 0;
    WaitForSingleObject(info.hProcess, INFINITE);
    GetExitCodeProcess(info.hProcess, &exitCode);
    CloseHandle(info.hProcess);
    if (info.hThread) CloseHandle(info.hThread);
    return (int32_t)exitCode;
}

} // namespace

int32_t ProcessRun(const char* commandLine, const char* directory, int inheritStdHandles,
                   int hideWindow) {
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
    // What the tool has printed comes before what the child prints.
    fflush(stdout);
    int32_t result = StartAndWait(command, &startup);
    if (directory) RuntimeChdir(saved);
    return result;
}

int32_t ProcessRun(const char* commandLine, const char* directory, int inheritStdHandles) {
    return ProcessRun(commandLine, directory, inheritStdHandles, 0);
}
