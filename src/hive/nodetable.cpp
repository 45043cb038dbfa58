// The node table: blocks chained four times larger than the last, each one
// heap allocation laid out as header, buckets and records (an entry with its
// value and key slots). Entries never move, so the values they hold can be
// handed out.
#include "hive/nodetable.h"

#include "hive/nodeindex.h"
#include "hive/nodepool.h"

#include "platform/win32.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace {

// The header and the buckets start on a boundary fit for any record;
// value and key slots are aligned for pointers and 64-bit numbers, as the
// records that callers copy in need.
const size_t kAreaAlign = alignof(max_align_t);
const size_t kSlotAlign = 8;
// The key's and the value's lengths, after the key slot.
const size_t kLengthsSlot = 2 * sizeof(uint32_t);

size_t AlignUp(size_t size, size_t align) {
    return (size + align - 1) & ~(align - 1);
}

// The length the entry records: a length of 0 means NUL-terminated text
// whose length counts the NUL.
uint32_t KeyLengthOf(const void* key, uint32_t keyLength) {
    if (keyLength != 0) return keyLength;
    return key ? (uint32_t)strlen((const char*)key) + 1 : 0;
}

// The chunk that holds an index of kNodeTableInline or more: chunk j holds
// kNodeTableInline << j entries from index kNodeTableInline << j on.
uint32_t ChunkOf(uint32_t index) {
    return 31u - (uint32_t)__builtin_clz(index / kNodeTableInline);
}

// Chunks a block of that capacity may need.
uint32_t ChunkCount(uint32_t capacity) {
    return capacity <= kNodeTableInline ? 0 : ChunkOf(capacity - 1) + 1;
}

NodeTableEntry* EntryAt(NodeTable* block, uint32_t index) {
    if (index == kNodeTableNone) return nullptr;
    if (index < kNodeTableInline)
        return (NodeTableEntry*)(block->records + (size_t)index * block->recordSize);
    uint32_t chunk = ChunkOf(index);
    size_t within = index - (kNodeTableInline << chunk);
    return (NodeTableEntry*)(block->chunks[chunk] + within * block->recordSize);
}

// The index of an entry of the block, or kNodeTableNone when it lies in
// none of the block's records.
uint32_t IndexOf(const NodeTable* block, const NodeTableEntry* entry) {
    uintptr_t at = (uintptr_t)entry;
    uint32_t count = block->capacity < kNodeTableInline ? block->capacity : kNodeTableInline;
    uintptr_t first = (uintptr_t)block->records;
    if (at >= first && at < first + (uintptr_t)count * block->recordSize)
        return (uint32_t)((at - first) / block->recordSize);
    for (uint32_t chunk = 0; chunk < ChunkCount(block->capacity); ++chunk) {
        uint32_t from = kNodeTableInline << chunk;
        if (from >= block->unused) break; // chunks past the used ones are not there
        uint32_t size = kNodeTableInline << chunk;
        if (size > block->capacity - from) size = block->capacity - from;
        first = (uintptr_t)block->chunks[chunk];
        if (at >= first && at < first + (uintptr_t)size * block->recordSize)
            return from + (uint32_t)((at - first) / block->recordSize);
    }
    return kNodeTableNone;
}

// Memory for a block or chunk: from the pool when the table has one.
void* Obtain(NodePool* pool, size_t size) {
    return pool ? NodePoolTake(pool, size) : HeapAlloc(GetProcessHeap(), 0, size);
}

void Release(NodePool* pool, void* memory, size_t size) {
    if (pool)
        NodePoolGive(pool, memory, size);
    else
        HeapFree(GetProcessHeap(), 0, memory);
}

// The entries of chunk `chunk` of the block.
uint32_t ChunkEntries(const NodeTable* block, uint32_t chunk) {
    uint32_t from = kNodeTableInline << chunk;
    uint32_t size = kNodeTableInline << chunk;
    return size > block->capacity - from ? block->capacity - from : size;
}

