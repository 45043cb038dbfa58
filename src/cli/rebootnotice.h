// The reboot notice: the run's last console and log line when its removals
// left files to be replaced or deleted at the next restart of Windows.
#pragma once

// Takes the reboot operations pending before the removal step.
void RebootNoticeBegin(void);
// When the removal step added operations that are still pending, prints
// how many files wait for the restart and where they are listed (the
// locked-file log when there is one). Prints nothing otherwise. The
// result is that number of files (0 when nothing waits).
int RebootNoticePrint(void);
// The number of files that the operations added since RebootNoticeBegin
// change at the reboot (a replacement and the deletion it depends on count
// once; the locked-file log's own deletion does not count).
int RebootNoticeFiles(void);
