// The operations waiting for the next reboot (PendingFileRenameOperations
// under the Session Manager key, where MoveFileExA with
// MOVEFILE_DELAY_UNTIL_REBOOT puts them): withdrawing one this program
// scheduled and no longer wants.
#pragma once

// Withdraws the latest pending operation that deletes `from` (`to` null) or
// moves it to `to`. Paths compare as Windows records them: made absolute
// against the current directory, "." and ".." parts resolved, separators
// folded, the "\??\" prefix and a replacing rename's "!" set aside.
// Operations on other paths, and earlier ones on the same paths, stay.
// 1 when one was withdrawn; 0 when none matched, or the list could not be
// read or written back.
int PendingWithdraw(const char* from, const char* to);
