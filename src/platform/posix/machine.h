// The simulated Windows machine: a directory laid out like a Wine prefix.
//
//   <root>/dosdevices/c: -> ../drive_c      drive letters
//   <root>/dosdevices/z: -> /
//   <root>/drive_c/Windows/System32          the system directory
//   <root>/family                            "9x" for the older family
//
// The root is FIXWRIGHT_MACHINE, or ~/.fixwright/machine when unset; it is
// created on first use. Everything in platform/posix/ reaches host files
// through SimHostPath, so drive letters and both separators mean the same
// thing in every simulated call.
#pragma once

#include "platform/posix/win32_posix.h"

#include <stddef.h>
#include <sys/stat.h>

// A name's byte as Windows compares it: NTFS folds every letter to upper
// case. The machine's ANSI code page is 1252 (GetACP), and a name is kept on
// the host as its code-page bytes, so that is the fold: ASCII letters, the
// accented ones (0xE0-0xFE but the sign 0xF7) and the four that lie apart.
// Letters without an upper case in the code page (0xB5, 0xDF) stay.
inline char SimFoldCase(char c) {
    unsigned char u = (unsigned char)c;
    if ((u >= 'a' && u <= 'z') || (u >= 0xe0 && u <= 0xfe && u != 0xf7)) return (char)(u - 0x20);
    switch (u) {
    case 0x9a: // s caron
    case 0x9c: // oe
    case 0x9e: // z caron
        return (char)(u - 0x10);
    case 0xff: // y diaeresis
        return (char)0x9f;
    default:
        return c;
    }
}

// Absolute host path of the machine root (created on first use).
const char* SimMachineRoot(void);

// A host path below the machine root, such as "registry" or "services/x".
// Returns 1, or 0 when it does not fit.
int SimMachinePath(const char* relative, char* out, size_t size);

// Translates a Windows path (drive letters, backslashes, "\??\" prefix) into
// a host path. A name ending in a period loses it and the last name loses
// its trailing periods and blanks, as Windows normalises paths. Names
// ignore case as on Windows: each component takes the
// spelling of an existing entry that matches it ignoring case (SimFoldCase), and
// what does not exist yet keeps the case it was given. Returns 1, or 0 when
// the result does not fit (the caller fails with ERROR_FILENAME_EXCED_RANGE
// or ENAMETOOLONG).
int SimHostPath(const char* windowsPath, char* out, size_t size);

// What the translation learnt of the host path on its way: the status a
// stat(2) of it would give, when that is known, so the call need not ask
// again. Known when the path was found as it stands (and is no symbolic
// link) or when its last name was found missing.
struct SimPathStatus {
    int known;
    int exists; // when known: st holds its status, else `error` says why not
    struct stat st;
    int error;
};

// SimHostPath, filling `status`.
int SimHostPathStatus(const char* windowsPath, char* out, size_t size, SimPathStatus* status);

// stat(2) and lstat(2) of `hostPath`, answered from `status` when that is
// known (a symbolic link never is, so the two agree then).
int SimStat(const char* hostPath, const SimPathStatus& status, struct stat* st);
int SimLstat(const char* hostPath, const SimPathStatus& status, struct stat* st);

// open(2) with `flags`; when the file was `missing` and the flags may
// create it, asks for it to be made anew first, so that `*created` tells
// whether this open made it. Fails as open(2) does.
int SimOpenCreating(const char* hostPath, int flags, mode_t mode, bool missing, bool* created);

// The translation alone, every name spelt as given.
int SimHostPathAsGiven(const char* windowsPath, char* out, size_t size);

// The translation with the directories looked up and the last name spelt as
// given: what a rename that changes only a name's case renames to.
int SimHostPathForNew(const char* windowsPath, char* out, size_t size);

// After a move that replaced another file (host `hostPath`, found under
// that file's spelling): NTFS drops the replaced file's name and gives the
// moved one the new name as `windowsPath` spells it. Renames `hostPath` to
// that spelling, in place; left as it is when that fails.
void SimRespellReplaced(const char* windowsPath, char* hostPath, size_t size);

// The case lookup of SimHostPath on a host path, in place (folding ASCII
// case never changes a name's length).
void SimResolveCase(char* hostPath);

// ERROR_INVALID_NAME when the last name of a host path is one Windows does
// not let a program create: a control character or one of <>:"|?* in it,
// or a device name (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, with or
// without an extension; Windows would open the device). Else 0.
DWORD SimNameError(const char* hostPath);

// The host mode of a file a call creates: a name ending in ".exe" is made
// executable, so that a program copied with file calls can be started as on
// Windows; `readOnly` takes every write bit away.
mode_t SimNewFileMode(const char* hostPath, int readOnly);

// 1 when both describe one file (a name matched in another case).
int SimSameFile(const struct stat& a, const struct stat& b);

// The error Windows gives for a host path that does not exist: 2 when its
// directory exists, 3 when the directory itself is missing.
DWORD SimMissingError(const char* hostPath);

// 1 when the machine is set to the older Windows family.
int SimOlderFamily(void);
// Sets the family: 1 older, 0 NT. Returns 1 on success.
int SimSetOlderFamily(int older);

// The Win32 error that best matches a POSIX errno.
DWORD SimErrorFromErrno(int error);
// The runtime errno that best matches a Win32 error.
int SimErrnoFromError(DWORD error);
