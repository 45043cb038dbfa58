// A damaged member body against one that cannot be written, and the
// phrases of the archive error codes.
#include "archive/body.h"
#include "archive/extract.h"
#include "archive_fixture.h"
#include "platform/posix/fault.h"
#include "support/testenv.h"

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
