// Removal of one patch as a transaction, and of every matching patch.
#pragma once

#include "hive/hive.h"

int PatchRemove(Section hive, const char* name, int* stopOutcome);
int PatchRemoveMatching(int* stopReport, Section hive, const char* pattern,
                        const char* manifestPath);
