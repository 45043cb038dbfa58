// The index of a large node table: one open-addressed array over the
// entries of every block, so that a find in a table of many blocks probes
// one place instead of one bucket per block. It only speeds finds up: the
// blocks' own buckets stay whole, and a table whose index cannot grow
// drops it and finds as before. Not part of the module's interface.
#pragma once

#include "hive/nodetable.h"

// The hash mixed over all its bits, for choosing buckets and slots.
inline uint32_t NodeMix(uint32_t hash) {
    hash ^= hash >> 16;
    hash *= 0x85ebca6bu;
    hash ^= hash >> 13;
    hash *= 0xc2b2ae35u;
    hash ^= hash >> 16;
    return hash;
}

// Called after every insertion and before every removal, on the table's
// first block. The index is made once the table holds enough entries.
void NodeIndexAdd(NodeTable* table, NodeTableEntry* entry);
void NodeIndexRemove(NodeTable* table, NodeTableEntry* entry);

// 1 when the index answers (the table has one and the key occurs at most
// once), with the entry or null in `*found`; 0 when the blocks must be
// searched.
int NodeIndexFind(NodeTable* table, const void* key, uint32_t keyLength, uint32_t hash,
                  NodeTableEntry** found);

void NodeIndexFree(NodeTable* table);

// Fills every block's buckets from its entries: for a table whose index
// goes while it holds entries (the buckets are not kept while it has one).
void NodeTableRelinkBuckets(NodeTable* table);
