// One component's step back by one revision.
#pragma once

#include "hive/hive.h"

#include <string>

enum ComponentMode { ComponentCheck = 0, ComponentCommit = 1 };

int ComponentRollback(int revision, const char* component, Section hive, int mode);
int ComponentBackupPath(const char* component, int revision, char* out, int size);
// 1 when every file of the revision was deleted or deferred, 0 when a file
// could not be remembered or its path did not fit (it is then left alone).
int ComponentDeleteRevisionFiles(Section hive, const char* component, int revision);

// The component whose revision `previous` is expected to be restored after
// the next restore (another component's; null: none): its archives are
// opened when the next restore is planned, and the same workers decode
// their members once they have those of the next. Nothing else changes: a
// restore that turns out otherwise is planned afresh.
void ComponentExpectNext(const char* component, int previous);
// Stops a restore planned ahead that no step took.
void ComponentDropAhead(void);
// What names a component's backups as files: two component names with the
// same key (they differ only in case) have the very same backups. Empty
// when the path does not fit.
std::string ComponentBackupKey(const char* component);

// The reasons the last check pass found for refusing the removal (which
// backup is missing, which component the manifest does not describe): said
// on the console and in the log when `say`, then forgotten.
void ComponentCheckReasons(int say);
