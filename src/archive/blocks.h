// The blocks of one bzip2 stream, found without decoding it, and a run of
// them made into a stream of its own, so that several threads can decode
// one large member. A block begins with a 48-bit magic at any bit, carries
// the CRC of its output, and depends on nothing before it; the stream's end
// carries the CRCs of all blocks combined. A magic may also occur by chance
// inside a block: a run cut there does not decode, and its member is then
// decoded whole, as always.
#pragma once

#include <stdint.h>
#include <stdio.h>

constexpr int ArchiveBlocksMax = 64;

struct ArchiveBlocks {
    char level;                           // the header's block size digit
    int count;                            // blocks found, at most ArchiveBlocksMax
    uint64_t start[ArchiveBlocksMax + 1]; // bit of each block's magic; then of the end's
    uint32_t crc[ArchiveBlocksMax];       // each block's CRC
    uint32_t combined;                    // the CRC the stream's end carries
};

// Reads the stream of `span` bytes at `offset` of `file` and finds its
// blocks and its end. 0 when it has fewer than two blocks, more than
// ArchiveBlocksMax, no header or end within the span, or when the combined
// CRC of the blocks found is not the one its end carries.
int ArchiveBlocksFind(FILE* file, long offset, uint32_t span, ArchiveBlocks* out);

// The CRC of blocks [first, last) combined, as a stream of just those
// blocks carries at its end.
uint32_t ArchiveBlocksCombine(const ArchiveBlocks* blocks, int first, int last);

// Writes into `out` (at least ArchiveBlocksStreamSize bytes) a stream of
// blocks [first, last) of the stream at `offset` of `file`: its header, the
// blocks' bits, and an end with their combined CRC. The stream's length,
// or 0 when the file cannot be read.
size_t ArchiveBlocksStream(FILE* file, long offset, const ArchiveBlocks* blocks, int first,
                           int last, unsigned char* out);

// The room ArchiveBlocksStream needs for blocks [first, last).
size_t ArchiveBlocksStreamSize(const ArchiveBlocks* blocks, int first, int last);
