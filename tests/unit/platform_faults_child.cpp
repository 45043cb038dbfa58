// A small program for the fault-switch tests: each argument group is one
// step, carried out in order on the simulated machine.
//   fopen PATH MODE | fputs TEXT | fwrite TEXT | fprintf TEXT | fflush |
//   commit | fclose                      one stream at a time
//   create PATH | write TEXT | flush | close
//                                        one file handle at a time
//   move FROM TO | delete PATH           MoveFileExA, DeleteFileA
//   link FROM TO                         CreateHardLinkA (TO the new name)
// A step that fails prints "step N failed" on standard error and ends the
// program with 3, unless its name begins with '?' ("?delete PATH"): then the
// program goes on.
#include "platform/win32.h"

#include <stdio.h>
#include <string.h>

namespace {

FILE* stream;
HANDLE file = INVALID_HANDLE_VALUE;

// Runs the step at argv[0]; returns how many arguments it took, 0 on failure.
int Step(int argc, char** argv) {
    const char* name = argv[0][0] == '?' ? argv[0] + 1 : argv[0];
    const char* a = argc > 1 ? argv[1] : "";
    const char* b = argc > 2 ? argv[2] : "";
    if (strcmp(name, "fopen") == 0) return (stream = RuntimeFopen(a, b)) ? 3 : 0;
    if (strcmp(name, "fputs") == 0) return fputs(a, stream) >= 0 ? 2 : 0;
    if (strcmp(name, "fwrite") == 0) return fwrite(a, 1, strlen(a), stream) == strlen(a) ? 2 : 0;
    if (strcmp(name, "fprintf") == 0) return fprintf(stream, "%s", a) >= 0 ? 2 : 0;
    if (strcmp(name, "fflush") == 0) return fflush(stream) == 0 ? 1 : 0;
    if (strcmp(name, "commit") == 0) return RuntimeCommit(stream) == 0 ? 1 : 0;
    if (strcmp(name, "fclose") == 0) return fclose(stream) == 0 ? 1 : 0;
    if (strcmp(name, "create") == 0) {
        file = CreateFileA(a, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        return file != INVALID_HANDLE_VALUE ? 2 : 0;
    }
    if (strcmp(name, "write") == 0) {
        DWORD written = 0;
        return WriteFile(file, a, (DWORD)strlen(a), &written, nullptr) ? 2 : 0;
    }
    if (strcmp(name, "flush") == 0) return FlushFileBuffers(file) ? 1 : 0;
    if (strcmp(name, "close") == 0) return CloseHandle(file) ? 1 : 0;
    if (strcmp(name, "move") == 0) return MoveFileExA(a, b, 0) ? 3 : 0;
    if (strcmp(name, "link") == 0) return CreateHardLinkA(b, a, nullptr) ? 3 : 0;
    if (strcmp(name, "delete") == 0) return DeleteFileA(a) ? 2 : 0;
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1, step = 1; i < argc; ++step) {
        int taken = Step(argc - i, argv + i);
        if (!taken && argv[i][0] == '?' && i + 1 < argc) {
            // Its arguments are those of a step that succeeds.
            i += strcmp(argv[i] + 1, "move") == 0 || strcmp(argv[i] + 1, "link") == 0 ? 3 : 2;
            continue;
        }
        if (!taken) {
            fprintf(stderr, "step %d failed\n", step);
            return 3;
        }
        i += taken;
    }
    return 0;
}
