// Helpers shared by the journal and deferred-deletion tests: host paths of
// machine paths, whole-tree snapshots, the pending reboot list, holders.
#pragma once

#include "platform/win32.h"

#include <map>
#include <string>
#include <vector>

// The host path of a Windows path on the test machine.
std::string HostOf(const std::string& path);

// A name not used before in this process: the stem and a number.
std::string Unique(const std::string& stem);
// Writes a file (and its directories), reads it, tests it: through its host path.
void Put(const std::string& path, const std::string& content);
std::string Get(const std::string& path);
bool Exists(const std::string& path);

// Every file (with its bytes) and directory (with "<dir>") below a host
// directory, by path relative to it.
std::map<std::string, std::string> Snapshot(const std::string& hostDir);

// The pending reboot operations as "delete PATH" / "rename FROM -> TO"
// lines, paths without their "\??\" prefix, in order.
std::vector<std::string> PendingOperations();
// 1 when the PendingFileRenameOperations value exists at all.
bool PendingValueExists();

// Opens a file with the given share mode (a holder in this process).
HANDLE HoldFile(const std::string& path, DWORD share);
// Maps a file as an image, as the loader maps a library; the file handle is
// closed again, as the loader does.
HANDLE HoldImage(const std::string& path);

// The lines of a text file (host path), each without its line end.
std::vector<std::string> ReadLines(const std::string& hostPath);
// The install-log lines without their time stamp and tag.
std::vector<std::string> LogMessages(const std::string& hostPath);

// The host path of the copy that the COPIES record of journal `hostDir`
// (a host path) names for the first file whose path ends with `tail`;
// empty when no record does.
std::string CopyListedFor(const std::string& hostDir, const std::string& tail);
