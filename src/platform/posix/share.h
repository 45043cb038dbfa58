// Share modes of open files, honoured across processes.
//
// A holder's CreateFileA access and share mode are recorded as open file
// description locks on marker bytes of the file, so the kernel drops them
// when the holder closes the file, exits or is killed. The other simulated
// calls ask SimShareConflict before they read, write, delete or rename.
#pragma once

#include "platform/posix/win32_posix.h"

enum SimShareOp {
    SimShareRead = 1,   // open for reading
    SimShareWrite = 2,  // open for writing
    SimShareDelete = 4, // delete the file
    SimShareRename = 8, // rename or move the file
};

// 0 when every current holder of the host file allows the operations, else
// the Win32 error the operation fails with (ERROR_SHARING_VIOLATION, or
// ERROR_ACCESS_DENIED for a file mapped as an image).
DWORD SimShareConflict(const char* hostPath, unsigned ops);

// Records a holder on an open descriptor: the access it has (GENERIC_READ,
// GENERIC_WRITE, DELETE) and what it shares (FILE_SHARE_*). Returns 1, or 0
// with errno set when the locks cannot be taken.
int SimShareHold(int fd, DWORD access, DWORD share);
// Marks the file open on the descriptor as mapped as an image.
int SimShareHoldImage(int fd);
