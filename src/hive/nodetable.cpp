// The node table: blocks chained four times larger than the last, each one
// heap allocation laid out as header, entries, buckets, value slots and key
// slots. Entries never move, so the values they hold can be handed out.
#include "hive/nodetable.h"

#include "platform/win32.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace {

// Every area starts on a boundary fit for any record a caller copies in.
const size_t kAreaAlign = alignof(max_align_t);

size_t AlignUp(size_t size) {
    return (size + kAreaAlign - 1) & ~(kAreaAlign - 1);
}

// Adds `count` slots of `size` bytes to `*total`; 0 when the sum overflows.
int AddArea(size_t* total, size_t count, size_t size) {
    if (size != 0 && count > (SIZE_MAX - kAreaAlign - *total) / size) return 0;
    *total = AlignUp(*total + count * size);
    return 1;
}

// The length the entry records: a length of 0 means NUL-terminated text
// whose length counts the NUL.
uint32_t KeyLengthOf(const void* key, uint32_t keyLength) {
    if (keyLength != 0) return keyLength;
    return key ? (uint32_t)strlen((const char*)key) + 1 : 0;
}

int EntryInBlock(const NodeTable* block, const NodeTableEntry* entry) {
    uintptr_t first = (uintptr_t)block->entries;
    uintptr_t end = first + (uintptr_t)block->capacity * sizeof(NodeTableEntry);
    uintptr_t at = (uintptr_t)entry;
    return at >= first && at < end;
}

uint32_t BucketOf(const NodeTable* block, uint32_t hash) {
    return hash % block->capacity;
}

void BucketLink(NodeTable* block, NodeTableEntry* entry) {
    NodeTableEntry** head = &block->buckets[BucketOf(block, entry->hash)];
    entry->bucketNext = *head;
    entry->bucketPrevious = nullptr;
    if (*head) (*head)->bucketPrevious = entry;
    *head = entry;
}

void BucketUnlink(NodeTable* block, NodeTableEntry* entry) {
    if (entry->bucketPrevious)
        entry->bucketPrevious->bucketNext = entry->bucketNext;
    else
        block->buckets[BucketOf(block, entry->hash)] = entry->bucketNext;
    if (entry->bucketNext) entry->bucketNext->bucketPrevious = entry->bucketPrevious;
}

void AgeLink(NodeTable* block, NodeTableEntry* entry) {
    entry->older = block->newest;
    entry->newer = nullptr;
    if (block->newest) block->newest->newer = entry;
    block->newest = entry;
}

void AgeUnlink(NodeTable* block, NodeTableEntry* entry) {
    if (entry->older) entry->older->newer = entry->newer;
    if (entry->newer)
        entry->newer->older = entry->older;
    else
        block->newest = entry->older;
}

// The first block with a free entry, or a new block appended after the last.
NodeTable* BlockWithRoom(NodeTable* table) {
    NodeTable* block = table;
    for (;;) {
        if (block->freeHead) return block;
        if (!block->nextBlock) break;
        block = block->nextBlock;
    }
    uint32_t capacity = block->capacity * 4u;
    if (capacity == 0) capacity = 1;
    NodeTable* grown = NodeTableCreate(capacity, block->valueSize, block->keySize);
    if (!grown) return nullptr;
    block->nextBlock = grown;
    return grown;
}

// Fills the entry's key and value, copying into its slots when the table
// has them. The caller has checked that both fit.
void EntryFill(NodeTable* block, NodeTableEntry* entry, const void* key, uint32_t keyLength,
               const void* value, uint32_t valueLength) {
    size_t index = (size_t)(entry - block->entries);
    if (block->keySize == 0) {
        entry->key = key;
    } else {
        unsigned char* slot = block->keyArea + index * block->keySize;
        if (keyLength) memcpy(slot, key, keyLength);
        entry->key = slot;
    }
    if (block->valueSize == 0) {
        entry->value = (void*)value;
    } else {
        unsigned char* slot = block->valueArea + index * block->valueSize;
        if (valueLength) memcpy(slot, value, valueLength);
        entry->value = slot;
    }
    entry->keyLength = keyLength;
    entry->valueLength = valueLength;
}

} // namespace

uint32_t NodeHash(const void* bytes, uint32_t length) {
    const signed char* p = (const signed char*)bytes;
    uint32_t h = 0;
    for (uint32_t i = 0; i < length; ++i) {
        h = (h << 5) | (h >> 27);
        h ^= (uint32_t)(int32_t)p[i];
    }
    return (h >> 5) | (h << 27);
}

