// Hard links, where the system has them.
//
// CreateHardLinkA is missing from Windows 95, 98 and Me (and NT 4), and the
// program must still load there: it is looked up when first needed, never
// imported. A system without it fails the call with
// ERROR_CALL_NOT_IMPLEMENTED; a volume without links (FAT) with
// ERROR_INVALID_FUNCTION, and two volumes with ERROR_NOT_SAME_DEVICE.
#pragma once

// Makes `newName` a second name of the file `existing`; TRUE on success,
// else FALSE with GetLastError set.
int PlatformCreateHardLink(const char* newName, const char* existing);

// Makes `link` a symbolic link to `target` (a directory link when
// `directory` is set), for tests of what a walk does with reparse points.
// CreateSymbolicLinkA is missing before Vista and looked up likewise; TRUE
// on success, else FALSE with GetLastError set.
int PlatformCreateSymbolicLink(const char* link, const char* target, int directory);
