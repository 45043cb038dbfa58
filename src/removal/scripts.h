// Maintenance scripts and the two-token placeholder substitution.
#pragma once

#include "hive/hive.h"

// A script's command after substitution, terminator included.
enum { ScriptCommandSize = 260 };

int ScriptsRun(Section hive, const char* component, const char* sourceDir, const char* workDir,
               const char* kind);
int ScriptNameAfter(const char* a, const char* b);
// The child of a scripts section whose name comes first among those after
// `last` (all of them while `last` is null), or null when every script has
// had its turn.
HiveNode* ScriptsNext(Section scripts, const char* last);
// A script's command line as it runs: a leading "$INSTALLDIR" and then a
// leading "$TEMPDIR" (each with the one separator after it) set
// `*directory` to the source or the scratch directory (it keeps the
// working directory otherwise), and both placeholders are replaced. 0 when
// the command does not fit `size`.
// A value that holds a blank is written in quotes where it stands outside
// them. `*named` (when given) becomes 1 when a leading token and a path
// separator put the program's name in the working directory
// ("$INSTALLDIR\\helper.exe"), 0 otherwise.
int ScriptsCommand(const char* text, const char* sourceDir, const char* tempDir, char* command,
                   int size, const char** directory);
int ScriptsCommand(const char* text, const char* sourceDir, const char* tempDir, char* command,
                   int size, const char** directory, int* named);
void PlaceholderSubstitute(const char* source, char* destination, int size, const char* tokenA,
                           const char* tokenB, const char* valueA, const char* valueB);
// The same substitution; 1 when nothing was left out or cut on the way (the
// source, every value and every text after a token fitted its buffer).
int PlaceholderSubstituteFits(const char* source, char* destination, int size, const char* tokenA,
                              const char* tokenB, const char* valueA, const char* valueB);
// The same, for a command line: a value that holds a blank and stands
// outside double quotes is written in quotes (its closing backslashes
// doubled), so that it stays one argument.
int PlaceholderSubstituteQuoted(const char* source, char* destination, int size, const char* tokenA,
                                const char* tokenB, const char* valueA, const char* valueB);
