// Finding and loading the product's manifest.
#pragma once

#include "hive/hive.h"

// The path the manifest was loaded from and is saved to, or null. It points
// into the command line (-m), at a constant of the default list, or at a
// heap copy owned here (found through -p).
extern const char* ManifestPath;

// The candidates tried, in order, when neither -m nor -p found a manifest.
extern const char* const ManifestDefaultPaths[3];

// Empties the hive (freed and made anew).
void ManifestHiveReset(Hive* hive);
// Reads `path` into the hive, which must be empty. 1 when the whole file
// was read; otherwise 0 and the hive is empty again, so that nothing of a
// broken file can reach a later save.
int ManifestLoadWhole(Hive* hive, const char* path);
// Looks the product up in the patch registry file (-p), then the default
// list, and sets ManifestPath when a manifest was loaded. Only runs when
// ManifestPath is not set yet; prints nothing.
void ManifestDiscover(Hive* hive, const char* product);
// The patch registry file's path ("zelpatches.hive" in the system
// directory) into `out` (256 bytes); 0 when it cannot be formed.
int ManifestRegistryPath(char* out, int size);
// Sets ManifestPath to a copy owned here (released by ManifestPathRelease).
int ManifestPathAdopt(const char* path);
// Forgets ManifestPath, releasing it when owned.
void ManifestPathRelease(void);
