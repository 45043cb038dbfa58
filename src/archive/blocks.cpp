// Block boundaries of a bzip2 stream, and a run of blocks restreamed.
// Streams are read most significant bit first; blocks are not byte-aligned.
#include "archive/blocks.h"

#include <stdlib.h>
#include <string.h>

namespace {

constexpr uint64_t kBlockMagic = 0x314159265359ull;
constexpr uint64_t kEndMagic = 0x177245385090ull;
constexpr uint64_t kMagicMask = 0xFFFFFFFFFFFFull;
constexpr int kMagicBits = 48;
constexpr int kHeaderBits = 32;
constexpr size_t kScanChunk = 64u << 10;

// Bits [at, at + count) of `bytes` (count at most 32).
uint32_t TakeBits(const unsigned char* bytes, uint64_t at, int count) {
    // Bit 0 is the top bit of byte 0: bit 11 is in byte 1, shifted down by 7 - 3 = 4.
    uint32_t value = 0;
    for (int i = 0; i < count; ++i, ++at)
        value = (value << 1) | ((bytes[at / 8] >> (7 - at % 8)) & 1u);
    return value;
}

// Only sets bits and never clears them, so the target bits must be zero beforehand. `*at` moves on
// by `count`, which lets calls follow one another.
void PutBits(unsigned char* bytes, uint64_t* at, uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i, ++*at)
        if ((value >> i) & 1u) bytes[*at / 8] |= (unsigned char)(0x80u >> (*at % 8));
}

// The 32 bits that follow the 48-bit magic at bit `start` of the stream.
int ReadCrc(FILE* file, long offset, uint64_t start, uint32_t* crc) {
    // A magic may begin up to 7 bits into its first byte: 7 + 48 + 32 = 87 bits, which 11 bytes
    // hold.
    unsigned char bytes[11];
    uint64_t first = start / 8;
    if (fseek(file, offset + (long)first, SEEK_SET) != 0 ||
        fread(bytes, 1, sizeof bytes, file) != sizeof bytes)
        return 0;
    *crc = TakeBits(bytes, start - first * 8 + kMagicBits, 32);
    return 1;
}

// The bytes that stand just before a magic's last byte at any of its eight
// bit alignments: only after one of them can a magic end.
struct Filter {
    // The shift is the number of bits that follow the magic in its last byte. The block magic ends
    // in 0x5359, so shift 0 marks 0x53, and shift 1 makes it 0xA6B2 and marks 0xA6.
    bool before[256] = {};
    Filter() {
        const uint64_t magics[] = {kBlockMagic, kEndMagic};
        for (uint64_t magic : magics)
            for (int shift = 0; shift < 8; ++shift)
                before[((magic << shift) >> 8) & 0xFF] = true;
    }
};
const Filter kFilter;

// State carried from byte to byte, and so across chunks: a magic split between two reads is still
// found. `recent` holds the last 64 bits, enough for 48 plus a shift of 7. Either flag stops the
// scan, but only `ended` without `refused` is success.
struct Scan {
    ArchiveBlocks* out;
    uint64_t bits = 0; // bits seen so far
    uint64_t recent = 0;
    bool ended = false;
    bool refused = false;
};

// Looks for a magic ending at each of the eight bits of the byte just seen.
void See(Scan* scan, unsigned char byte) {
    scan->recent = (scan->recent << 8) | byte;
    scan->bits += 8;
    if (!kFilter.before[(scan->recent >> 8) & 0xFF]) return;
    // The largest shift is the earliest position, so starts are recorded in ascending order.
    for (int shift = 7; shift >= 0 && !scan->ended && !scan->refused; --shift) {
        // Keeps the unsigned subtraction below from wrapping. The first block's magic ends at bit
        // 80, which gives start 80 - 0 - 48 = 32.
        if (scan->bits < (uint64_t)kMagicBits + shift) continue;
        uint64_t start = scan->bits - shift - kMagicBits;
        if (start < (uint64_t)kHeaderBits) continue;
        uint64_t candidate = (scan->recent >> shift) & kMagicMask;
        ArchiveBlocks* out = scan->out;
        if (candidate == kEndMagic) {
            // The end's position goes in the slot after the last block without being counted, so
            // block i always spans start[i] to start[i + 1]. The array has one extra slot for
            // this.
            out->start[out->count] = start;
            scan->ended = true;
        } else if (candidate == kBlockMagic) {
            // The first block must follow the header directly; one found later means the stream is
            // not laid out as expected.
            if (out->count == ArchiveBlocksMax || (out->count == 0 && start != kHeaderBits))
                scan->refused = true;
            else
                out->start[out->count++] = start;
        }
    }
}

