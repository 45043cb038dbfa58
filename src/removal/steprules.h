// The rules of a component's step back that the removal and its read-only
// planner must apply alike: which step a revision takes, which revision it
// steps back to, where a revision's backup lies, and which component passes
// over a backup it cannot restore.
#pragma once

#include "hive/hive.h"

enum StepKind {
    StepShared,   // another patch still uses the revision: its RefCount drops
    StepInactive, // not the current revision: only its entry and backup go
    StepCurrent,  // the current revision: back to the previous one, or the last
};

struct StepChoice {
    StepKind kind;
    int current; // the component's CurrentRevision (the revision when unrecorded)
    int refs;    // the revision's RefCount (1 when unrecorded)
};

// The step `revision` of `component` takes, from its manifest entry;
// `revisions` is the component's Revisions section.
StepChoice StepChoose(Section hive, Section revisions, const char* component, int revision);
// The largest recorded revision above 0 and below `revision`, or 0 (the
// last patch: back to before any). Revision names read as decimal numbers.
int StepPreviousRevision(Section revisions, int revision);
// The backup of a component's revision: the file `name`, COMPONENT-REVISION.bak,
// in the backup directory, its path into `out`. 0 when there is no backup
// directory or either does not fit (`name` then holds what fits of it).
int StepBackupPath(const char* component, int revision, char* name, int nameSize, char* out,
                   int size);
// 1 for the program's own component, whose backups are passed over when
// they cannot be restored instead of failing the removal.
int StepPassesOverBadBackups(const char* component);
