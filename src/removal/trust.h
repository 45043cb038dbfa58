// Whether a dead removal's marker names a scratch directory and journal that
// this program made, so that the recovery may read them and act on what
// they say.
#pragma once

#include "removal/marker.h"

// 1 when the marker names no scratch directory at all, or one that this
// program would make (a `.fwrtN' directory under the directory a run makes
// its scratch directory in) holding the marker's journal directory, and that
// directory, when it is there, is as a run makes it: private to this
// account, SYSTEM and Administrators, and everything inside it (lists,
// copies, set-aside journals) owned by them, with no link anywhere. Else 0,
// having said why and what to check: nothing may then be read, undone or
// deleted, and the marker stays.
int TrustDeadRemoval(const MarkerRecord& record, const char* manifestPath);
