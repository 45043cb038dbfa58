// The change journal: remembers files before a removal changes them and puts
// them back when it fails or is interrupted.
#pragma once

int JournalStart(const char* directory);
void JournalPause(void);
void JournalResume(void);
// 1 when the file was remembered or there was nothing to do, 0 on failure
// (the caller then leaves the file alone). The first record of a path wins.
// Refused (0) once a rollback has begun, except inside a change guard.
int JournalRemember(const char* path);
// The change guard: what changes a file (writes, deletes or appends to it)
// is wrapped in JournalChangeBegin(path) ... JournalChangeEnd(). Begin
// remembers the file; 1: the guard is held and the caller makes the whole
// change, then ends the guard; 0: the file must be left alone (it could not
// be remembered, or a rollback has begun) and nothing is held. A rollback
// waits for the change in progress and refuses every later one. Guards nest
// on one thread; a change inside another is part of it.
int JournalChangeBegin(const char* path);
void JournalChangeEnd(void);
int JournalRollback(void);
void JournalClose(void);
void JournalLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// 1 while the journal is started and not paused.
int JournalIsActive(void);
// 1 from the moment a rollback began until the next journal is started:
// nothing may change files any more.
int JournalRollbackBegun(void);
// Records a reboot operation this removal scheduled (`to` null: a deletion)
// and any aside file it made, so a rollback can withdraw them. Recorded
// while the journal is started, paused or not. The rollback deletes the
// `from` of a rename, and the `from` of a deletion when the removal made
// it: a file the journal holds as new, or an aside (a held path with one to
// ten "X" appended) that the journal holds no copy of.
void JournalRememberReboot(const char* from, const char* to);
// Before a file is restored at `path`: withdraws the deletion of `path`
// that this removal scheduled for the next reboot (the restored file would
// otherwise be deleted then). Returns 0 only when such a deletion could not
// be withdrawn.
int JournalWithdrawDeletionOf(const char* path);
