// A bzip2 stream's blocks found without decoding, and runs of them
// restreamed: every cut decodes to the stream's own output, piece by piece.
#include "archive/blocks.h"
#include "archive_fixture.h"
#include "support/testenv.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <vector>

namespace {

// The room is libbzip2's bound for its output, the input plus one percent plus 600 bytes: 1212600
// for 1200000. The level, 1 to 9, is the block size in units of 100000 bytes; a failure gives "".
std::string Compress(const std::string& plain, int level) {
    std::vector<char> out(plain.size() + plain.size() / 100 + 600);
    unsigned int size = (unsigned int)out.size();
    if (BZ2_bzBuffToBuffCompress(out.data(), &size, (char*)plain.data(), (unsigned int)plain.size(),
                                 level, 0, 0) != BZ_OK)
        return "";
    return std::string(out.data(), size);
}

// The same seed gives the same bytes on each run. The multiplication wraps at 32 bits, and each
// byte is taken from bits 23 to 30 because the low bits of such a generator repeat after short
// periods.
std::string Noise(size_t size, uint32_t seed) {
    std::string out(size, '\0');
    for (char& c : out) {
        seed = seed * 1103515245u + 12345u;
        c = (char)(seed >> 23);
    }
    return out;
}

// Decodes one stream with the small-memory decoder; "" when it fails.
std::string Decode(const unsigned char* stream, size_t size, size_t most) {
    std::string out(most, '\0');
    // Goes in as the room and comes back as the length decoded. A stream that yields more than
    // `most` bytes fails too.
    unsigned int got = (unsigned int)most;
    if (BZ2_bzBuffToBuffDecompress(out.data(), &got, (char*)stream, (unsigned int)size, 1, 0) !=
        BZ_OK)
        return "";
    out.resize(got);
    return out;
}

// Owns the open file and closes it at the end of the scope, so it must not be copied.
struct Opened {
    std::string path;
    FILE* file;
    Opened(const std::string& name, const std::string& bytes) : path(TestWorkDir() + "/" + name) {
        TestWriteFile(path, bytes);
        file = fopen(path.c_str(), "rb");
    }
    ~Opened() { fclose(file); }
};

// Restreams the blocks from `first` up to but not including `last`, and decodes them as a stream
// of their own. The size computed beforehand must be exactly what gets written.
std::string DecodeRun(FILE* file, long offset, const ArchiveBlocks& blocks, int first, int last,
                      size_t most) {
    std::vector<unsigned char> stream(ArchiveBlocksStreamSize(&blocks, first, last));
    size_t size = ArchiveBlocksStream(file, offset, &blocks, first, last, stream.data());
    EXPECT_EQ(stream.size(), size);
    return Decode(stream.data(), size, most);
}

TEST(ArchiveBlocks, EveryCutDecodesToItsPartOfTheOutput) {
    struct Case {
        const char* name;
        std::string plain;
        int level;
    };
    const Case cases[] = {
        {"text, 100 KB blocks", TextLike(1200000, 3), 1},
        {"noise, 100 KB blocks", Noise(700000, 5), 1},
        {"noise and text, 200 KB blocks", Noise(300000, 9) + TextLike(900000), 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Behind other bytes, as a member's body lies in its archive.
        const std::string before(37, 'x');
        // The body starts at offset 37 and does not end with the file, so the search must honour
        // the offset and stop at the stream's own end.
        Opened body("blocks.bin", before + Compress(c.plain, c.level) + "trailing");
        ArchiveBlocks blocks;
        ASSERT_EQ(1, ArchiveBlocksFind(body.file, (long)before.size(), 1u << 24, &blocks));
        ASSERT_LE(3, blocks.count);
        // The level is kept as the digit of the stream's header, '1' or '2' here, not as a number.
        EXPECT_EQ('0' + c.level, blocks.level);
        // Cuts from 1 to count - 1 leave at least one block on each side.
        for (int cut = 1; cut < blocks.count; ++cut) {
            SCOPED_TRACE(cut);
            std::string head =
                DecodeRun(body.file, (long)before.size(), blocks, 0, cut, c.plain.size());
            std::string tail = DecodeRun(body.file, (long)before.size(), blocks, cut, blocks.count,
                                         c.plain.size());
            // Decode gives "" on failure, so an empty half means a stream that did not decode.
            ASSERT_FALSE(head.empty());
            ASSERT_FALSE(tail.empty());
            EXPECT_TRUE(head + tail == c.plain);
        }
        // With three blocks or more, block 1 has neighbours on both sides, so this run has neither
        // the stream's start nor its end.
        std::string single =
            DecodeRun(body.file, (long)before.size(), blocks, 1, 2, c.plain.size());
        EXPECT_FALSE(single.empty());
        EXPECT_NE(std::string::npos, c.plain.find(single));
    }
}

TEST(ArchiveBlocks, StreamsThatCannotBeCutAreRefused) {
    const std::string sound = Compress(TextLike(500000, 4), 1);
    std::string crc = sound, header = sound;
    // The stream ends with a 32-bit CRC and at most 7 bits of padding, so the last byte but one
    // lies wholly within the CRC. The blocks themselves stay intact.
    crc[crc.size() - 2] ^= 0x10;
    // Replaces the "h" of the "BZh" every bzip2 stream begins with.
    header[2] = 'X';
    struct Case {
        const char* name;
        std::string body;
        uint32_t span;
    };
    // The single block comes from 50000 bytes at level 9, far below its 900000. The span case
    // passes a sound stream but lets the search see only three quarters of it.
    const Case cases[] = {
        {"one block", Compress(TextLike(50000, 4), 9), 1u << 20},
        {"the end's CRC is not the blocks'", crc, 1u << 20},
        {"no header", header, 1u << 20},
        {"no end within the span", sound, (uint32_t)(sound.size() * 3 / 4)},
        {"not bzip2", std::string(4096, 'B'), 1u << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Opened body("refused.bin", c.body);
        ArchiveBlocks blocks;
        EXPECT_EQ(0, ArchiveBlocksFind(body.file, 0, c.span, &blocks));
    }
}

} // namespace