// Where a block's parts lie: header, buckets, chunk table, inline records.
struct Layout {
    uint32_t buckets;
    size_t bucketsAt;
    size_t chunksAt;
    size_t recordsAt;
    size_t total;
};

// The most buckets a block has: half as many as entries, so that a full
// block's chains hold two entries on average, and its bucket array costs
// half.
uint32_t BucketsMost(uint32_t capacity) {
    return capacity > 1 ? capacity / 2 : capacity;
}

// A block begins with at most this many buckets, inside its own memory;
// it gets more, in memory of their own, as it fills (see GrowBuckets): a
// table's last block is often mostly empty, and a full-size bucket array
// would be most of its cost. Blocks up to 64 entries never grow them.
const uint32_t kBucketsInline = 32;

uint32_t BucketsInline(uint32_t capacity) {
    uint32_t most = BucketsMost(capacity);
    return most < kBucketsInline ? most : kBucketsInline;
}

Layout LayoutOf(uint32_t capacity, size_t record, int first) {
    Layout layout;
    uint32_t inlined = capacity < kNodeTableInline ? capacity : kNodeTableInline;
    size_t header = sizeof(NodeTable) + (first ? sizeof(NodeTableWhole) : 0);
    layout.bucketsAt = AlignUp(header, kAreaAlign);
    layout.buckets = BucketsInline(capacity);
    layout.chunksAt =
        AlignUp(layout.bucketsAt + (size_t)layout.buckets * sizeof(uint32_t), kAreaAlign);
    layout.recordsAt = AlignUp(
        layout.chunksAt + (size_t)ChunkCount(capacity) * sizeof(unsigned char*), kAreaAlign);
    layout.total = layout.recordsAt + (size_t)inlined * record;
    return layout;
}

// A table's first block comes from the process heap (it holds the pool's
// reference); the later ones from the pool.
void BlockRelease(NodeTable* block, NodePool* pool, int first) {
    if (block->bucketCount > BucketsInline(block->capacity))
        Release(pool, block->buckets, (size_t)block->bucketCount * sizeof(uint32_t));
    for (uint32_t chunk = 0; chunk < ChunkCount(block->capacity); ++chunk) {
        if ((kNodeTableInline << chunk) >= block->unused) break;
        Release(pool, block->chunks[chunk], (size_t)ChunkEntries(block, chunk) * block->recordSize);
    }
    if (first)
        HeapFree(GetProcessHeap(), 0, block);
    else
        Release(pool, block, LayoutOf(block->capacity, block->recordSize, 0).total);
}

// The bit of the `seen` set for a mixed hash: its low bits, as the
// buckets use its high ones.
uint32_t SeenWord(uint32_t mixed) {
    return (mixed >> 6) & 3;
}

uint64_t SeenBit(uint32_t mixed) {
    return (uint64_t)1 << (mixed & 63);
}

uint32_t BucketOfMixed(const NodeTable* block, uint32_t mixed) {
    return (uint32_t)(((uint64_t)mixed * block->bucketCount) >> 32);
}

uint32_t BucketOf(const NodeTable* block, uint32_t hash) {
    return BucketOfMixed(block, NodeMix(hash));
}

void BucketLink(NodeTable* block, NodeTableEntry* entry, uint32_t index, uint32_t mixed) {
    uint32_t* head = &block->buckets[BucketOfMixed(block, mixed)];
    entry->bucketNext = *head;
    *head = index;
}

// Buckets are singly linked: with a well-mixed hash a chain holds about one
// entry, so finding the link to the entry costs less than a back link in
// every entry would.
void BucketUnlink(NodeTable* block, NodeTableEntry* entry, uint32_t index) {
    uint32_t* link = &block->buckets[BucketOf(block, entry->hash)];
    while (*link != kNodeTableNone && *link != index)
        link = &EntryAt(block, *link)->bucketNext;
    if (*link == index) *link = entry->bucketNext;
}

void AgeLink(NodeTable* block, NodeTableEntry* entry, uint32_t index) {
    entry->older = block->newest;
    entry->newer = kNodeTableNone;
    if (block->newest != kNodeTableNone) EntryAt(block, block->newest)->newer = index;
    block->newest = index;
}

