// The locked-file log (InstallORV\locked.log): the file operations waiting
// for the next reboot, appended by deferred deletion and by extraction.
#pragma once

// Appends `lines` to the log at `logPath`, scheduling the log itself for
// deletion at the next reboot when it does not exist yet. Returns 1, or 0
// when the log cannot be opened, its deletion cannot be scheduled (it would
// outlive the reboot) or the journal does not take it (the caller reports
// "Can't append to file"); the log is then left alone.
int LockedLogAppend(const char* logPath, const char* lines);
