// The change journal: remembers files before a removal changes them and puts
// them back when it fails or is interrupted.
#pragma once

int JournalStart(const char* directory);
void JournalPause(void);
void JournalResume(void);
// 1 when the file was remembered or there was nothing to do, 0 on failure.
int JournalRemember(const char* path);
int JournalRollback(void);
void JournalClose(void);
void JournalLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// 1 while the journal is started and not paused.
int JournalIsActive(void);
// Records a reboot operation this removal scheduled (`to` null: a deletion)
// and any aside file it made, so a rollback can withdraw them.
void JournalRememberReboot(const char* from, const char* to);