int ScanStream(FILE* file, long offset, uint32_t span, Scan* scan) {
    unsigned char* chunk = static_cast<unsigned char*>(malloc(kScanChunk));
    if (!chunk) return 0;
    int read = fseek(file, offset, SEEK_SET) == 0;
    for (uint32_t done = 0; read && done < span && !scan->ended && !scan->refused;) {
        size_t want = span - done < kScanChunk ? span - done : kScanChunk;
        size_t got = fread(chunk, 1, want, file);
        // The file ended before the span did: `ended` is still false, so the result is 0.
        if (got == 0) break;
        if (done == 0 &&
            (got < 4 || memcmp(chunk, "BZh", 3) != 0 || chunk[3] < '1' || chunk[3] > '9')) {
            scan->refused = true;
            break;
        }
        if (done == 0) scan->out->level = (char)chunk[3];
        // The four header bytes are skipped in the first chunk because the caller has already
        // counted their bits.
        for (size_t i = done == 0 ? 4 : 0; i < got && !scan->ended && !scan->refused; ++i)
            See(scan, chunk[i]);
        done += (uint32_t)got;
    }
    free(chunk);
    return read && scan->ended && !scan->refused;
}

} // namespace

// Rotates left by one before each XOR, so the order of the blocks matters. Starting from zero at
// `first` makes the result that of a stream holding only this run.
uint32_t ArchiveBlocksCombine(const ArchiveBlocks* blocks, int first, int last) {
    uint32_t combined = 0;
    for (int i = first; i < last; ++i)
        combined = ((combined << 1) | (combined >> 31)) ^ blocks->crc[i];
    return combined;
}

int ArchiveBlocksFind(FILE* file, long offset, uint32_t span, ArchiveBlocks* out) {
    memset(out, 0, sizeof *out);
    Scan scan;
    scan.out = out;
    // The scan starts after the header: its 32 bits already count.
    scan.bits = kHeaderBits;
    // A single block leaves nothing to share between threads.
    if (!ScanStream(file, offset, span, &scan) || out->count < 2) return 0;
    for (int i = 0; i < out->count; ++i)
        if (!ReadCrc(file, offset, out->start[i], &out->crc[i])) return 0;
    if (!ReadCrc(file, offset, out->start[out->count], &out->combined)) return 0;
    return ArchiveBlocksCombine(out, 0, out->count) == out->combined;
}

// Header, blocks, end magic and combined CRC, rounded up to whole bytes: 1000 bits of blocks give
// (32 + 1000 + 48 + 32 + 7) / 8 = 139.
size_t ArchiveBlocksStreamSize(const ArchiveBlocks* blocks, int first, int last) {
    uint64_t bits = blocks->start[last] - blocks->start[first];
    return (size_t)((kHeaderBits + bits + kMagicBits + 32 + 7) / 8);
}

size_t ArchiveBlocksStream(FILE* file, long offset, const ArchiveBlocks* blocks, int first,
                           int last, unsigned char* out) {
    uint64_t from = blocks->start[first], to = blocks->start[last];
    uint64_t firstByte = from / 8;
    // Covers every byte the run touches, including partly used ones at both ends: bits 100 to 1100
    // start in byte 12 and take 138 - 12 = 126 bytes.
    size_t sourceSize = (size_t)((to + 7) / 8 - firstByte);
    // The spare byte, zeroed below, is there because the shifting loop reads source[i + 1], which
    // can lie one past the bytes read.
    unsigned char* source = static_cast<unsigned char*>(malloc(sourceSize + 1));
    if (!source) return 0;
    int read = fseek(file, offset + (long)firstByte, SEEK_SET) == 0 &&
               fread(source, 1, sourceSize, file) == sourceSize;
    size_t size = ArchiveBlocksStreamSize(blocks, first, last);
    if (read) {
        // PutBits relies on these zeros for the end magic and CRC.
        memset(out, 0, size);
        memcpy(out, "BZh", 3);
        out[3] = (unsigned char)blocks->level;
        source[sourceSize] = 0;
        // The blocks' bits, shifted to follow the header's whole bytes.
        unsigned shift = (unsigned)(from % 8);
        uint64_t bits = to - from;
        size_t whole = (size_t)((bits + 7) / 8);
        // With a shift of 0 the second operand is a byte shifted right by 8, which is zero, so the
        // bytes are copied unchanged.
        for (size_t i = 0; i < whole; ++i)
            out[4 + i] = (unsigned char)((source[i] << shift) | (source[i + 1] >> (8 - shift)));
        // Clears what belongs to the next block in the last byte, or PutBits would merge the end
        // magic into it. With 3 bits left over the mask is 0xE0.
        if (bits % 8) out[4 + whole - 1] &= (unsigned char)(0xFF00u >> (bits % 8));
        uint64_t at = kHeaderBits + bits;
        PutBits(out, &at, kEndMagic, kMagicBits);
        PutBits(out, &at, ArchiveBlocksCombine(blocks, first, last), 32);
    }
    free(source);
    return read ? size : 0;
}
