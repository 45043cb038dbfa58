// Accounts and reparse points of the simulated machine.
//
// A simulated process runs as its host user: root is an administrator,
// another host user an ordinary account. A directory made without an access
// list of its own inherits its parent's: where every account may create
// (host mode with write for others, as C:\Windows\Temp's 1777), every
// account may create in the new directory too, as Windows' inherited access
// lets users add files and folders there. A private access list (the owner,
// SYSTEM and Administrators) is the host mode 0700 with the owner's uid.
//
// A host symbolic link is a reparse point: listings and attribute queries
// report FILE_ATTRIBUTE_REPARSE_POINT (with FILE_ATTRIBUTE_DIRECTORY when
// it leads to a directory), and deleting it removes the link itself. The
// drive links of dosdevices are the machine's own plumbing, not links.
#pragma once

#include "platform/posix/win32_posix.h"

// The security descriptor that CreateDirectoryA takes for a private
// directory (PlatformCreatePrivateDirectory passes it).
LPVOID SimPrivateDescriptor(void);

// Gives the directory just made at `host` the access its parent passes on.
void SimInheritAccess(const char* host);

// 1 when the entry at `host` (its last name, not followed) is a reparse
// point.
int SimIsReparsePoint(const char* host);

// The attributes of a reparse point at `host`.
DWORD SimReparseAttributes(const char* host);
