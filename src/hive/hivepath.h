// Path resolution inside the hive module: shared by the typed operations,
// not part of the module's interface.
#pragma once

#include "hive/hive.h"

#include <stdarg.h>

enum {
    HivePathCreate = 1,  // make what is missing
    HivePathLiteral = 2, // the formatted text is one name, taken whole
};

// The formatted path's room, its NUL included.
const int kHivePathBuffer = 256;
// The longest name a node holds.
const uint32_t kHiveNameMax = kHivePathBuffer - 1;

// The node the path names, made (untyped) when missing and `flags` has
// HivePathCreate; null when it is not there, cannot be made, or the
// formatted path does not fit. `holder`, when given, receives the Section
// that holds the final name.
HiveNode* PathResolve(Section root, Section start, const char* format, va_list args, int flags,
                      Section* holder);

// The child of that name (`length` bytes, no NUL among them), or null.
// `*hash` receives the name's hash, for a HiveChildMake that follows.
HiveNode* HiveChildFind(Section base, const char* name, uint32_t length, uint32_t* hash);

// A new untyped child of that name, for a caller whose find (which gave
// `hash`) has just failed; null when there is no memory for it. The name is
// kept in the text store of `store` (the hive's root) when one is given,
// else on its own.
HiveNode* HiveChildMake(Section base, const char* name, uint32_t length, uint32_t hash,
                        Section store);

// Inserts a copy of the record, whose name is set, for a caller whose find
// (which gave `hash`) has just failed: the new node, or null when there is
// no memory for it (the record's texts are then the caller's to release).
HiveNode* HiveChildInsert(Section base, const HiveNode* record, uint32_t hash);

// The child of that name, found or made untyped; null when it cannot be made.
HiveNode* HiveChildEnsure(Section base, const char* name);

// Gives an untyped node an empty child table. 1, or 0 when there is no
// memory for it: the node is then taken out of `holder` again.
int HiveNodeMakeSection(HiveNode* node, Section holder);

// Takes the node, and all below it, out of `holder`.
void HiveNodeRemove(HiveNode* node, Section holder);
