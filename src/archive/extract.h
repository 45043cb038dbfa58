// Extraction of backup archives over a directory.
#pragma once

#include "archive/archive.h"

int ArchiveExtractToDir(const char* archivePath, const char* directory);
// ArchiveExtractToDir that also hands back the archive error code (of the
// open, or the one the extraction left), for callers that report it.
int ArchiveExtractToDirWithError(const char* archivePath, const char* directory, int* error);
int ArchiveExtractAll(ArchiveHandle* handle, const char* directory, int overwrite, int* error);
int ArchiveExtractMember(ArchiveHandle* handle, const char* memberName, const char* target,
                         int overwrite, int* error);
