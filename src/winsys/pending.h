// The operations waiting for the next reboot (PendingFileRenameOperations
// under the Session Manager key, where MoveFileExA with
// MOVEFILE_DELAY_UNTIL_REBOOT puts them): the list's one parser, and the
// edits this program makes to it.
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

// The whole list, in order (empty when nothing is pending). 0 when it
// cannot be read.
int PendingRead(std::vector<PendingOperation>* operations);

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
// 1 when the latest pending operation on `to` (its deletion, or a move from
// or onto it) is the move of `from` onto it: what the reboot leaves at `to`
// is then `from`'s content. 0 otherwise (also when there is no list at
// all), -1 when the list cannot be read.
int PendingIsReplacing(const char* from, const char* to);
