// A damaged member body against one that cannot be written, and the
// phrases of the archive error codes.
#include "archive/body.h"
#include "archive/extract.h"
#include "archive_fixture.h"
#include "platform/posix/fault.h"
#include "support/testenv.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// An archive of one member of `body`, stored or bzip2, or with its bzip2
// stream broken half-way.
enum class Body { Stored, Bzip2, BrokenBzip2 };

std::string ArchiveOf(Body kind, const std::string& body) {
    RawArchive raw;
    if (kind == Body::Stored) {
        raw.AddStored("member.dat", body);
    } else {
        std::string packed = Bzip2(body);
        if (kind == Body::BrokenBzip2) packed[packed.size() / 2] ^= 0x5a;
        raw.entries.push_back({"member.dat", (int32_t)body.size(), 0, raw.AddBody(packed), 0});
    }
    std::string path = TestWorkDir() + "/member.bak";
    TestWriteFile(path, raw.Bytes());
    return path;
}

// /dev/full accepts the open and fails the writes that reach it, as a full
// disk does.
FILE* FullDisk() {
    return fopen("/dev/full", "wb");
}

int WriteBody(Body kind, FILE* out) {
    std::string path = ArchiveOf(kind, TextLike(100000));
    int error = -1;
    ArchiveHandle* handle = ArchiveOpen(path.c_str(), ArchiveModeReadOnly, 0, &error);
    EXPECT_NE(nullptr, handle) << error;
    if (!handle) return -1;
    ArchiveBodyWrite(handle, ArchiveNextEntry(handle, nullptr), out, &error);
    int closeError;
    ArchiveClose(handle, 0, &closeError);
    return error;
}

TEST(ArchiveBodyWrite, ADamagedStreamStaysABadArchiveAndSoundOnesDecode) {
    EXPECT_EQ(0, WriteBody(Body::Stored, nullptr));
    EXPECT_EQ(0, WriteBody(Body::Bzip2, nullptr));
    EXPECT_EQ(ArchiveErrorBad, WriteBody(Body::BrokenBzip2, nullptr));
    // A damaged stream fails before any write is refused: still 3.
    EXPECT_EQ(ArchiveErrorBad, WriteBody(Body::BrokenBzip2, FullDisk()));
}

// A write the machine refuses (the fault switch's fwrite, or the close
// that flushes the last bytes) fails the member with 67 on both paths.
TEST(ArchiveBodyWrite, AWriteTheMachineRefusesIsAWriteFailureOnBothPaths) {
    struct Case {
        const char* name;
        Body kind;
        const char* faults;
    };
    const Case cases[] = {
        {"stored, fwrite refused", Body::Stored, "fwrite:member.out=28"},
        {"stored, the closing flush refused", Body::Stored, "fclose:member.out=28"},
        {"bzip2, fwrite refused", Body::Bzip2, "fwrite:member.out=28"},
        {"bzip2, the closing flush refused", Body::Bzip2, "fclose:member.out=28"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = ArchiveOf(c.kind, TextLike(100000));
        int error = -1;
        ArchiveHandle* handle = ArchiveOpen(path.c_str(), ArchiveModeReadOnly, 0, &error);
        ASSERT_NE(nullptr, handle);
        ASSERT_EQ(1, SimFaultSet(c.faults));
        std::string target = TestWorkDir() + "/member.out";
        EXPECT_FALSE(ArchiveExtractMember(handle, "member.dat", target.c_str(), 1, &error));
        SimFaultClear();
        EXPECT_EQ(ArchiveErrorWrite, error);
        ArchiveClose(handle, 0, &error);
    }
}

// The decoder's two modes give the same bytes, and the extraction's
// decoding (whichever mode this machine gets) gives them too, across blocks.
TEST(ArchiveDecoderMode, BothModesDecodeTheSameBytes) {
    std::string body = TextLike(3000000); // several 900 KB blocks
    std::string packed = Bzip2(body);
    for (int small = 0; small <= 1; ++small) {
        SCOPED_TRACE(small);
        std::string out(body.size() + 1, '\0');
        unsigned size = (unsigned)out.size();
        ASSERT_EQ(BZ_OK, BZ2_bzBuffToBuffDecompress(&out[0], &size, &packed[0],
                                                    (unsigned)packed.size(), small, 0));
        out.resize(size);
        EXPECT_TRUE(out == body);
    }
    RawArchive raw;
    raw.entries.push_back({"member.dat", (int32_t)body.size(), 0, raw.AddBody(packed), 0});
    std::string path = TestWorkDir() + "/modes.bak";
    TestWriteFile(path, raw.Bytes());
    int error = -1;
    ArchiveHandle* handle = ArchiveOpen(path.c_str(), ArchiveModeReadOnly, 0, &error);
    ASSERT_NE(nullptr, handle);
    std::string outPath = TestWorkDir() + "/modes.out";
    EXPECT_TRUE(ArchiveExtractMember(handle, "member.dat", outPath.c_str(), 1, &error)) << error;
    ArchiveClose(handle, 0, &error);
    EXPECT_TRUE(TestReadFile(outPath) == body);
}

// Small mode on the older family whatever the memory, and on small
// machines; the normal mode where the decoders take a small share.
TEST(ArchiveDecoderMode, TheRulePicksSmallModeOnTheOlderFamilyAndSmallMachines) {
    constexpr uint64_t kMiB = uint64_t(1) << 20;
    constexpr uint32_t kNt = 0x0A280105u, kOlder = 0xC0000A04u;
    struct Case {
        uint32_t version;
        uint64_t physical;
        int streams;
        int small;
    };
    const Case cases[] = {
        {kOlder, 64 * 1024 * kMiB, 2, 1}, // the older family, however large
        {kNt, 512 * kMiB, 1, 1},          // under 1 GiB
        {kNt, 1024 * kMiB - 1, 1, 1},     {kNt, 1024 * kMiB, 1, 0},
        {kNt, 1024 * kMiB, 16, 0}, // 16 x 3.7 MB within a sixteenth
        {kNt, 1024 * kMiB, 33, 1}, // 33 x 3.7 MB past it
        {kNt, 4096 * kMiB, 33, 0},        {kNt, 0xFFFFFFFFu, 33, 0}, // a 32-bit count past 4 GB
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.version << std::dec << " "
                                        << c.physical / kMiB << " MiB " << c.streams);
        EXPECT_EQ(c.small, ArchiveDecoderSmallFor(c.version, c.physical, c.streams));
    }
}

TEST(ArchiveErrorText, EveryCodeHasAPhraseOfItsOwn) {
    const int codes[] = {1, 2, 3, 66, 67, 68, 69, 70, 71, 132};
    std::set<std::string> phrases;
    for (int code : codes) {
        SCOPED_TRACE(code);
        std::string phrase = ArchiveErrorText(code);
        EXPECT_NE("unknown error", phrase);
        EXPECT_TRUE(phrases.insert(phrase).second) << phrase;
    }
    EXPECT_STREQ("cannot write", ArchiveErrorText(67));
    EXPECT_STREQ("cannot read", ArchiveErrorText(68));
    for (int code : {0, 4, 65, 72, 131, -1})
        EXPECT_STREQ("unknown error", ArchiveErrorText(code));
}

} // namespace
