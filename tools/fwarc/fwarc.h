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
// "fwarc: ARCHIVE: error CODE (MEANING)", and " in member NAME" after it.
int FwarcFailCode(const char* archive, int code);
int FwarcFailMember(const char* archive, int code, const char* member);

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
// -v adds a header, packed sizes, totals and the comment.
int FwarcList(const char* archivePath, int verbose);
// -v names each member checked and ends with a summary line.
int FwarcTest(const char* archivePath, int verbose);
// Every member not excluded, or only the `memberCount` named ones.
int FwarcExtract(const char* archivePath, const char* directory, int memberCount, char** members);
int FwarcMain(int argc, char** argv);

// The whole usage on standard output; FwarcHelp prints one command's part
// (the whole usage without one), 0 after FwarcFail for an unknown command.
void FwarcPrintUsage();
int FwarcHelp(const char* command);
