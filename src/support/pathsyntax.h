// Windows path syntax in one place: separators, roots, "." and ".." steps,
// and the canonical key that tells whether two spellings name one file.
// Text work only: the current directory is the one thing read, no file is
// touched, nothing is logged, every buffer lives in the call.
//
// Roots, by PathRootLength:
//   "C:\" or "C:/"       3  a drive root
//   "C:"                 2  drive-relative: "C:x" is x in drive C's current
//                           directory (the current directory when it is on
//                           C:, else C's root)
//   "\\server\share\"    the whole prefix, the separator after the share
//                        included ("\\server\share" or "\\server" when
//                        nothing follows)
//   "\" or "/"           1  rooted: the root of the current directory's drive
//                           or share
//   anything else        0  relative
// A path with a root other than "C:" or none is absolute: ".." never climbs
// above that root. A relative path keeps its leading ".." steps.
#pragma once

#include <stddef.h>

// The longest path the program takes: MAX_PATH, 259 characters and the
// terminator, as the Windows calls it makes (the ANSI ones) take them. A
// buffer for a path holds at least this; a path that does not fit its
// buffer fails, it is never cut.
const int kPathSize = 260;
const int kPathMax = kPathSize - 1;

// 1 for "\" and "/".
int PathIsSeparator(char c);
int PathRootLength(const char* path);

// Writes `path` with its separators folded to "\", repeated separators,
// "." steps and a trailing separator dropped, the periods and blanks that
// Windows drops from the ends of names dropped, and each ".." step taken back
// with the step before it (never above the root). Case is kept. A root alone
// stays a root ("C:\", "\"); a relative path that resolves to nothing
// becomes ".". 1 on success, 0 when the result does not fit `size`
// (counting the terminator).
int PathNormalize(const char* path, char* out, size_t size);

// PathNormalize of the path made absolute against the current directory
// (see the roots above). Case is kept: this is a spelling fit to print, to
// write into lists and to open. 0 when it does not fit or the current
// directory cannot be read.
int PathAbsolute(const char* path, char* out, size_t size);

// A name's byte folded to upper case as NTFS folds letters, for the
// system's ANSI code page: every letter of code page 1252; elsewhere ASCII
// letters only (a code page of two-byte characters has ASCII bytes inside
// its characters, which this fold would take for letters).
char PathFoldCase(char c);

// The identity of a file: PathAbsolute with its letters folded to upper
// case (PathFoldCase), as Windows compares names. Two spellings name one file exactly when
// their keys are equal. Compare keys, never print or open them. 1 on
// success, 0 when it does not fit.
int PathCanonicalKey(const char* path, char* out, size_t size);
