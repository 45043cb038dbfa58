// The text store: chunks from the runtime heap, each twice as large as the
// one before (up to a bound), texts packed one after another. Texts are
// never released one by one; the whole store goes with its table.
#include "hive/hivestore.h"

#include <stdlib.h>
#include <string.h>

namespace {

const size_t kFirstChunk = 4096;
const size_t kLargestChunk = 1 << 20;

struct Chunk {
    Chunk* previous;
    size_t size; // bytes in `bytes`
    size_t used;
    char bytes[];
};

// Room for `size` bytes in the newest chunk, or in a new one.
char* Room(NodeTable* table, size_t size) {
    Chunk* newest = (Chunk*)table->store;
    if (newest && newest->size - newest->used >= size) {
        char* at = newest->bytes + newest->used;
        newest->used += size;
        return at;
    }
    size_t grown = newest ? newest->size * 2 : kFirstChunk;
    if (grown > kLargestChunk) grown = kLargestChunk;
    if (grown < size) grown = size;
    Chunk* chunk = (Chunk*)malloc(sizeof(Chunk) + grown);
    if (!chunk) return nullptr;
    chunk->previous = newest;
    chunk->size = grown;
    chunk->used = size;
    table->store = chunk;
    return chunk->bytes;
}

} // namespace

int HiveStoreText(NodeTable* table, TextBuf* buffer, const char* bytes, size_t length) {
    if (!table || length > 0x7ffffffd) return 0;
    char* text = Room(table, length + 1);
    if (!text) return 0;
    if (length) memcpy(text, bytes, length);
    text[length] = '\0';
    if (buffer->capacity > 0) free(buffer->data);
    buffer->elementSize = 1;
    buffer->capacity = 0;
    buffer->data = text;
    buffer->length = (int32_t)length;
    return 1;
}

void HiveStoreRelease(NodeTable* table) {
    Chunk* chunk = (Chunk*)table->store;
    while (chunk) {
        Chunk* previous = chunk->previous;
        free(chunk);
        chunk = previous;
    }
    table->store = nullptr;
}
