// The operations waiting for the next reboot: on the NT family
// PendingFileRenameOperations under the Session Manager key, where MoveFileExA
// with MOVEFILE_DELAY_UNTIL_REBOOT puts them; on the older family, which has
// no such MoveFileExA, the [rename] section of WININIT.INI in the Windows
// directory. The lists' one parser, the one place that schedules, and the
// edits this program makes to them. Both lists are read on either family
// (a reboot carries out the NT list, then WININIT.INI's).
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

// One operation, its strings as recorded (with the "\??\" prefixes and a
// replacing rename's "!"): `from` moved to `to`, or deleted (`to` empty).
struct PendingOperation {
    std::string from;
    std::string to;
};

// The list's REG_MULTI_SZ data as operations, in order. The strings are
// read in pairs, so an empty string is a deletion's target, not the end;
// only an odd empty string at the very end is the list's terminator. A
// damaged tail (a last string without its pair, the terminator missing or
// not) is a deletion of that string, as the reboot carries it out; an edit
// writes it back as one.
std::vector<PendingOperation> PendingParse(const char* data, size_t size);
// The path a recorded string names: without "!" and "\??\" (or "\\?\").
std::string PendingPathOf(const std::string& recorded);

// 1 when `path` is on a network share (a "\\\\server\\share" path, or a
// drive Windows reports remote): Windows carries out reboot operations
// before the network is there, so none can be scheduled for it.
int PendingOnNetwork(const char* path);

// Schedules `from`'s deletion (`to` null) or its move onto `to` at the next
// reboot (to a `to` already scheduled for deletion, as a replacement
// is). The older family gets a line of WININIT.INI's [rename] section:
// "NUL=FROM" or "TO=FROM", the paths absolute and in their short form where
// they have one (its start reads them before long names exist); the section's
// keys repeat, so it is read and written whole. 1 when scheduled; 0 with the
// error in GetLastError (ERROR_NOT_SUPPORTED for a path PendingOnNetwork
// names, which is never handed on).
int PendingSchedule(const char* from, const char* to);

// The whole list, in order (empty when nothing is pending): the NT list,
// then WININIT.INI's. 0 when it cannot be read.
int PendingRead(std::vector<PendingOperation>* operations);
// WININIT.INI's [rename] section alone, as operations (`to` empty for a
// deletion). 0 when it cannot be read.
int PendingReadRename(std::vector<PendingOperation>* operations);

// Withdraws the latest pending operation that deletes `from` (`to` null) or
// moves it to `to`. Paths compare by their canonical keys (absolute against
// the current directory, separators folded, "." and ".." resolved, case
// folded), as Windows resolves them. Operations on other paths, and earlier
// ones on the same paths, stay. 1 when one was withdrawn; 0 when none
// matched, or the list could not be read or written back.
int PendingWithdraw(const char* from, const char* to);
// Whether an operation that PendingWithdraw(from, to) would withdraw is
// pending: 1 yes, 0 no (also when there is no list at all), -1 when the
// list cannot be read.
int PendingHolds(const char* from, const char* to);
// 1 when the latest pending operation on `path` (a move from or onto it, or
// its deletion) is its deletion: the reboot deletes it already. 0
// otherwise, -1 when a list cannot be read.
int PendingWillDelete(const char* path);
// 1 when the latest pending operation on `to` (its deletion, or a move from
// or onto it) is the move of `from` onto it: what the reboot leaves at `to`
// is then `from`'s content. 0 otherwise (also when there is no list at
// all), -1 when the list cannot be read.
int PendingIsReplacing(const char* from, const char* to);
