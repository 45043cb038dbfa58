// Extraction of backup archives over a directory.
#pragma once

#include "archive/archive.h"
#include "support/pathsyntax.h"

#include <stdint.h>

struct ArchivePrefetch;

// A member's target: the directory extracted into joined with its name;
// any path Windows takes.
constexpr int32_t ArchiveTargetSize = kPathSize;

int ArchiveExtractToDir(const char* archivePath, const char* directory);
// ArchiveExtractToDir that also hands back the archive error code (of the
// open, or the one the extraction left), for callers that report it.
int ArchiveExtractToDirWithError(const char* archivePath, const char* directory, int* error);
int ArchiveExtractAll(ArchiveHandle* handle, const char* directory, int overwrite, int* error);
// ArchiveExtractAll with bodies decoded ahead by `prefetch` (may be null),
// started on this handle alone.
int ArchiveExtractAllPrefetched(ArchiveHandle* handle, const char* directory, int overwrite,
                                ArchivePrefetch* prefetch, int* error);
int ArchiveExtractMember(ArchiveHandle* handle, const char* memberName, const char* target,
                         int overwrite, int* error);

// The extraction of ArchiveExtractToDirWithError (its failure line
// included) over an archive its caller opened and closes: bodies decoded
// ahead come from `prefetch` (may be null), and the entries marked in
// `passedOver` (by their place in the handle's list; may be null) are not
// written at all.
int ArchiveExtractOpened(ArchiveHandle* handle, const char* archivePath, const char* directory,
                         ArchivePrefetch* prefetch, const unsigned char* passedOver, int* error);
// The file a member named `name` writes when every member is extracted
// into `directory` (kept apart from a directory found in its place): 1 with
// the path in `out`, 0 when the member fails before anything is written
// (its name climbs out of the directory, or the path does not fit).
// `out` holds ArchiveTargetSize bytes.
int ArchiveMemberTarget(const char* directory, const char* name, char* out);

// The free space check an extraction of every member into `directory`
// makes before it writes (the entries marked in `passedOver` left out; may
// be null): 1 when each volume it writes to has room for the lengths its
// members declare. Else 0, with the first volume short of room in `volume`
// (ArchiveTargetSize bytes), what its members declare there in `need` and
// what is free in `available`. A volume whose free space cannot be asked
// passes.
int ArchiveFreeSpaceFits(ArchiveHandle* handle, const char* directory,
                         const unsigned char* passedOver, char* volume, uint64_t* need,
                         uint64_t* available);
