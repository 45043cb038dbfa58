// NodeTable: a hash table whose entries never move. It grows by chaining
// blocks four times larger than the last (never by rehashing), each block one
// allocation from the process heap, and it walks block by block, newest
// entry first within a block. TextBuf: a small growable text buffer.
#pragma once

#include <stdint.h>

struct NodeTableEntry {
    uint32_t hash;
    const void* key;
    uint32_t keyLength;
    void* value;
    uint32_t valueLength;
    NodeTableEntry* bucketNext; // while free: the next free entry of the block
    NodeTableEntry* bucketPrevious;
    NodeTableEntry* older;
    NodeTableEntry* newer;
};

struct NodeTable {
    uint32_t capacity;
    uint32_t valueSize; // 0: entries refer to the caller's value
    uint32_t keySize;   // 0: entries refer to the caller's key bytes
    NodeTableEntry* freeHead;
    NodeTableEntry* newest;
    NodeTableEntry** buckets;
    NodeTableEntry* entries;
    unsigned char* valueArea;
    unsigned char* keyArea;
    NodeTable* nextBlock;
};

struct NodeTableIter {
    NodeTable* first;
    NodeTable* block;
    NodeTableEntry* next;
    NodeTable* nextBlock; // the block after `block`, taken before its last entry is handed out
};

NodeTable* NodeTableCreate(uint32_t capacity, uint32_t valueSize, uint32_t keySize);
// A key length of 0 means the key is NUL-terminated text and its length counts the NUL.
NodeTableEntry* NodeTableInsert(NodeTable* table, const void* key, uint32_t keyLength,
                                const void* value, uint32_t valueLength);
NodeTableEntry* NodeTableFind(NodeTable* table, const void* key, uint32_t keyLength);
void NodeTableRemove(NodeTable* table, NodeTableEntry* entry);
void NodeTableDestroy(NodeTable* table);
void NodeTableIterBegin(NodeTableIter* iter, NodeTable* table);
NodeTableEntry* NodeTableIterNext(NodeTableIter* iter);
uint32_t NodeHash(const void* bytes, uint32_t length);

struct TextBuf {
    int32_t elementSize;
    int32_t capacity;
    char* data;
    int32_t length;
};

void TextBufInit(TextBuf* buffer);
void TextBufSet(TextBuf* buffer, const char* text);
const char* TextBufText(const TextBuf* buffer);
void TextBufFree(TextBuf* buffer);
