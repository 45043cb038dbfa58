// The Windows attributes of host files. Directory and read-only come from
// the file's mode (read-only is the absence of every write bit); hidden,
// system and archive are what SetFileAttributesA stored, in an extended
// attribute of the host file, which renames keep. A file whose attributes
// were never set is archive, as a new file on Windows is. Where the host
// file system keeps no extended attributes, hidden and system are not kept.
#pragma once

#include "platform/posix/win32_posix.h"

#include <sys/stat.h>

DWORD SimAttributesOf(const char* hostPath, const struct stat& st);

// A host time as Windows counts file times: 100 ns steps since 1601. Only
// the last write is kept; creation and access read as it.
FILETIME SimFileTime(const struct timespec& time);

// Stores the hidden, system and archive bits of `attributes`; 1, or 0 with
// errno set.
int SimStoreAttributes(const char* hostPath, DWORD attributes);

// 1 when Windows refuses to replace the file (CREATE_ALWAYS) unless the
// new attributes name its hidden and system bits again.
int SimReplaceRefused(const char* hostPath, const struct stat& st, DWORD newAttributes);
