// Path-taking functions of the C runtime.
//
// Only Windows accepts backslash and drive-letter paths natively, so the
// modules never call fopen, stat, mkdir, chdir, getcwd, rename or remove
// directly. On Windows these are the runtime functions themselves; on POSIX
// they translate the path through the simulated machine and give text mode
// its Windows meaning (CR LF written for "\n", CR LF read back as "\n").
// The stream output calls (fwrite, fputs, fprintf, fflush, fclose) keep
// their own names; on POSIX the simulation defines them over the C library's
// so its fault switch reaches them.
#pragma once

#include <stdio.h>

struct RuntimeStatInfo {
    long long size;  // bytes; 0 for a directory
    int isDirectory; // 1 for a directory (a drive root counts as one)
    int isRegular;   // 1 for a file that holds data: not a directory, device or pipe
};

FILE* RuntimeFopen(const char* path, const char* mode);
// 0 on success, -1 with errno set on failure.
int RuntimeStat(const char* path, RuntimeStatInfo* info);
int RuntimeMkdir(const char* path);
int RuntimeChdir(const char* path);
int RuntimeRename(const char* from, const char* to);
int RuntimeRemove(const char* path);
// The current directory as the program's own paths spell it; null on failure
// (errno ERANGE when it does not fit).
char* RuntimeGetcwd(char* buffer, int size);
// Makes what was written to the stream durable: fflush, then _commit of its
// descriptor (the runtime's FlushFileBuffers). 0, or -1 with errno set.
int RuntimeCommit(FILE* stream);
// Ends the process with `code` at once: every stream is flushed first, but
// no atexit function and no static destructor runs (the runtime's _exit
// after fflush). For a thread that ends the run while another thread may
// still read the process's state, which exit() would destroy under it.
[[noreturn]] void RuntimeExitNow(int code);
