// The hive's texts: the names and values a load reads, packed into the pool
// of the hive's tables instead of one small allocation each, and the texts
// the program sets, heap copies of their own. Not part of the module's
// interface.
#pragma once

#include "hive/hive.h"
#include "hive/nodepool.h"

#include <stddef.h>
#include <stdint.h>

// The longest text a node holds.
const size_t kHiveStoreTextMax = 0x7ffffffd;

// Room for `size` bytes in the store kept with `table` (its pool), or null
// when there is no memory for it: for a caller that stores several texts at
// once. Inline: a load asks for room on every line.
inline char* HiveStoreRoom(NodeTable* table, size_t size) {
    NodePool* pool = table ? NodeTableWholeOf(table)->pool : nullptr;
    return pool ? NodePoolText(pool, size) : nullptr;
}

// Sets the node's value to a copy of the bytes (and a NUL): in the store
// kept with `table` when one is given, else on the heap. 1, or 0 when there
// is no memory (the old text then stays).
int HiveStoreValue(NodeTable* table, HiveNode* node, const char* bytes, size_t length);

// Releases what the node's texts own (not its Section), leaving them empty.
void HiveNodeTextsFree(HiveNode* node);
