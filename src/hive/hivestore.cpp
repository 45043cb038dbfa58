// The text store: chunks from the runtime heap, each twice as large as the
// one before (up to a bound), texts packed one after another. Texts are
// never released one by one; the whole store goes with its table.
#include "hive/hivestore.h"

#include <stdlib.h>
#include <string.h>

namespace {

const size_t kFirstChunk = 4096;
const size_t kLargestChunk = 1 << 20;

} // namespace

char* HiveStoreGrow(NodeTable* table, size_t size) {
    if (!table) return nullptr;
    HiveStoreChunk* newest = (HiveStoreChunk*)NodeTableWholeOf(table)->store;
    size_t grown = newest ? newest->size * 2 : kFirstChunk;
    if (grown > kLargestChunk) grown = kLargestChunk;
    if (grown < size) grown = size;
    HiveStoreChunk* chunk = (HiveStoreChunk*)malloc(sizeof(HiveStoreChunk) + grown);
    if (!chunk) return nullptr;
    chunk->previous = newest;
    chunk->size = grown;
    chunk->used = size;
    NodeTableWholeOf(table)->store = chunk;
    return chunk->bytes;
}

int HiveStoreText(NodeTable* table, TextBuf* buffer, const char* bytes, size_t length) {
    if (length > kHiveStoreTextMax) return 0;
    char* text = HiveStoreRoom(table, length + 1);
    if (!text) return 0;
    if (length) memcpy(text, bytes, length);
    text[length] = '\0';
    HiveStorePoint(buffer, text, length);
    return 1;
}

void HiveStoreRelease(NodeTable* table) {
    HiveStoreChunk* chunk = (HiveStoreChunk*)NodeTableWholeOf(table)->store;
    while (chunk) {
        HiveStoreChunk* previous = chunk->previous;
        free(chunk);
        chunk = previous;
    }
    NodeTableWholeOf(table)->store = nullptr;
}
