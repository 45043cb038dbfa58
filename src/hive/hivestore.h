// The hive's text store: the names and values a load reads, packed into the
// pool of the hive's tables instead of one small allocation each. Not part
// of the module's interface.
#pragma once

#include "hive/nodepool.h"
#include "hive/nodetable.h"

#include <stddef.h>
#include <stdlib.h>

// The longest text a buffer holds.
const size_t kHiveStoreTextMax = 0x7ffffffd;

// Room for `size` bytes in the store kept with `table` (its pool), or null
// when there is no memory for it: for a caller that stores several texts at
// once. Inline: a load asks for room on every line.
inline char* HiveStoreRoom(NodeTable* table, size_t size) {
    NodePool* pool = table ? NodeTableWholeOf(table)->pool : nullptr;
    return pool ? NodePoolText(pool, size) : nullptr;
}

// Points the buffer at a NUL-terminated text of that length in the store;
// the buffer then owns no memory (capacity 0).
inline void HiveStorePoint(TextBuf* buffer, char* text, size_t length) {
    if (buffer->capacity > 0) free(buffer->data);
    buffer->elementSize = 1;
    buffer->capacity = 0;
    buffer->data = text;
    buffer->length = (int32_t)length;
}

// Sets the buffer to a copy of the bytes (and a NUL) held in the store kept
// with `table`. The buffer then owns no memory (capacity 0): freeing it
// releases nothing, and setting it allocates a text of its own. 1, or 0
// when there is no memory (the buffer is then unchanged).
int HiveStoreText(NodeTable* table, TextBuf* buffer, const char* bytes, size_t length);
