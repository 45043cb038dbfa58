// The index of a large node table: one open-addressed array over the
// entries of every block, so that a find in a table of many blocks probes
// one place instead of one bucket per block. It only speeds finds up:
// while it stands the blocks' own buckets are left as they were, and a
// table whose index cannot grow drops it, fills its buckets again and finds
// as before. Not part of the module's interface.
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

// A table is given an index once it holds this many entries; below that
// its blocks' buckets find quickly enough (a table of that size spans six
// blocks).
const uint32_t kNodeIndexFrom = 1024;

// NodeIndexAdd when the table has an index or is to be given one.
void NodeIndexInsert(NodeTable* table, NodeTableEntry* entry);

// Called after every insertion and before every removal, on the table's
// first block. The index is made once the table holds enough entries.
// Inline: most tables never have one, and every insertion asks.
inline void NodeIndexAdd(NodeTable* table, NodeTableEntry* entry) {
    NodeTableWhole* whole = NodeTableWholeOf(table);
    ++whole->entryCount;
    if (whole->index || (whole->entryCount >= kNodeIndexFrom && !whole->indexDropped))
        NodeIndexInsert(table, entry);
}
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
