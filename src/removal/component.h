// One component's step back by one revision.
#pragma once

#include "hive/hive.h"

enum ComponentMode { ComponentCheck = 0, ComponentCommit = 1 };

int ComponentRollback(int revision, const char* component, Section hive, int mode);
int ComponentBackupPath(const char* component, int revision, char* out, int size);
// 1 when every file of the revision was deleted or deferred, 0 when a file
// could not be remembered or its path did not fit (it is then left alone).
int ComponentDeleteRevisionFiles(Section hive, const char* component, int revision);
