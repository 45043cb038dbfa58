// The run's scratch directory: the journal lives in it and scripts see it
// as $TEMPDIR.
#pragma once

// Makes a fresh directory named by `prefix` and a number, under the
// directory named by TMP when that exists, else under the current
// directory, and sets ScratchDir to its absolute path. 1 when made. The
// directory is private (only this account, SYSTEM and Administrators may
// use it; checked once made) and new: a name that is taken is never used.
int ScratchDirCreate(const char* prefix);
// The directory ScratchDirCreate makes it in, as an absolute path; 1 when
// it fits `size`.
int ScratchBaseDir(char* out, int size);
// The two halves of ScratchDirCreate, for a run that must record the path
// before the directory exists (a run that dies between the two then leaves
// nothing unnamed): sets ScratchDir to a free name, 1 when one was found;
// then makes it, 1 when made, else forgets the path and gives 0.
int ScratchDirChoose(const char* prefix);
int ScratchDirMake(void);
// Deletes the scratch directory tree and forgets its path. 1 when there
// was nothing to delete or the tree was deleted.
int ScratchDirDelete(void);
// Forgets the scratch directory's path and leaves the directory: it holds
// a journal that the next run must finish.
void ScratchDirForget(void);
