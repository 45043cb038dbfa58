// Operations deferred to the next reboot, kept in the registry value
// PendingFileRenameOperations under
// HKLM\SYSTEM\CurrentControlSet\Control\Session Manager, as Windows keeps
// them: pairs of "\??\FROM" and "" (delete) or "!\??\TO" (replace).
#pragma once

#include "platform/posix/win32_posix.h"

// Appends one operation; `to` null means delete `from`. Returns 0 or the
// Win32 error.
DWORD SimPendingAppend(const char* from, const char* to);

// Carries out every pending operation in order and clears the list.
// Returns 1 on success.
int SimReboot(void);
