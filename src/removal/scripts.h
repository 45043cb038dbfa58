// Maintenance scripts and the two-token placeholder substitution.
#pragma once

#include "hive/hive.h"

int ScriptsRun(Section hive, const char* component, const char* sourceDir, const char* workDir,
               const char* kind);
int ScriptNameAfter(const char* a, const char* b);
void PlaceholderSubstitute(const char* source, char* destination, int size, const char* tokenA,
                           const char* tokenB, const char* valueA, const char* valueB);
// The same substitution; 1 when nothing was left out or cut on the way (the
// source, every value and every text after a token fitted its buffer).
int PlaceholderSubstituteFits(const char* source, char* destination, int size, const char* tokenA,
                              const char* tokenB, const char* valueA, const char* valueB);
