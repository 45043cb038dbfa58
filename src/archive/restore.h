// A component's restore: the backup archives of its revisions extracted
// one after another over one directory, planned as a whole. The plan opens
// them all at its start, so that workers decode the members of every one of
// them ahead (while the caller still deletes the removed revision's files),
// and so that a member a later archive writes again need not be written by
// an earlier one.
#pragma once

struct ArchiveRestore;

// Plans the extraction of `count` archives over `directory`, in this order
// (a null path: none at that place). With `skipRewritten`, an archive does
// not write a member that a later archive of the plan writes again under the
// same name: only the last one's content reaches the disk either way, and
// the changes the journal sees keep their order. Only the caller knows
// whether a failed extraction ends the restore; it asks for no skip when it
// goes on after one. Null when no memory is left: the extractions are then
// made as ArchiveExtractToDirWithError makes them.
ArchiveRestore* ArchiveRestoreStart(const char* const* paths, int count, const char* directory,
                                    int skipRewritten);
// Plans, as ArchiveRestoreStart does, the restore expected to follow
// `before` (which goes on): its archives are opened now, and the workers of
// `before` decode their members once they have taken those of `before`, and
// go on with them once `before` is stopped. Null when `before` has no
// workers or they cannot take more: the restore is then planned afresh.
// Stop it after `before`.
ArchiveRestore* ArchiveRestoreStartAfter(ArchiveRestore* before, const char* const* paths,
                                         int count, const char* directory, int skipRewritten);
// 1 when the plan was made for exactly these arguments.
int ArchiveRestoreIsFor(const ArchiveRestore* restore, const char* const* paths, int count,
                        const char* directory, int skipRewritten);
// Extracts archive `index` of the plan as ArchiveExtractToDirWithError does
// (results, failure line and all), from `path` over `directory`; then the
// plan holds the archive no more, and it may be deleted. An archive the plan
// could not open, or other arguments than the plan's, get exactly
// ArchiveExtractToDirWithError.
int ArchiveRestoreExtract(ArchiveRestore* restore, int index, const char* path,
                          const char* directory, int* error);
// Ends the plan: stops the workers (unless a plan made after it still
// holds them) and closes what is still open.
void ArchiveRestoreStop(ArchiveRestore* restore);