void AgeUnlink(NodeTable* block, NodeTableEntry* entry) {
    if (entry->older != kNodeTableNone) EntryAt(block, entry->older)->newer = entry->newer;
    if (entry->newer != kNodeTableNone)
        EntryAt(block, entry->newer)->older = entry->older;
    else
        block->newest = entry->older;
}

// Links every entry of the block into its buckets, emptied first; oldest
// first, so that each chain ends newest first, as the insertions made it.
void RelinkBlock(NodeTable* block) {
    memset(block->buckets, 0xff, (size_t)block->bucketCount * sizeof(uint32_t));
    if (block->freeHead == kNodeTableNone) {
        // Nothing removed: the entries below `unused` are all in use, in
        // the order they were inserted.
        for (uint32_t at = 0; at < block->unused; ++at) {
            NodeTableEntry* entry = EntryAt(block, at);
            BucketLink(block, entry, at, NodeMix(entry->hash));
        }
        return;
    }
    if (block->newest == kNodeTableNone) return;
    uint32_t at = block->newest;
    while (EntryAt(block, at)->older != kNodeTableNone)
        at = EntryAt(block, at)->older;
    for (; at != kNodeTableNone; at = EntryAt(block, at)->newer)
        BucketLink(block, EntryAt(block, at), at, NodeMix(EntryAt(block, at)->hash));
}

// Gives the block `count` buckets and links its entries into them. Without
// memory for them the block keeps the buckets it has, relinked: its chains
// are only longer.
void GrowBuckets(NodeTable* block, NodePool* pool, uint32_t count) {
    void* memory = Obtain(pool, (size_t)count * sizeof(uint32_t));
    if (memory) {
        if (block->bucketCount > BucketsInline(block->capacity))
            Release(pool, block->buckets, (size_t)block->bucketCount * sizeof(uint32_t));
        block->buckets = (uint32_t*)memory;
        block->bucketCount = count;
    }
    RelinkBlock(block);
}

// The buckets a block wants for entries up to `used`: the chains no longer
// than two entries on average.
uint32_t BucketsWanted(const NodeTable* block, uint32_t used) {
    uint32_t count = block->bucketCount;
    while (count < BucketsMost(block->capacity) && used > 2 * count)
        count *= 2;
    return count < BucketsMost(block->capacity) ? count : BucketsMost(block->capacity);
}

int HasRoom(const NodeTable* block) {
    return block->freeHead != kNodeTableNone || block->unused < block->capacity;
}

// The index of a free entry of the block, which has room: a removed one
// first, else the next never used, whose chunk is obtained when it is the
// chunk's first. kNodeTableNone when there is no memory for that chunk.
uint32_t TakeFree(NodeTable* block, NodePool* pool) {
    uint32_t index = block->freeHead;
    if (index != kNodeTableNone) {
        block->freeHead = EntryAt(block, index)->bucketNext;
        return index;
    }
    index = block->unused;
    if (index >= kNodeTableInline) {
        uint32_t chunk = ChunkOf(index);
        uint32_t from = kNodeTableInline << chunk;
        if (index == from) {
            size_t size = (size_t)ChunkEntries(block, chunk) * block->recordSize;
            void* memory = Obtain(pool, size);
            if (!memory) return kNodeTableNone;
            block->chunks[chunk] = (unsigned char*)memory;
        }
    }
    ++block->unused;
    return index;
}

// A table that refers to its callers' values keeps the reference in a
// slot of its own.
size_t ValueSlotSize(uint32_t valueSize) {
    return valueSize ? AlignUp(valueSize, kSlotAlign) : sizeof(void*);
}

// Likewise for keys; a table keyed by its values' texts needs no key slot,
// nor one for the lengths, which its values give.
size_t KeySlotSize(uint32_t keySize) {
    if (keySize == kNodeTableKeyIsValueText) return 0;
    return (keySize ? AlignUp(keySize, kSlotAlign) : sizeof(void*)) + kLengthsSlot;
}

