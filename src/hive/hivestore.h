// The hive's text store: the names and values a load reads, packed into a
// few large allocations kept with the root's table instead of one small
// allocation each. Not part of the module's interface.
#pragma once

#include "hive/nodetable.h"

#include <stddef.h>

// Sets the buffer to a copy of the bytes (and a NUL) held in the store kept
// with `table`. The buffer then owns no memory (capacity 0): freeing it
// releases nothing, and setting it allocates a text of its own. 1, or 0
// when there is no memory (the buffer is then unchanged).
int HiveStoreText(NodeTable* table, TextBuf* buffer, const char* bytes, size_t length);

// Releases every text of the store kept with `table`.
void HiveStoreRelease(NodeTable* table);
