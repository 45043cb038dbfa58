// The ".hive" text format: one node per line, nesting shown by leading dots.
#pragma once

#include "hive/hive.h"

#include <stdio.h>

// 0: the whole file was read; -1: it did not open; n > 0: line n broke the
// format's rules and the lines before it were added. No path reads stdin.
int32_t HiveLoad(Section root, const char* path);
int32_t HiveLoadInto(Section root, const char* path, Section start);
// 0 on success, -1 on failure (the file at `path` is then as it was). No
// path writes to stdout.
int32_t HiveSave(Section root, const char* path);
// HiveSave to a path, writing the same bytes, with the text kept for the
// next HiveSaveKept of the same hive: that one serialises again only the
// Sections changed in between and copies the rest. One hive at a time
// keeps its text (the manifest); it goes when the hive is freed, when a load
// adds to it, when another hive is saved so, and when a save fails to
// serialise.
int32_t HiveSaveKept(Section root, const char* path);
int32_t HiveWriteSection(Section section, FILE* stream, int32_t depth);
