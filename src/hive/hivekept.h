// The text of a hive's last kept save, so that the next one serialises only
// the Sections changed since (see HiveSaveKept). The hive's changing
// operations report each change here; not part of the module's interface.
#pragma once

#include "hive/hive.h"

struct HiveKeptImage;
// The one hive whose text is kept, or null: every report below returns at
// once when there is none.
extern HiveKeptImage* HiveKept;

void HiveKeptTouchSlow(Section table);
void HiveKeptForgetSlow(Section table);

// The children of `table` changed (one added, removed, or given a kind or a
// text): its lines, and those of every Section above it, are written anew.
inline void HiveKeptTouch(Section table) {
    if (HiveKept) HiveKeptTouchSlow(table);
}
// `table` is about to be released; a hive's root takes the kept text with it.
inline void HiveKeptForget(Section table) {
    if (HiveKept) HiveKeptForgetSlow(table);
}
// A load into the hive of `root` adds nodes behind the reports' back: the
// kept text goes.
void HiveKeptDrop(Section root);
