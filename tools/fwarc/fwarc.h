// fwarc: creates, lists, checks and extracts backup archives. The pieces
// are a library so that tests and benchmarks build archives the same way.
#pragma once

#include "archive/archive.h"

#include <string>
#include <vector>

// One file to become a member.
struct FwarcMember {
    std::string source; // the file to read, as the caller spelled it
    std::string name;   // the member name, "/" between parts
    uint32_t flags;     // ArchiveFlagStored, ArchiveFlagExcluded
};

// Prints "fwarc: SUBJECT: WHAT" on stderr; returns 0 for the caller's result.
int FwarcFail(const char* subject, const char* what);
int FwarcFailCode(const char* archive, int code);

// The path made absolute against the current directory, with "." and ".."
// resolved and "/" between parts; "" when the current directory is unknown.
std::string FwarcAbsolutePath(const char* path);
// `path` relative to `base` (both absolute, as above), or "" when it is not
// below it.
std::string FwarcRelativePath(const std::string& base, const std::string& path);

// Adds the file, or every file below the directory in sorted order, named
// relative to `base`; `skip` (absolute) is left out. 0 after FwarcFail.
int FwarcCollect(const char* path, const std::string& base, const std::string& skip, uint32_t flags,
                 std::vector<FwarcMember>* members);

// Writes the member's body at the archive's current position and appends
// its entry: stored bodies as they are, others as one bzip2 stream.
// Returns 1, or 0 after FwarcFail.
int FwarcWriteMember(ArchiveHandle* archive, const char* archivePath, const FwarcMember& member);

// Writes a whole archive: members in order, then the comment (may be null).
int FwarcWriteArchive(const char* archivePath, const std::vector<FwarcMember>& members,
                      const char* comment);

int FwarcCreate(int argc, char** argv);
int FwarcList(const char* archivePath);
int FwarcTest(const char* archivePath);
int FwarcExtract(const char* archivePath, const char* directory);
int FwarcMain(int argc, char** argv);
