// The hive benchmark's inputs: a manifest-shaped hive file, and the same
// tree as a JSON document for Python's json module to read.
#pragma once

#include "hive/hive.h"

// Writes a hive file of about `target` nodes: patches, components,
// revisions and files, with a tenth of the nodes in one wide Section.
// Returns the number of nodes written, -1 on failure. `*widest` receives
// the wide Section's child count.
long BenchHiveGenerate(const char* path, long target, long* widest);

// Writes the Section's tree as one JSON object (Sections as objects,
// Values as strings); 1 on success.
int BenchHiveWriteJson(Section section, const char* path);