NodeTable* NodeTableCreate(uint32_t capacity, uint32_t valueSize, uint32_t keySize) {
    size_t total = AlignUp(sizeof(NodeTable));
    size_t entriesAt = total;
    if (!AddArea(&total, capacity, sizeof(NodeTableEntry))) return nullptr;
    size_t bucketsAt = total;
    if (!AddArea(&total, capacity, sizeof(NodeTableEntry*))) return nullptr;
    size_t valuesAt = total;
    if (!AddArea(&total, capacity, valueSize)) return nullptr;
    size_t keysAt = total;
    if (!AddArea(&total, capacity, keySize)) return nullptr;

    unsigned char* memory = (unsigned char*)HeapAlloc(GetProcessHeap(), 0, total);
    if (!memory) return nullptr;
    NodeTable* block = (NodeTable*)memory;
    block->capacity = capacity;
    block->valueSize = valueSize;
    block->keySize = keySize;
    block->entries = (NodeTableEntry*)(memory + entriesAt);
    block->buckets = (NodeTableEntry**)(memory + bucketsAt);
    block->valueArea = memory + valuesAt;
    block->keyArea = memory + keysAt;
    block->newest = nullptr;
    block->nextBlock = nullptr;
    for (uint32_t i = 0; i < capacity; ++i) {
        block->buckets[i] = nullptr;
        block->entries[i].bucketNext = i + 1 < capacity ? &block->entries[i + 1] : nullptr;
        block->entries[i].bucketPrevious = i > 0 ? &block->entries[i - 1] : nullptr;
    }
    block->freeHead = capacity ? &block->entries[0] : nullptr;
    return block;
}

NodeTableEntry* NodeTableInsert(NodeTable* table, const void* key, uint32_t keyLength,
                                const void* value, uint32_t valueLength) {
    if (!table) return nullptr;
    keyLength = KeyLengthOf(key, keyLength);
    // Refuse what does not fit before anything changes.
    if (table->keySize != 0 && keyLength > table->keySize) return nullptr;
    if (table->valueSize != 0 && valueLength > table->valueSize) return nullptr;

    NodeTable* block = BlockWithRoom(table);
    if (!block) return nullptr;
    NodeTableEntry* entry = block->freeHead;
    block->freeHead = entry->bucketNext;

    EntryFill(block, entry, key, keyLength, value, valueLength);
    entry->hash = NodeHash(entry->key, keyLength);
    BucketLink(block, entry);
    AgeLink(block, entry);
    return entry;
}

NodeTableEntry* NodeTableFind(NodeTable* table, const void* key, uint32_t keyLength) {
    keyLength = KeyLengthOf(key, keyLength);
    uint32_t hash = NodeHash(key, keyLength);
    for (NodeTable* block = table; block; block = block->nextBlock) {
        if (block->capacity == 0) continue;
        for (NodeTableEntry* e = block->buckets[BucketOf(block, hash)]; e; e = e->bucketNext) {
            if (e->hash == hash && e->keyLength == keyLength &&
                (keyLength == 0 || memcmp(e->key, key, keyLength) == 0))
                return e;
        }
    }
    return nullptr;
}

void NodeTableRemove(NodeTable* table, NodeTableEntry* entry) {
    NodeTable* before = nullptr;
    NodeTable* block = table;
    while (block && !EntryInBlock(block, entry)) {
        before = block;
        block = block->nextBlock;
    }
    if (!block || !entry) return;

    BucketUnlink(block, entry);
    entry->bucketNext = block->freeHead;
    block->freeHead = entry;
    AgeUnlink(block, entry);

    if (!block->newest && before) {
        before->nextBlock = block->nextBlock;
        HeapFree(GetProcessHeap(), 0, block);
    }
}

void NodeTableDestroy(NodeTable* table) {
    while (table) {
        NodeTable* next = table->nextBlock;
        HeapFree(GetProcessHeap(), 0, table);
        table = next;
    }
}

void NodeTableIterBegin(NodeTableIter* iter, NodeTable* table) {
    iter->first = table;
    iter->block = table;
    iter->next = table ? table->newest : nullptr;
    iter->nextBlock = table ? table->nextBlock : nullptr;
}

NodeTableEntry* NodeTableIterNext(NodeTableIter* iter) {
    // The following block is read from the iterator, not from the block:
    // removing the entry handed out last may have released that block.
    while (!iter->next) {
        if (!iter->nextBlock) return nullptr;
        iter->block = iter->nextBlock;
        iter->next = iter->block->newest;
        iter->nextBlock = iter->block->nextBlock;
    }
    NodeTableEntry* entry = iter->next;
    iter->next = entry->older;
    if (!iter->next) iter->nextBlock = iter->block->nextBlock;
    return entry;
}
