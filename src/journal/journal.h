// The change journal: remembers files before a removal changes them and puts
// them back when it fails, is interrupted, or dies (the next run recovers).
//
// Durability: every record and every copy is on disk (flushed and
// committed) before the call that made it returns 1, so a change made after
// it is always undoable, even after a crash or a power loss. A batch groups
// the flushes of many records (JournalBatchBegin).
#pragma once

int JournalStart(const char* directory);
void JournalPause(void);
void JournalResume(void);
// 1 when the file was remembered or there was nothing to do, 0 on failure
// (the caller then leaves the file alone). The first record of a file wins,
// under any spelling of it. Refused (0) once a rollback has begun, except
// inside a change guard.
int JournalRemember(const char* path);
// JournalRemember for a file the caller is about to delete: the journal may
// keep it by a hard link in place of a copy (no data copied), listed and
// rolled back exactly as a copy. The caller then deletes it under
// JournalDeleteBegin, or calls JournalEndDeletions when it stops; until
// then nothing else may change the file.
int JournalRememberForDeletion(const char* path);
// The change guard: what changes a file (writes, deletes or appends to it)
// is wrapped in JournalChangeBegin(path) ... JournalChangeEnd(). Begin
// remembers the file and makes every record durable; 1: the guard is held
// and the caller makes the whole change, then ends the guard; 0: the file
// must be left alone (it could not be remembered, or a rollback has begun)
// and nothing is held. A rollback waits for the change in progress and
// refuses every later one. Guards nest on one thread; a change inside
// another is part of it.
int JournalChangeBegin(const char* path);
// The guard of a deletion (or its deferral): JournalChangeBegin, the file
// remembered as by JournalRememberForDeletion. When the deletion leaves the
// file at its path, JournalChangeEnd gives the journal a real copy of it
// in the link's place before the guard ends; a file whose link cannot be
// replaced is refused every later change.
int JournalDeleteBegin(const char* path);
void JournalChangeEnd(void);
// A step stops deleting the files it remembered for deletion: those still
// at their paths get real copies in their links' places (as above).
void JournalEndDeletions(void);

// Batches: between JournalBatchBegin and JournalBatchEnd, JournalRemember
// takes its copies and appends its records but leaves the lists' flush to
// JournalBatchEnd, which makes them all durable at once. Nothing remembered
// in a batch may be changed before JournalBatchEnd returned 1 (a
// JournalChangeBegin in between flushes first, so it stays safe). A step
// that changes many files remembers them all in one batch, then changes
// them, each under its change guard, which then finds them held and flushes
// nothing. JournalBatchEnd returns 0 when the records could not be made
// durable: the step must then change none of them.
void JournalBatchBegin(void);
int JournalBatchEnd(void);

// Puts back everything the removal changed (reboot operations withdrawn,
// new files deleted, files moved aside renamed back, copies restored with
// their attributes, new directories removed when empty). 1 when all of it
// was put back; 0 when something could not be (each item is in the install
// log, "Failed to restore ..." and the like, and in JournalUndone*): the
// journal then keeps its directory at JournalClose, so the next run can
// finish with JournalRecover. Nothing is undone after JournalMarkCommitted
// (result 1).
int JournalRollback(void);
// Discards the journal and its directory, leaving every file as it is now;
// a journal whose last rollback left something undone keeps its directory
// (the state in memory is dropped all the same).
void JournalClose(void);
// As JournalClose, but a committed journal's directory is renamed aside
// rather than deleted (or deleted when it cannot be): a thread of its own
// deletes it while the caller goes on, so that the next removal does not
// wait for the disk to let its files go.
void JournalCloseSetAside(void);
// Waits for the deletion of what JournalCloseSetAside renamed aside, and
// deletes what is left of it.
void JournalDeleteSetAside(void);
void JournalLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Savepoints: JournalSavepoint returns a mark (1 or more; 0 when the journal
// is stopped). JournalRollbackToSavepoint(mark) puts back everything changed
// after the mark exactly as JournalRollback does (files as they were at the
// mark, even those remembered before it, reboot operations made after it
// withdrawn, those withdrawn after it scheduled again) and leaves the
// journal started with the records made before the mark; later marks are
// gone. 1 when all was put back; 0 when something could not be (reported as
// for JournalRollback): the records stay, and a full JournalRollback tries
// them again.
int JournalSavepoint(void);
int JournalRollbackToSavepoint(int mark);

// The commit point: the removal is complete once the manifest's replace is
// done; this records it durably in the journal (remember the manifest like
// any file before saving it, so a death before this call rolls it back
// too). 1 when the record is on disk.
int JournalMarkCommitted(void);

// Recovery of a journal left by a removal that died (`journalDir` as
// JournalDirectory gave it). Not committed: everything is rolled back from
// the lists on disk, exactly as JournalRollback would; committed: nothing is
// undone. 1 when nothing is left undone (the caller then deletes the dead
// scratch directory, journal included); 0 when something is (reported as
// for JournalRollback; the directory must be kept for the next run). Every
// step may be repeated, so a recovery that is itself killed is run again
// from the start. `committed` (may be null) tells whether the dead removal
// had reached its commit point. Works while no journal, or another one, is
// started.
int JournalRecover(const char* journalDir, int* committed);
// The absolute journal directory of the started journal (null when stopped),
// for the marker that names it.
const char* JournalDirectory(void);

// What the last rollback, savepoint rollback or recovery left undone: one
// line per item, as logged ("Failed to restore C:\P\a.dll (error 5)").
int JournalUndoneCount(void);
const char* JournalUndoneItem(int index);

// 1 when JournalClose will keep the journal on disk for the next run (a
// rollback left work undone); 0 when it will delete it.
int JournalKeptAtClose(void);

// 1 while the journal is started and not paused.
int JournalIsActive(void);
// 1 from the moment a rollback began until the next journal is started:
// nothing may change files any more.
int JournalRollbackBegun(void);
// Records a reboot operation this removal scheduled (`to` null: a deletion),
// so a rollback can withdraw it. Recorded while the journal is started,
// paused or not. The rollback then deletes the `from` of a rename and of a
// deletion of a file the journal holds as new; an aside (a held file's path
// with one to ten "X" appended, where the file was moved out of the way) is
// renamed back over its original, or, when that fails, its deletion is
// scheduled again. Recorded before the operation is scheduled: 1 when
// recorded (or no journal is started), 0 when the record could not be
// written, and the operation must then not be scheduled.
int JournalRememberReboot(const char* from, const char* to);
// Before a file is restored at `path`: withdraws the deletion of `path`
// (under any spelling) that this removal scheduled for the next reboot (the
// restored file would otherwise be deleted then). Returns 0 only when such
// a deletion could not be withdrawn.
int JournalWithdrawDeletionOf(const char* path);