// A block of that capacity; a table's first block (`first`) also holds
// what is kept for the whole table, and the later ones come from `pool`.
NodeTable* Create(uint32_t capacity, uint32_t valueSize, uint32_t keySize, int first,
                  NodePool* pool) {
    // An index of kNodeTableNone means none, so no block may hold that many.
    if (capacity == kNodeTableNone) return nullptr;
    if (keySize == kNodeTableKeyIsValueText && valueSize < sizeof(NodeTableOwnKey)) return nullptr;
    size_t record = AlignUp(sizeof(NodeTableEntry), kSlotAlign);
    size_t slots = ValueSlotSize(valueSize) + KeySlotSize(keySize);
    if (slots > UINT32_MAX - record) return nullptr;
    record += slots;
    // A chunk holds at most half the block's entries.
    if (capacity != 0 && record > SIZE_MAX / 2 / capacity) return nullptr;
    Layout layout = LayoutOf(capacity, record, first);

    unsigned char* memory = (unsigned char*)(first ? HeapAlloc(GetProcessHeap(), 0, layout.total)
                                                   : Obtain(pool, layout.total));
    if (!memory) return nullptr;
    NodeTable* block = (NodeTable*)memory;
    block->capacity = capacity;
    block->bucketCount = layout.buckets;
    block->valueSize = valueSize;
    block->keySize = keySize;
    block->recordSize = (uint32_t)record;
    block->buckets = (uint32_t*)(memory + layout.bucketsAt);
    block->chunks = (unsigned char**)(memory + layout.chunksAt);
    block->records = memory + layout.recordsAt;
    block->newest = kNodeTableNone;
    block->nextBlock = nullptr;
    if (first) {
        memset(NodeTableWholeOf(block), 0, sizeof(NodeTableWhole));
        NodeTableWholeOf(block)->pool = pool;
    }
    // Every bucket empty (a block of an indexed table leaves them so: see
    // KeepsBuckets).
    memset(block->buckets, 0xff, (size_t)layout.buckets * sizeof(uint32_t));
    // Every entry is free: none removed yet, all never used.
    block->freeHead = kNodeTableNone;
    block->unused = 0;
    return block;
}

// The first block with a free entry, or a new block appended after the last.
// The walk starts where the last one found room: the blocks before it are
// full until a removal, which sends the next walk back to the first block.
NodeTable* BlockWithRoom(NodeTable* table) {
    NodeTableWhole* whole = NodeTableWholeOf(table);
    NodeTable* block = whole->roomFrom ? whole->roomFrom : table;
    for (;;) {
        if (HasRoom(block)) {
            whole->roomFrom = block;
            return block;
        }
        if (!block->nextBlock) break;
        block = block->nextBlock;
    }
    uint32_t capacity = block->capacity * 4u;
    if (capacity == 0) capacity = 1;
    NodeTable* grown = Create(capacity, block->valueSize, block->keySize, 0, whole->pool);
    if (!grown) return nullptr;
    block->nextBlock = grown;
    whole->roomFrom = grown;
    return grown;
}

// Just after the entry, where NodeTableValue looks for it.
static_assert(sizeof(NodeTableEntry) % kSlotAlign == 0, "a value slot follows its entry");

unsigned char* ValueSlot(const NodeTableEntry* entry) {
    return (unsigned char*)(entry + 1);
}

unsigned char* KeySlot(const NodeTable* block, const NodeTableEntry* entry) {
    return ValueSlot(entry) + ValueSlotSize(block->valueSize);
}

// The key's and the value's lengths, kept after the key slot.
uint32_t* LengthsOf(const NodeTable* block, const NodeTableEntry* entry) {
    return (uint32_t*)(KeySlot(block, entry) + KeySlotSize(block->keySize) - kLengthsSlot);
}

uint32_t KeyLengthIn(const NodeTable* block, const NodeTableEntry* entry) {
    if (block->keySize == kNodeTableKeyIsValueText) {
        uint32_t length = ((const NodeTableOwnKey*)ValueSlot(entry))->length;
        return length > 0 ? length : 1;
    }
    return LengthsOf(block, entry)[0];
}

