// The memory of one hive's tables and texts: large pieces from the process
// heap, cut up in order, with what is given back kept by size for the next
// request of that size. A million-node manifest is hundreds of thousands
// of small blocks, chunks and texts; one heap allocation each would cost a
// header, rounding and a call apiece. Not part of the module's interface.
#pragma once

#include <stddef.h>

// Requests above this size go to the process heap directly: few are made,
// and their untouched pages then cost nothing.
const size_t kNodePoolLargest = 4096;
// Everything but texts is cut at this alignment (fit for any record).
const size_t kNodePoolAlign = 16;

struct NodePoolPiece {
    NodePoolPiece* previous;
    size_t size; // bytes after the header
};

struct NodePool {
    const void* owner; // the table whose release ends the pool (a hive's root)
    char* at;          // the unused rest of the newest piece
    char* end;
    NodePoolPiece* newest;
    size_t pieces; // bytes obtained so far, which sizes the next piece
    // Given-back memory, one list per size in steps of kNodePoolAlign; each
    // free place holds the next one's address.
    void* spare[kNodePoolLargest / kNodePoolAlign + 1];
};

// A pool with nothing in it yet, or null when there is no memory for it.
NodePool* NodePoolCreate();
// `size` bytes aligned to kNodePoolAlign, or null when there is no memory.
void* NodePoolTake(NodePool* pool, size_t size);
// Memory from NodePoolTake of the same pool and size, for reuse.
void NodePoolGive(NodePool* pool, void* memory, size_t size);
// `size` bytes with no alignment (a text), never given back; null when
// there is no memory. Inline: a load asks for room on every line.
char* NodePoolGrowFor(NodePool* pool, size_t size);
inline char* NodePoolText(NodePool* pool, size_t size) {
    if ((size_t)(pool->end - pool->at) >= size) {
        char* text = pool->at;
        pool->at += size;
        return text;
    }
    return NodePoolGrowFor(pool, size);
}
// Releases every piece (and so everything taken from them).
void NodePoolDestroy(NodePool* pool);
