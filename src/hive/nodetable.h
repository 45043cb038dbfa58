// NodeTable: a hash table whose entries never move. It grows by chaining
// blocks four times larger than the last (never by rehashing), each block one
// allocation from the process heap or from its table's pool, and it walks
// block by block, newest entry first within a block. TextBuf: a small
// growable text buffer.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

// Entries refer to one another by their index in the block's entry array,
// which keeps an entry small: a million-node hive is mostly entries.
const uint32_t kNodeTableNone = 0xffffffffu;

struct NodeTableEntry {
    uint32_t hash;
    uint32_t bucketNext; // while removed and free: the next free entry of the block
    uint32_t older;
    uint32_t newer;
    // The value slot follows (see NodeTableValue), then the key slot and
    // the key's and value's lengths (see NodeTableKey, NodeTableKeyLength).
};

// A key size that makes a table keyed by its values' own texts: each value
// begins with a NodeTableOwnKey (a hive node and its name), so no entry
// keeps a reference or lengths of its own: the key's length is the text's
// (1, its NUL, for the empty text) and the value's is the value size.
const uint32_t kNodeTableKeyIsValueText = 0xffffffffu;

// How a value of such a table begins: its key's text, NUL-terminated, and
// the text's length.
struct NodeTableOwnKey {
    const char* text;
    uint16_t length;
};

// A block: this header, the bucket heads it begins with (a large block
// that fills gets more, in memory of their own), the block's further record
// chunks, then its first records; one record per entry: the entry, its
// value slot and its key slot side by side. A block of more than
// kNodeTableInline entries keeps the rest in chunks of its own, each as
// large as all before it and obtained only when its first entry is taken,
// so the spare capacity of a large block costs little memory.
const uint32_t kNodeTableInline = 1;

struct NodePool;

struct NodeTable {
    uint32_t capacity;
    uint32_t valueSize;  // 0: entries refer to the caller's value
    uint32_t keySize;    // 0: entries refer to the caller's key bytes
    uint32_t recordSize; // bytes from one entry to the next
    uint32_t freeHead;   // the entries removed from this block, for reuse first
    uint32_t unused;     // entries from this index on have never been used
    uint32_t newest;
    uint32_t bucketCount;
    uint32_t* buckets;      // the first entry of each bucket (left alone while indexed)
    unsigned char* records; // entries 0 to kNodeTableInline - 1
    unsigned char** chunks; // chunk j holds entries kNodeTableInline << j on
    NodeTable* nextBlock;
};

// What the table keeps for all its blocks, after its first block's header
// only (see NodeTableWholeOf).
struct NodeTableWhole {
    // Where the blocks after the first and their chunks come from (the
    // hive's pool, which also holds its texts); null: the process heap.
    NodePool* pool;
    // The table's entry count, and the index that large tables find
    // through (see nodeindex.h).
    uint32_t entryCount;
    uint32_t indexDropped;
    void* index;
    NodeTable* roomFrom; // no block before this one has a free entry; null: the first
    // One bit for every key ever inserted, chosen by its mixed hash: a
    // clear bit tells a find that the key is in no block, without walking
    // them (most finds of a load are of names not there yet).
    uint64_t seen[4];
};

// The whole table's part, kept with its first block.
inline NodeTableWhole* NodeTableWholeOf(NodeTable* table) {
    return (NodeTableWhole*)(table + 1);
}

struct NodeTableIter {
    NodeTable* first;
    NodeTable* block;
    NodeTableEntry* next;
    NodeTable* nextBlock; // the block after `block`, taken before its last entry is handed out
};

NodeTable* NodeTableCreate(uint32_t capacity, uint32_t valueSize, uint32_t keySize);
// As NodeTableCreate, for a table whose later blocks and chunks come from
// `pool` (null: the process heap), which must outlive the table.
NodeTable* NodeTableCreateIn(NodePool* pool, uint32_t capacity, uint32_t valueSize,
                             uint32_t keySize);
// A key length of 0 means the key is NUL-terminated text and its length counts the NUL.
NodeTableEntry* NodeTableInsert(NodeTable* table, const void* key, uint32_t keyLength,
                                const void* value, uint32_t valueLength);
NodeTableEntry* NodeTableFind(NodeTable* table, const void* key, uint32_t keyLength);
// The entry's value: its slot in the table (just after the entry), or the
// caller's value it refers to. Inline: a load asks for it on every line.
inline void* NodeTableValue(const NodeTable* table, const NodeTableEntry* entry) {
    unsigned char* slot = (unsigned char*)(entry + 1);
    if (table->valueSize != 0) return slot;
    void* value;
    memcpy(&value, slot, sizeof value);
    return value;
}
// The entry's key bytes: its key slot, the caller's bytes it refers to, or
// its value's text (kNodeTableKeyIsValueText).
const void* NodeTableKey(const NodeTable* table, const NodeTableEntry* entry);
// The lengths the entry was inserted with (a key of length 0 as measured).
uint32_t NodeTableKeyLength(const NodeTable* table, const NodeTableEntry* entry);
uint32_t NodeTableValueLength(const NodeTable* table, const NodeTableEntry* entry);
// The entry of that index in the block (one in use), or null for
// kNodeTableNone: how a block's own lists are followed.
NodeTableEntry* NodeTableEntryAt(NodeTable* block, uint32_t index);
// As NodeTableFind and NodeTableInsert, for a caller that has hashed the key
// already (a find before an insertion): `keyLength` is the key's length as
// the table records it, never 0, and `hash` its NodeKeyHash.
NodeTableEntry* NodeTableFindHashed(NodeTable* table, const void* key, uint32_t keyLength,
                                    uint32_t hash);
NodeTableEntry* NodeTableInsertHashed(NodeTable* table, const void* key, uint32_t keyLength,
                                      const void* value, uint32_t valueLength, uint32_t hash);
void NodeTableRemove(NodeTable* table, NodeTableEntry* entry);
void NodeTableDestroy(NodeTable* table);
void NodeTableIterBegin(NodeTableIter* iter, NodeTable* table);
NodeTableEntry* NodeTableIterNext(NodeTableIter* iter);
uint32_t NodeHash(const void* bytes, uint32_t length);
// The hash a table files and finds its entries by: the key's bytes taken a
// word at a time and mixed, where NodeHash takes them one by one (a load
// hashes every name it reads). Its values are the table's own business.
uint32_t NodeKeyHash(const void* bytes, uint32_t length);

struct TextBuf {
    int32_t elementSize;
    int32_t capacity;
    char* data;
    int32_t length;
};

void TextBufInit(TextBuf* buffer);
void TextBufSet(TextBuf* buffer, const char* text);
// As TextBufSet, from `length` bytes that need no NUL after them, on a buffer
// that is initialised or all zero. A buffer of capacity 0 owns no memory
// (its text, if any, is kept elsewhere) and releases none. 1, or 0 when there is no memory for
// it (the old text then stays).
int TextBufSetBytes(TextBuf* buffer, const char* bytes, size_t length);
const char* TextBufText(const TextBuf* buffer);
void TextBufFree(TextBuf* buffer);
