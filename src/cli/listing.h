// Listing of the installed patches.
#pragma once

#include "hive/hive.h"

// Prints the name of every patch under /Patches whose name contains
// `filter` (every patch when it is null or empty), in the hive's walk
// order, on standard output only.
void PatchList(Section hive, const char* filter);