const void* KeyOf(const NodeTable* block, const NodeTableEntry* entry) {
    if (block->keySize == kNodeTableKeyIsValueText)
        return ((const NodeTableOwnKey*)ValueSlot(entry))->text;
    if (block->keySize != 0) return KeySlot(block, entry);
    const void* key;
    memcpy(&key, KeySlot(block, entry), sizeof key);
    return key;
}

// Fills the entry's key and value, copying into its slots when the table
// has them. The caller has checked that both fit.
void EntryFill(NodeTable* block, NodeTableEntry* entry, const void* key, uint32_t keyLength,
               const void* value, uint32_t valueLength) {
    if (block->keySize == 0)
        memcpy(KeySlot(block, entry), &key, sizeof key);
    else if (block->keySize != kNodeTableKeyIsValueText && keyLength)
        memcpy(KeySlot(block, entry), key, keyLength);
    unsigned char* slot = ValueSlot(entry);
    if (block->valueSize == 0)
        memcpy(slot, &value, sizeof value);
    else if (valueLength)
        memcpy(slot, value, valueLength);
    if (block->keySize != kNodeTableKeyIsValueText) {
        LengthsOf(block, entry)[0] = keyLength;
        LengthsOf(block, entry)[1] = valueLength;
    }
}

// An indexed table's buckets are left as they were when the index was made:
// each insertion would link its entry into the bucket array of a large
// block, one cache miss apiece, for finds the index answers. They are
// filled again if the index goes (NodeTableRelinkBuckets).
int KeepsBuckets(NodeTable* table) {
    return NodeTableWholeOf(table)->index == nullptr;
}

int KeyMatches(const NodeTable* block, const NodeTableEntry* e, const void* key, uint32_t keyLength,
               uint32_t hash) {
    return e->hash == hash && KeyLengthIn(block, e) == keyLength &&
           (keyLength == 0 || memcmp(KeyOf(block, e), key, keyLength) == 0);
}

// A find that the index leaves to the blocks (a key inserted twice) in a
// table whose buckets are not kept: each block's entries, newest first, as
// its bucket chains would give them.
NodeTableEntry* FindByWalk(NodeTable* table, const void* key, uint32_t keyLength, uint32_t hash) {
    for (NodeTable* block = table; block; block = block->nextBlock)
        for (NodeTableEntry* e = EntryAt(block, block->newest); e; e = EntryAt(block, e->older))
            if (KeyMatches(block, e, key, keyLength, hash)) return e;
    return nullptr;
}

NodeTableEntry* FindInBlock(NodeTable* block, const void* key, uint32_t keyLength, uint32_t hash,
                            uint32_t mixed) {
    uint32_t at = block->buckets[BucketOfMixed(block, mixed)];
    while (at != kNodeTableNone) {
        NodeTableEntry* e = EntryAt(block, at);
        if (KeyMatches(block, e, key, keyLength, hash)) return e;
        at = e->bucketNext;
    }
    return nullptr;
}

// Turned left by 1 to 31 bits.
uint32_t Turn(uint32_t h, int bits) {
    return (h << bits) | (h >> (32 - bits));
}

} // namespace

uint32_t NodeHash(const void* bytes, uint32_t length) {
    // Each byte, sign-extended, is XORed in after the hash turns left by 5.
    // Turning distributes over XOR, so four bytes fold in at once, each
    // turned by what the later ones would have turned it: the same hash,
    // with one dependent step per four bytes instead of per byte.
    const signed char* p = (const signed char*)bytes;
    uint32_t h = 0;
    uint32_t i = 0;
    for (; i + 4 <= length; i += 4) {
        h = Turn(h, 20) ^ Turn((uint32_t)(int32_t)p[i], 15) ^
            Turn((uint32_t)(int32_t)p[i + 1], 10) ^ Turn((uint32_t)(int32_t)p[i + 2], 5) ^
            (uint32_t)(int32_t)p[i + 3];
    }
    for (; i < length; ++i)
        h = Turn(h, 5) ^ (uint32_t)(int32_t)p[i];
    return (h >> 5) | (h << 27);
}

