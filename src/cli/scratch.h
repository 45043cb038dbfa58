// The run's scratch directory: the journal lives in it and scripts see it
// as $TEMPDIR.
#pragma once

// Makes a fresh directory named by `prefix` and a number, under the
// directory named by TMP when that exists, else under the current
// directory, and sets ScratchDir to its absolute path. 1 when made.
int ScratchDirCreate(const char* prefix);
// Deletes the scratch directory tree and forgets its path. 1 when there
// was nothing to delete or the tree was deleted.
int ScratchDirDelete(void);
// Forgets the scratch directory's path and leaves the directory: it holds
// a journal that the next run must finish.
void ScratchDirForget(void);
