// Operations deferred to the next reboot, kept in the registry value
// PendingFileRenameOperations under
// HKLM\SYSTEM\CurrentControlSet\Control\Session Manager, as Windows keeps
// them: pairs of "\??\FROM" and "" (delete), "\??\TO" (rename) or
// "!\??\TO" (rename replacing TO).
#pragma once

#include "platform/posix/win32_posix.h"

// Appends one operation; `to` null means delete `from`, `replace` marks a
// rename that may replace its target. Relative paths are made absolute, as
// Windows does; everything else is recorded as given. Returns 0 or the Win32
// error.
DWORD SimPendingAppend(const char* from, const char* to, int replace);

// Carries out every pending operation in order (deletions; renames, which
// replace their target only when marked so) and clears the list; then the
// older family's list, WININIT.INI's [rename] section in the Windows
// directory (its renames replace their targets), which it removes. An
// operation that fails is skipped. Returns 1, or 0 when a list cannot be
// read or cleared.
int SimReboot(void);