uint32_t NodeKeyHash(const void* bytes, uint32_t length) {
    const unsigned char* p = (const unsigned char*)bytes;
    uint64_t h = 0x9e3779b97f4a7c15ull ^ length;
    uint64_t word;
    uint32_t left = length;
    for (; left >= 8; left -= 8, p += 8) {
        memcpy(&word, p, sizeof word);
        h = (h ^ word) * 0xbf58476d1ce4e5b9ull;
        h ^= h >> 29;
    }
    if (left) {
        // The last bytes: the word that ends with them when the key has
        // one, else byte by byte.
        word = 0;
        if (length >= 8)
            memcpy(&word, p + left - 8, sizeof word);
        else
            for (uint32_t i = 0; i < left; ++i)
                word |= (uint64_t)p[i] << (8 * i);
        h = (h ^ word) * 0xbf58476d1ce4e5b9ull;
    }
    h ^= h >> 32;
    h *= 0x94d049bb133111ebull;
    h ^= h >> 29;
    return (uint32_t)h;
}

NodeTable* NodeTableCreate(uint32_t capacity, uint32_t valueSize, uint32_t keySize) {
    return Create(capacity, valueSize, keySize, 1, nullptr);
}

NodeTable* NodeTableCreateIn(NodePool* pool, uint32_t capacity, uint32_t valueSize,
                             uint32_t keySize) {
    return Create(capacity, valueSize, keySize, 1, pool);
}

NodeTableEntry* NodeTableInsert(NodeTable* table, const void* key, uint32_t keyLength,
                                const void* value, uint32_t valueLength) {
    if (!table) return nullptr;
    keyLength = KeyLengthOf(key, keyLength);
    // The hash is of the key as it will be stored: keys too long for the
    // slot are refused before it matters.
    return NodeTableInsertHashed(table, key, keyLength, value, valueLength,
                                 NodeKeyHash(key, keyLength));
}

NodeTableEntry* NodeTableInsertHashed(NodeTable* table, const void* key, uint32_t keyLength,
                                      const void* value, uint32_t valueLength, uint32_t hash) {
    if (!table) return nullptr;
    // Refuse what does not fit before anything changes.
    if (table->keySize != 0 && table->keySize != kNodeTableKeyIsValueText &&
        keyLength > table->keySize)
        return nullptr;
    if (table->valueSize != 0 && valueLength > table->valueSize) return nullptr;

    NodeTable* block = BlockWithRoom(table);
    if (!block) return nullptr;
    // A block whose entries outgrow two per bucket gets twice as many
    // buckets, while every entry it holds is in its lists (before the new
    // one is taken). One with removed entries to reuse waits until they are.
    if (KeepsBuckets(table) && block->freeHead == kNodeTableNone &&
        block->unused + 1 > 2 * block->bucketCount &&
        block->bucketCount < BucketsMost(block->capacity))
        GrowBuckets(block, NodeTableWholeOf(table)->pool, block->bucketCount * 2);
    uint32_t index = TakeFree(block, NodeTableWholeOf(table)->pool);
    if (index == kNodeTableNone) return nullptr;
    NodeTableEntry* entry = EntryAt(block, index);
    EntryFill(block, entry, key, keyLength, value, valueLength);
    entry->hash = hash;
    uint32_t mixed = NodeMix(hash);
    if (KeepsBuckets(table)) BucketLink(block, entry, index, mixed);
    AgeLink(block, entry, index);
    NodeTableWholeOf(table)->seen[SeenWord(mixed)] |= SeenBit(mixed);
    NodeIndexAdd(table, entry);
    return entry;
}

NodeTableEntry* NodeTableEntryAt(NodeTable* block, uint32_t index) {
    return EntryAt(block, index);
}

const void* NodeTableKey(const NodeTable* table, const NodeTableEntry* entry) {
    return KeyOf(table, entry);
}

