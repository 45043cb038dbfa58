// Share modes of open files, honoured across processes.
//
// A holder's CreateFileA access and share mode are recorded as open file
// description locks (F_OFD_SETLK, shared) on marker bytes far beyond any
// real data: one byte per kind of access held, one per kind of sharing
// denied, one for a mapped image. The kernel drops them when the holder
// closes the file, exits or is killed, and they are seen from any open file
// description, in this process or another, through F_OFD_GETLK. The other
// simulated calls ask SimShareConflict before they read, write, delete or
// rename.
#pragma once

#include "platform/posix/win32_posix.h"

enum SimShareOp {
    SimShareRead = 1,   // open for reading
    SimShareWrite = 2,  // open for writing
    SimShareDelete = 4, // delete the file
    SimShareRename = 8, // rename or move the file
};

// 0 when every current holder of the host file allows the operations, else
// the Win32 error the operation fails with: ERROR_SHARING_VIOLATION, or
// ERROR_ACCESS_DENIED when deleting a file mapped as an image.
DWORD SimShareConflict(const char* hostPath, unsigned ops);

// 0 when a new open on `fd` (not yet a holder) with this access and share
// mode agrees with every current holder, both ways, else
// ERROR_SHARING_VIOLATION.
DWORD SimShareOpenConflict(int fd, DWORD access, DWORD share);

// Records a holder on an open descriptor (opened for reading): the access it
// has (GENERIC_READ, GENERIC_WRITE, DELETE, GENERIC_ALL) and what it shares
// (FILE_SHARE_*). Returns 1, or 0 with errno set when the locks cannot be
// taken.
int SimShareHold(int fd, DWORD access, DWORD share);
// Marks the file open on the descriptor as mapped as an image.
int SimShareHoldImage(int fd);
