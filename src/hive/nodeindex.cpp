// Linear probing over slots of (hash, entry), at most half full; removal
// shifts the following slots back, so no slot is ever a tombstone.
#include "hive/nodeindex.h"

#include "platform/win32.h"

#include <string.h>

namespace {

struct Slot {
    uint32_t hash;
    NodeTableEntry* entry; // null: empty
};

struct NodeIndex {
    uint32_t shift; // 32 minus the base-2 logarithm of the slot count
    uint32_t mask;
    uint32_t used;
    // One bit per slot, set once an entry whose home it is has been put:
    // a clear bit answers a find without a look at the slots, whose array
    // is large enough to miss the cache on every find (most finds of a
    // load are of names not there yet). Removals leave their bits set.
    uint64_t* homes;
    Slot slots[];
};

uint32_t Home(const NodeIndex* index, uint32_t hash) {
    return NodeMix(hash) >> index->shift;
}

uint64_t HomeBit(uint32_t home) {
    return (uint64_t)1 << (home & 63);
}

void Put(NodeIndex* index, uint32_t hash, NodeTableEntry* entry) {
    uint32_t at = Home(index, hash);
    index->homes[at >> 6] |= HomeBit(at);
    while (index->slots[at].entry)
        at = (at + 1) & index->mask;
    index->slots[at].hash = hash;
    index->slots[at].entry = entry;
    ++index->used;
}

// Slots enough for four times `entries`, as a base-2 logarithm.
uint32_t BitsFor(uint32_t entries) {
    uint32_t bits = 1;
    while (bits < 31 && ((uint64_t)1 << bits) < (uint64_t)entries * 4)
        ++bits;
    return bits;
}

// An empty index of 2^bits slots.
NodeIndex* Make(uint32_t bits) {
    size_t slots = (size_t)1 << bits;
    size_t words = (slots + 63) / 64;
    // From the process heap, as the table's blocks: a failed allocation
    // reaches the tests.
    NodeIndex* index = (NodeIndex*)HeapAlloc(
        GetProcessHeap(), 0, sizeof(NodeIndex) + slots * sizeof(Slot) + words * sizeof(uint64_t));
    if (!index) return nullptr;
    index->shift = 32 - bits;
    index->mask = (uint32_t)(slots - 1);
    index->used = 0;
    memset(index->slots, 0, slots * sizeof(Slot));
    index->homes = (uint64_t*)(index->slots + slots);
    memset(index->homes, 0, words * sizeof(uint64_t));
    return index;
}

// A new index of every entry of the table, with room for four times as
// many; null when there is no memory for it.
NodeIndex* Build(NodeTable* table, uint32_t entries) {
    NodeIndex* index = Make(BitsFor(entries));
    if (!index) return nullptr;
    NodeTableIter iter;
    NodeTableIterBegin(&iter, table);
    while (NodeTableEntry* entry = NodeTableIterNext(&iter))
        Put(index, entry->hash, entry);
    return index;
}

// A larger index of what `old` holds and `entry`, made from the old slots
// alone: walking the table instead would visit every entry, one cache
// miss each in a large table.
NodeIndex* Regrow(const NodeIndex* old, NodeTableEntry* entry, uint32_t entries) {
    NodeIndex* index = Make(BitsFor(entries));
    if (!index) return nullptr;
    for (uint32_t at = 0; at <= old->mask; ++at)
        if (old->slots[at].entry) Put(index, old->slots[at].hash, old->slots[at].entry);
    Put(index, entry->hash, entry);
    return index;
}

uint32_t SlotOf(const NodeIndex* index, const NodeTableEntry* entry) {
    uint32_t at = Home(index, entry->hash);
    while (index->slots[at].entry && index->slots[at].entry != entry)
        at = (at + 1) & index->mask;
    return at;
}

int Matches(const NodeTable* table, const Slot& slot, const void* key, uint32_t keyLength,
            uint32_t hash) {
    const NodeTableEntry* e = slot.entry;
    return slot.hash == hash && NodeTableKeyLength(table, e) == keyLength &&
           (keyLength == 0 || memcmp(NodeTableKey(table, e), key, keyLength) == 0);
}

} // namespace

void NodeIndexInsert(NodeTable* table, NodeTableEntry* entry) {
    NodeIndex* index = (NodeIndex*)NodeTableWholeOf(table)->index;
    if (!index) {
        NodeTableWholeOf(table)->index = Build(table, NodeTableWholeOf(table)->entryCount);
        return;
    }
    if ((uint64_t)(index->used + 1) * 2 > (uint64_t)index->mask + 1) {
        NodeIndex* grown = Regrow(index, entry, NodeTableWholeOf(table)->entryCount);
        HeapFree(GetProcessHeap(), 0, index);
        NodeTableWholeOf(table)->index = grown;
        // Without memory for a larger index the blocks are searched from
        // now on; trying again at every insertion would cost more.
        if (!grown) {
            NodeTableWholeOf(table)->indexDropped = 1;
            NodeTableRelinkBuckets(table);
        }
        return;
    }
    Put(index, entry->hash, entry);
}

void NodeIndexRemove(NodeTable* table, NodeTableEntry* entry) {
    --NodeTableWholeOf(table)->entryCount;
    NodeIndex* index = (NodeIndex*)NodeTableWholeOf(table)->index;
    if (!index) return;
    uint32_t hole = SlotOf(index, entry);
    if (!index->slots[hole].entry) return;
    // Each following slot of the run moves back into the hole unless its
    // home lies after the hole (cyclically, up to the slot itself).
    for (uint32_t at = (hole + 1) & index->mask; index->slots[at].entry;
         at = (at + 1) & index->mask) {
        uint32_t home = Home(index, index->slots[at].hash);
        uint32_t fromHome = (at - home) & index->mask;
        uint32_t fromHole = (at - hole) & index->mask;
        if (fromHome >= fromHole) {
            index->slots[hole] = index->slots[at];
            hole = at;
        }
    }
    index->slots[hole].entry = nullptr;
    --index->used;
}

int NodeIndexFind(NodeTable* table, const void* key, uint32_t keyLength, uint32_t hash,
                  NodeTableEntry** found) {
    const NodeIndex* index = (const NodeIndex*)NodeTableWholeOf(table)->index;
    if (!index) return 0;
    *found = nullptr;
    uint32_t home = Home(index, hash);
    if (!(index->homes[home >> 6] & HomeBit(home))) {
        // A load inserts most names it does not find: the slot the
        // insertion will take is fetched while the caller gets it ready.
        __builtin_prefetch(&index->slots[home], 1);
        return 1;
    }
    for (uint32_t at = home; index->slots[at].entry; at = (at + 1) & index->mask) {
        if (!Matches(table, index->slots[at], key, keyLength, hash)) continue;
        // A key inserted twice (the table allows it, the hive never does)
        // is found in the first block that holds it: the blocks decide.
        if (*found) return 0;
        *found = index->slots[at].entry;
    }
    return 1;
}

void NodeIndexFree(NodeTable* table) {
    if (NodeTableWholeOf(table)->index)
        HeapFree(GetProcessHeap(), 0, NodeTableWholeOf(table)->index);
    NodeTableWholeOf(table)->index = nullptr;
}