uint32_t NodeTableKeyLength(const NodeTable* table, const NodeTableEntry* entry) {
    return KeyLengthIn(table, entry);
}

uint32_t NodeTableValueLength(const NodeTable* table, const NodeTableEntry* entry) {
    if (table->keySize == kNodeTableKeyIsValueText) return table->valueSize;
    return LengthsOf(table, entry)[1];
}

NodeTableEntry* NodeTableFind(NodeTable* table, const void* key, uint32_t keyLength) {
    keyLength = KeyLengthOf(key, keyLength);
    return NodeTableFindHashed(table, key, keyLength, NodeKeyHash(key, keyLength));
}

NodeTableEntry* NodeTableFindHashed(NodeTable* table, const void* key, uint32_t keyLength,
                                    uint32_t hash) {
    NodeTableEntry* found;
    if (table && NodeTableWholeOf(table)->index &&
        NodeIndexFind(table, key, keyLength, hash, &found))
        return found;
    if (table && !KeepsBuckets(table)) return FindByWalk(table, key, keyLength, hash);
    // Mixed once, scaled to each block's capacity.
    uint32_t mixed = NodeMix(hash);
    if (table && !(NodeTableWholeOf(table)->seen[SeenWord(mixed)] & SeenBit(mixed))) return nullptr;
    for (NodeTable* block = table; block; block = block->nextBlock) {
        if (block->capacity == 0) continue;
        if (NodeTableEntry* in = FindInBlock(block, key, keyLength, hash, mixed)) return in;
    }
    return nullptr;
}

void NodeTableRemove(NodeTable* table, NodeTableEntry* entry) {
    NodeTable* before = nullptr;
    NodeTable* block = table;
    uint32_t index = kNodeTableNone;
    while (block && entry && (index = IndexOf(block, entry)) == kNodeTableNone) {
        before = block;
        block = block->nextBlock;
    }
    if (!block || !entry) return;

    NodeIndexRemove(table, entry);
    NodeTableWholeOf(table)->roomFrom = nullptr;
    if (KeepsBuckets(table)) BucketUnlink(block, entry, index);
    entry->bucketNext = block->freeHead;
    block->freeHead = index;
    AgeUnlink(block, entry);

    if (block->newest == kNodeTableNone && before) {
        before->nextBlock = block->nextBlock;
        BlockRelease(block, NodeTableWholeOf(table)->pool, 0);
    }
}

void NodeTableDestroy(NodeTable* table) {
    if (!table) return;
    NodeIndexFree(table);
    NodePool* pool = NodeTableWholeOf(table)->pool;
    NodeTable* next = table->nextBlock;
    BlockRelease(table, pool, 1);
    while (next) {
        NodeTable* block = next;
        next = block->nextBlock;
        BlockRelease(block, pool, 0);
    }
}

void NodeTableIterBegin(NodeTableIter* iter, NodeTable* table) {
    iter->first = table;
    iter->block = table;
    iter->next = table ? EntryAt(table, table->newest) : nullptr;
    iter->nextBlock = table ? table->nextBlock : nullptr;
}

NodeTableEntry* NodeTableIterNext(NodeTableIter* iter) {
    // The following block is read from the iterator, not from the block:
    // removing the entry handed out last may have released that block.
    while (!iter->next) {
        if (!iter->nextBlock) return nullptr;
        iter->block = iter->nextBlock;
        iter->next = EntryAt(iter->block, iter->block->newest);
        iter->nextBlock = iter->block->nextBlock;
    }
    NodeTableEntry* entry = iter->next;
    iter->next = EntryAt(iter->block, entry->older);
    if (!iter->next) iter->nextBlock = iter->block->nextBlock;
    return entry;
}

void NodeTableRelinkBuckets(NodeTable* table) {
    NodePool* pool = NodeTableWholeOf(table)->pool;
    for (NodeTable* block = table; block; block = block->nextBlock) {
        uint32_t wanted = BucketsWanted(block, block->unused);
        if (wanted > block->bucketCount)
            GrowBuckets(block, pool, wanted);
        else
            RelinkBlock(block);
    }
}
