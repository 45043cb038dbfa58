// The pool: pieces from the process heap, each as large as all before it
// (from 16 KB up to 1 MB), cut from the front; given-back places are kept on exact-size lists
// and never merged, since a hive's tables ask for a handful of sizes over
// and over.
#include "hive/nodepool.h"

#include "platform/win32.h"

#include <stdint.h>
#include <string.h>

namespace {

const size_t kFirstPiece = 16 * 1024;
const size_t kLargestPiece = 1024 * 1024;

size_t RoundUp(size_t size) {
    return (size + kNodePoolAlign - 1) & ~(kNodePoolAlign - 1);
}

// A new piece with room for at least `size` bytes; 0 when there is no
// memory for it. The rest of the old piece is left unused.
int Grow(NodePool* pool, size_t size) {
    size_t want = pool->pieces < kFirstPiece ? kFirstPiece : pool->pieces;
    if (want > kLargestPiece) want = kLargestPiece;
    size_t header = RoundUp(sizeof(NodePoolPiece));
    if (want < size + kNodePoolAlign) want = size + kNodePoolAlign;
    if (want > SIZE_MAX - header) return 0;
    NodePoolPiece* piece = (NodePoolPiece*)HeapAlloc(GetProcessHeap(), 0, header + want);
    if (!piece) return 0;
    piece->previous = pool->newest;
    piece->size = want;
    pool->newest = piece;
    pool->pieces += want;
    pool->at = (char*)piece + header;
    pool->end = pool->at + want;
    return 1;
}

} // namespace

NodePool* NodePoolCreate() {
    NodePool* pool = (NodePool*)HeapAlloc(GetProcessHeap(), 0, sizeof(NodePool));
    if (!pool) return nullptr;
    memset(pool, 0, sizeof *pool);
    return pool;
}

void* NodePoolTake(NodePool* pool, size_t size) {
    size = RoundUp(size ? size : 1);
    if (size > kNodePoolLargest) return HeapAlloc(GetProcessHeap(), 0, size);
    void** list = &pool->spare[size / kNodePoolAlign];
    if (*list) {
        void* memory = *list;
        memcpy(list, memory, sizeof *list);
        return memory;
    }
    // Texts leave the front of the piece unaligned.
    size_t skip = (size_t)(-(uintptr_t)pool->at & (kNodePoolAlign - 1));
    if ((size_t)(pool->end - pool->at) < skip + size) {
        if (!Grow(pool, size)) return nullptr;
        skip = 0;
    }
    void* memory = pool->at + skip;
    pool->at += skip + size;
    return memory;
}

void NodePoolGive(NodePool* pool, void* memory, size_t size) {
    if (!memory) return;
    size = RoundUp(size ? size : 1);
    if (size > kNodePoolLargest) {
        HeapFree(GetProcessHeap(), 0, memory);
        return;
    }
    void** list = &pool->spare[size / kNodePoolAlign];
    memcpy(memory, list, sizeof *list);
    *list = memory;
}

char* NodePoolGrowFor(NodePool* pool, size_t size) {
    if (!Grow(pool, size)) return nullptr;
    char* text = pool->at;
    pool->at += size;
    return text;
}

void NodePoolDestroy(NodePool* pool) {
    if (!pool) return;
    NodePoolPiece* piece = pool->newest;
    while (piece) {
        NodePoolPiece* previous = piece->previous;
        HeapFree(GetProcessHeap(), 0, piece);
        piece = previous;
    }
    HeapFree(GetProcessHeap(), 0, pool);
}
