// File and path utilities over narrow Windows paths. Nothing here logs;
// every working buffer lives in the call, so all of it may run on the
// console handler's thread.
#pragma once

#include <stdint.h>

int FileExists(const char* path);   // can be opened for reading
int32_t FileSize(const char* path); // 0 when missing or unreadable; INT32_MAX at most
int FileIsDirectory(const char* path);
int FileDelete(const char* path); // the result of DeleteFileA
// 1 when every byte was read and written (a read error or a lost last block
// fails the copy).
int FileCopy(const char* source, const char* destination);
// Deletes nothing, and returns 0, for a path that names a drive root (empty,
// "C:", "C:\" or "C:/", a lone separator) or a share's ("\\server\share").
// An entry whose path would not fit 511 characters is left alone and its
// directory reported as not removed.
int DirDeleteTree(const char* directory);
int DirCopyTree(const char* source, const char* destination);
int PathIsAbsolute(const char* path);
// Joins into `out` (size counts the terminator). Returns 1 when the whole
// result fitted, 0 when it was cut: callers treat a cut path as a failure.
int PathJoin(const char* directory, const char* relative, char* out, int32_t size);
// 0, creating nothing, for a path longer than kPathMax.
int PathMakeParents(const char* path);
// The directory part of `path` (up to its last separator, empty when it has
// none) into `out`, and its length; -1, with `out` empty, when the path does
// not fit `size` (the terminator counted): a cut path's directory is not
// the path's.
int32_t PathDirName(const char* path, char* out, int32_t size);
