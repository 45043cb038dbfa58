// On Windows the runtime's own functions take the program's paths as they are.
#include "platform/win32.h"

#include <direct.h>
#include <io.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>

FILE* RuntimeFopen(const char* path, const char* mode) { return fopen(path, mode); }

int RuntimeStat(const char* path, RuntimeStatInfo* info) {
    struct _stati64 st;
    if (!info) {
        errno = EINVAL;
        return -1;
    }
    // The 64-bit variant keeps sizes of 2 GB and more from overflowing.
    if (_stati64(path, &st) != 0) return -1;
    info->isDirectory = (st.st_mode & _S_IFDIR) ? 1 : 0;
    info->isRegular = (st.st_mode & _S_IFMT) == _S_IFREG ? 1 : 0;
    info->size = info->isDirectory ? 0 : (long long)st.st_size;
    return 0;
}

int RuntimeMkdir(const char* path) { return _mkdir(path); }
int RuntimeChdir(const char* path) { return _chdir(path); }
// Unlike on POSIX, the Windows runtime's rename fails when `to` already exists.
int RuntimeRename(const char* from, const char* to) { return rename(from, to); }
int RuntimeRemove(const char* path) { return remove(path); }
char* RuntimeGetcwd(char* buffer, int size) { return _getcwd(buffer, size); }

int RuntimeCommit(FILE* stream) {
    // The order matters: _commit writes out only what has reached the descriptor, so data still in
    // the stream's buffer would be missed. A failed flush returns before the commit.
    if (fflush(stream) != 0) return -1;
    return _commit(_fileno(stream)) == 0 ? 0 : -1;
}

void RuntimeExitNow(int code) {
    fflush(nullptr);
    // _exit marks the runtime's exit processing done, so neither its atexit
    // table nor its unload at ExitProcess runs the static destructors.
    _exit(code);
}
