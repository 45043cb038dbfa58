// Extracting members: selection, targets, bodies and the failures of each.
#include "archive/extract.h"
#include "archive_fixture.h"
#include "fwarc.h"
#include "journal/journal.h"
#include "platform/posix/fault.h"
#include "platform/win32.h"
#include "support/testenv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace {

std::string Path(const std::string& name) {
    return TestWorkDir() + "/" + name;
}

void WriteSource(const std::string& name, const std::string& content) {
    std::string path = Path("src/" + name);
    TestMakeDirs(path.substr(0, path.rfind('/')));
    TestWriteFile(path, content);
}

FwarcMember Member(const std::string& source, const std::string& name, uint32_t flags = 0) {
    return {Path("src/" + source), name, flags};
}

std::string Build(const std::string& archive, const std::vector<FwarcMember>& members) {
    std::string path = Path(archive);
    EXPECT_TRUE(FwarcWriteArchive(path.c_str(), members, nullptr));
    return path;
}

ArchiveHandle* Open(const std::string& path) {
    int error = -1;
    ArchiveHandle* handle = ArchiveOpen(path.c_str(), 2, 0, &error);
    EXPECT_NE(nullptr, handle) << "error " << error;
    return handle;
}

std::string OpenRaw(const std::string& name, const RawArchive& raw) {
    TestWriteFile(Path(name), raw.Bytes());
    return Path(name);
}

void Close(ArchiveHandle* handle) {
    int error;
    ArchiveClose(handle, 0, &error);
}

class ArchiveExtract : public ::testing::Test {
  protected:
    void SetUp() override {
        WriteSource("a.dll", "stored dll bytes");
        WriteSource("b.txt", TextLike(100000));
        WriteSource("skip.txt", "left out");
        WriteSource("shell.cmd", "never written");
        WriteSource("first", "first body");
        WriteSource("second", "second body");
        WriteSource("empty", "");
        archive = Build("mixed.bak", {
                                         Member("a.dll", "bin/a.dll", ArchiveFlagStored),
                                         Member("b.txt", "data/b.txt"),
                                         Member("skip.txt", "skip.txt", ArchiveFlagExcluded),
                                         Member("shell.cmd", "SHELL"),
                                         Member("first", "dup.txt", ArchiveFlagStored),
                                         Member("second", "dup.txt"),
                                         Member("empty", "empty.txt", ArchiveFlagStored),
                                     });
    }
    std::string archive;
};

TEST_F(ArchiveExtract, ToDirWritesEveryMemberThatIsNotExcluded) {
    ASSERT_TRUE(ArchiveExtractToDir(archive.c_str(), Path("out").c_str()));
    EXPECT_EQ("stored dll bytes", TestReadFile(Path("out/bin/a.dll")));
    EXPECT_EQ(TextLike(100000), TestReadFile(Path("out/data/b.txt")));
    EXPECT_FALSE(TestFileExists(Path("out/skip.txt")));
    EXPECT_FALSE(TestFileExists(Path("out/SHELL")));
    // Two entries of one name are each written from their own body: the
    // second's is what stays.
    EXPECT_EQ("second body", TestReadFile(Path("out/dup.txt")));
    EXPECT_TRUE(TestFileExists(Path("out/empty.txt")));
    EXPECT_EQ("", TestReadFile(Path("out/empty.txt")));

    // Extracting again overwrites.
    TestWriteFile(Path("out/bin/a.dll"), "changed");
    ASSERT_TRUE(ArchiveExtractToDir(archive.c_str(), Path("out").c_str()));
    EXPECT_EQ("stored dll bytes", TestReadFile(Path("out/bin/a.dll")));
}

TEST_F(ArchiveExtract, MemberByNameAndTheSpecialNames) {
    ArchiveHandle* handle = Open(archive);
    ASSERT_NE(nullptr, handle);
    int error = -1;
    TestMakeDirs(Path("one"));
    // Excluded members still come out by name; a directory target gets the name.
    EXPECT_TRUE(ArchiveExtractMember(handle, "skip.txt", Path("one").c_str(), 0, &error));
    EXPECT_EQ("left out", TestReadFile(Path("one/skip.txt")));
    EXPECT_TRUE(ArchiveExtractMember(handle, "bin/a.dll", Path("one/x.dll").c_str(), 0, &error));
    EXPECT_EQ("stored dll bytes", TestReadFile(Path("one/x.dll")));
    // No target: the member name itself, from the current directory.
    EXPECT_TRUE(ArchiveExtractMember(handle, "data/b.txt", nullptr, 0, &error));
    EXPECT_EQ(TextLike(100000), TestReadFile(Path("data/b.txt")));

    EXPECT_TRUE(ArchiveExtractMember(handle, "SHELL", Path("one/shell").c_str(), 1, &error));
    EXPECT_FALSE(TestFileExists(Path("one/shell")));

    EXPECT_TRUE(ArchiveExtractMember(handle, "*", Path("all").c_str(), 1, &error));
    EXPECT_EQ("stored dll bytes", TestReadFile(Path("all/bin/a.dll")));
    EXPECT_FALSE(TestFileExists(Path("all/skip.txt")));

    error = -1;
    EXPECT_FALSE(ArchiveExtractMember(handle, "Bin/a.dll", Path("nope").c_str(), 1, &error));
    EXPECT_EQ(0, error);
    EXPECT_FALSE(TestFileExists(Path("nope")));
    EXPECT_FALSE(ArchiveExtractMember(nullptr, "x", "y", 1, &error));
    EXPECT_EQ(ArchiveErrorArgument, error);
    EXPECT_FALSE(ArchiveExtractMember(handle, nullptr, "y", 1, &error));
    EXPECT_EQ(ArchiveErrorArgument, error);
    error = 55;
    EXPECT_FALSE(ArchiveExtractAll(handle, nullptr, 1, &error));
    EXPECT_EQ(55, error);
    Close(handle);
}

TEST_F(ArchiveExtract, ExistingTargetWithoutOverwriteIsRefusedAndTheRestGoesOn) {
    TestMakeDirs(Path("out/bin"));
    TestWriteFile(Path("out/bin/a.dll"), "older");
    ArchiveHandle* handle = Open(archive);
    ASSERT_NE(nullptr, handle);
    int error = -1;
    EXPECT_FALSE(ArchiveExtractAll(handle, Path("out").c_str(), 0, &error));
    // The first failure is reported even though later members succeeded.
    EXPECT_EQ(ArchiveErrorExists, error);
    EXPECT_EQ("older", TestReadFile(Path("out/bin/a.dll")));
    EXPECT_EQ(TextLike(100000), TestReadFile(Path("out/data/b.txt")));
    Close(handle);
}

TEST(ArchiveExtractToDir, FailuresAndTheirMessage) {
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ArchiveExtractToDir(Path("missing.bak").c_str(), Path("out").c_str()));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());

    RawArchive raw;
    raw.AddStored("ok.txt", "fine");
    raw.entries.push_back({"bad.txt", 10, 0, 1 << 20, ArchiveFlagStored}); // body past the end
    std::string archive = OpenRaw("cut.bak", raw);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ArchiveExtractToDir(archive.c_str(), Path("out").c_str()));
    // The number, then what it means and at which member.
    EXPECT_EQ("Failed to extract archive `" + archive +
                  "': error 68\nError 68 is: cannot read (member `bad.txt').\n",
              testing::internal::GetCapturedStdout());
    EXPECT_EQ("fine", TestReadFile(Path("out/ok.txt")));

    // A file that is no archive at all is named as such.
    TestWriteFile(Path("text.bak"), "just some text, no archive");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ArchiveExtractToDir(Path("text.bak").c_str(), Path("out").c_str()));
    EXPECT_EQ("`" + Path("text.bak") +
                  "' cannot be read as a backup archive: error 3, not a backup archive, or a "
                  "damaged member.\n",
              testing::internal::GetCapturedStdout());
}

// Members whose directories alternate: each directory is made once for
// the walk, not once for every member that follows one of another
// directory; and each target is looked at once. A second making or look
// ends the process.
TEST(ArchiveExtractToDir, EachDirectoryIsMadeAndEachTargetLookedAtOnce) {
    // A child of its own: a forked one would share the machine's caches.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TestMakeDirs(Path("out")); // so that the first making of each is one call
    RawArchive raw;
    for (const char* name : {"alpha\\a1", "beta\\b1", "alpha\\a2", "beta\\b2"})
        raw.AddStored(name, name);
    std::string archive = OpenRaw("alternate.bak", raw);
    EXPECT_EXIT(
        {
            SimFaultSet("CreateDirectoryA:alpha@2+=crash;CreateDirectoryA:beta@2+=crash");
            int ok = ArchiveExtractToDir(archive.c_str(), Path("out").c_str());
            SimFaultClear();
            exit(ok && TestReadFile(Path("out/alpha/a2")) == "alpha\\a2" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // Under the journal each target is looked at once, before the first
    // member is written, whether it is a directory: not again at its member.
    EXPECT_EXIT(
        {
            TestMakeDirs(Path("journalled"));
            TestMakeDirs(Path("scratch"));
            if (!JournalStart(Path("scratch").c_str())) exit(2);
            SimFaultSet("stat:a1@2+=crash;stat:b1@2+=crash;stat:a2@2+=crash;stat:b2@2+=crash");
            int ok = ArchiveExtractToDir(archive.c_str(), Path("journalled").c_str());
            SimFaultClear();
            JournalClose();
            exit(ok && TestReadFile(Path("journalled/beta/b2")) == "beta\\b2" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The lookups of a whole extraction grow with its members, not with their
// square: the walk and each member's own look at its entry cost a step or
// two each, however many members come before.
uint64_t ExtractionSteps(int members) {
    RawArchive raw;
    for (int i = 0; i < members; ++i)
        raw.AddStored("d" + std::to_string(i % 8) + "/m" + std::to_string(i), "x");
    std::string archive = OpenRaw("many" + std::to_string(members) + ".bak", raw);
    ArchiveHandle* handle = Open(archive);
    if (!handle) return 0;
    int error = -1;
    std::string out = Path("many" + std::to_string(members));
    EXPECT_TRUE(ArchiveExtractAll(handle, out.c_str(), 1, &error)) << error;
    const int last = members - 1;
    EXPECT_EQ("x",
              TestReadFile(out + "/d" + std::to_string(last % 8) + "/m" + std::to_string(last)));
    uint64_t steps = handle->lookupSteps;
    Close(handle);
    return steps;
}

TEST(ArchiveExtractToDir, LookupsGrowLinearlyWithTheMembers) {
    uint64_t small = ExtractionSteps(1500);
    uint64_t large = ExtractionSteps(3000);
    ASSERT_GT(small, 0u);
    EXPECT_LT((double)large / (double)small, 2.5) << small << " then " << large;
}

// Bodies that cannot be what their entry says.
TEST(ArchiveExtractBodies, BrokenBodiesFailTheirMember) {
    std::string plain = TextLike(50000, 3);
    std::string stream = Bzip2(plain);
    ASSERT_FALSE(stream.empty());
    RawArchive raw;
    int32_t streamAt = raw.AddBody(stream);
    int32_t halfAt = raw.AddBody(stream.substr(0, stream.size() / 2));
    int32_t garbageAt = raw.AddBody(std::string(200, 'g'));
    int32_t storedAt = raw.AddBody("0123456789");
    // A few hundred bytes that decode to 64 MB.
    int32_t bombAt = raw.AddBody(Bzip2(std::string(64u << 20, 'a')));
    const int32_t length = (int32_t)plain.size();
    raw.entries = {
        {"good.bz", length, 0, streamAt, 0},
        {"half.bz", length, 0, halfAt, 0},
        {"garbage.bz", 200, 0, garbageAt, 0},
        {"past-end.bz", 0, 0, 1 << 24, 0},
        {"longer.bz", length - 1, 0, streamAt, 0},
        {"shorter.bz", length + 1, 0, streamAt, 0},
        {"bomb.bz", 10, 0, bombAt, 0},
        {"negative.bz", -1, 0, streamAt, 0},
        {"negative-offset", 4, 0, -8, ArchiveFlagStored},
        {"cut", 1000000, 0, storedAt, ArchiveFlagStored},
        {"past-end", 10, 0, 1 << 24, ArchiveFlagStored},
        {"negative-length", -5, 0, storedAt, ArchiveFlagStored},
    };
    std::string archive = OpenRaw("bodies.bak", raw);
    struct Case {
        const char* name;
        int result;
        int error;
    };
    const Case cases[] = {
        {"good.bz", 1, 0},
        {"half.bz", 0, ArchiveErrorBad},
        {"garbage.bz", 0, ArchiveErrorBad},
        {"past-end.bz", 0, ArchiveErrorBad},
        {"longer.bz", 0, ArchiveErrorBad},
        {"shorter.bz", 0, ArchiveErrorBad},
        {"bomb.bz", 0, ArchiveErrorBad},
        {"negative.bz", 0, ArchiveErrorBad},
        {"negative-offset", 0, ArchiveErrorSeek},
        {"cut", 0, ArchiveErrorRead},
        {"past-end", 0, ArchiveErrorRead},
        {"negative-length", 0, ArchiveErrorBad},
    };
    ArchiveHandle* handle = Open(archive);
    ASSERT_NE(nullptr, handle);
    TestMakeDirs(Path("bodies"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string target = Path(std::string("bodies/") + c.name);
        TestWriteFile(target, "previous");
        int error = -1;
        EXPECT_EQ(c.result, ArchiveExtractMember(handle, c.name, target.c_str(), 1, &error));
        EXPECT_EQ(c.error, error);
    }
    EXPECT_EQ(plain, TestReadFile(Path("bodies/good.bz")));
    // Of a body longer than declared, nothing past the declared length is
    // written; one shorter is written whole, and fails all the same.
    EXPECT_EQ(plain.substr(0, plain.size() - 1), TestReadFile(Path("bodies/longer.bz")));
    EXPECT_EQ(plain, TestReadFile(Path("bodies/shorter.bz")));
    EXPECT_EQ(std::string(10, 'a'), TestReadFile(Path("bodies/bomb.bz")));
    // A negative length is refused before the target is touched.
    EXPECT_EQ("previous", TestReadFile(Path("bodies/negative-length")));
    EXPECT_EQ("previous", TestReadFile(Path("bodies/negative.bz")));
    Close(handle);
}

TEST(ArchiveExtractBodies, DecoderThatCannotStartIs132) {
    RawArchive raw;
    raw.AddBzip2("z", "abc");
    std::string archive = OpenRaw("io.bak", raw);
    ArchiveHandle* handle = Open(archive);
    ASSERT_NE(nullptr, handle);
    // A stream already in error makes libbzip2 refuse to start.
    fclose(handle->file);
    handle->file = fopen(archive.c_str(), "ab");
    char byte;
    EXPECT_EQ(0u, fread(&byte, 1, 1, handle->file));
    int error = -1;
    EXPECT_FALSE(ArchiveExtractMember(handle, "z", Path("z.out").c_str(), 1, &error));
    EXPECT_EQ(ArchiveErrorDecoder, error);
    Close(handle);
}

TEST(ArchiveExtractBodies, ShortWritesAreReported) {
    RawArchive raw;
    std::string big = TextLike(200000, 5);
    raw.AddStored("small", "tiny");
    raw.AddStored("big", big);
    raw.AddBzip2("big.bz", big);
    raw.AddBzip2("small.bz", "tiny");
    std::string archive = OpenRaw("full.bak", raw);
    ArchiveHandle* handle = Open(archive);
    ASSERT_NE(nullptr, handle);
    struct Case {
        const char* name;
        int error;
    };
    // A write that fails only when the stream is closed is still a short
    // write, and a full disk is one on both paths, never a damaged archive.
    const Case cases[] = {{"small", ArchiveErrorWrite},
                          {"big", ArchiveErrorWrite},
                          {"big.bz", ArchiveErrorWrite},
                          {"small.bz", ArchiveErrorWrite}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int error = -1;
        EXPECT_FALSE(ArchiveExtractMember(handle, c.name, "/dev/full", 1, &error));
        EXPECT_EQ(c.error, error);
    }
    Close(handle);
}

// The free space of each volume a walk writes to is checked against the
// lengths its members declare before anything is written: a full volume,
// or an archive declaring more than any disk holds, fails the extraction
// whole (67, as a full disk fails a write) and says where.
TEST(ArchiveExtractToDir, DeclaredLengthsMustFitTheFreeSpaceOfEachVolume) {
    TestMakeDirs(Path("space/other"));
    RawArchive raw;
    raw.AddStored("a.txt", "sound");
    raw.AddStored("empty.txt", "");
    raw.AddStored(Path("space/other/far.txt"), "far away");
    std::string archive = OpenRaw("space.bak", raw);
    struct Case {
        const char* faults;
        int result;
        const char* volume; // named in the line, when the extraction fails
    };
    const Case cases[] = {
        {"", 1, nullptr},
        {"GetDiskFreeSpaceExA=112", 0, "space"},       // every volume full
        {"GetDiskFreeSpaceExA:other=112", 0, "other"}, // only the absolute member's
        {"GetDiskFreeSpaceExA=5", 1, nullptr},         // unknown free space: not held against it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults);
        std::filesystem::remove_all(Path("space/out"));
        std::filesystem::remove(Path("space/other/far.txt"));
        TestMakeDirs(Path("space/out"));
        ASSERT_TRUE(SimFaultSet(c.faults));
        int error = -1;
        testing::internal::CaptureStdout();
        int ok = ArchiveExtractToDirWithError(archive.c_str(), Path("space/out").c_str(), &error);
        std::string printed = testing::internal::GetCapturedStdout();
        SimFaultClear();
        EXPECT_EQ(c.result, ok);
        EXPECT_EQ(TestFileExists(Path("space/out/a.txt")), c.result == 1);
        EXPECT_EQ(TestFileExists(Path("space/other/far.txt")), c.result == 1);
        if (c.result) {
            EXPECT_EQ("", printed);
            continue;
        }
        EXPECT_EQ(ArchiveErrorWrite, error);
        EXPECT_NE(std::string::npos, printed.find("Not enough free space on ")) << printed;
        EXPECT_NE(std::string::npos, printed.find(c.volume)) << printed;
        EXPECT_NE(std::string::npos,
                  printed.find("Failed to extract archive `" + archive + "': error 67\n"));
    }

    // The call itself, as the simulated machine answers it.
    ULARGE_INTEGER available, total;
    ASSERT_TRUE(GetDiskFreeSpaceExA(Path("space").c_str(), &available, &total, nullptr));
    EXPECT_LE(available.QuadPart, total.QuadPart);
    EXPECT_LT(0u, total.QuadPart);
    EXPECT_FALSE(GetDiskFreeSpaceExA(Path("space/none").c_str(), &available, nullptr, nullptr));
    EXPECT_EQ((DWORD)ERROR_PATH_NOT_FOUND, GetLastError());
    EXPECT_FALSE(
        GetDiskFreeSpaceExA(Path("space/out/a.txt").c_str(), &available, nullptr, nullptr));
    EXPECT_EQ((DWORD)ERROR_DIRECTORY, GetLastError());

    // Lengths no disk holds (20,000 members of 2 GB each) with bodies of
    // nothing: refused before the first file is made.
    RawArchive lying;
    for (int i = 0; i < 20000; ++i)
        lying.entries.push_back({"huge" + std::to_string(i), INT32_MAX, 0, 0, ArchiveFlagStored});
    std::string huge = OpenRaw("lying.bak", lying);
    int error = -1;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ArchiveExtractToDirWithError(huge.c_str(), Path("space/lying").c_str(), &error));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ArchiveErrorWrite, error);
    EXPECT_FALSE(TestFileExists(Path("space/lying/huge0")));
}

// Names that must never become a file where the archive says.
TEST(ArchiveExtractNames, UnsafeNamesFailTheirMemberOnly) {
    RawArchive raw;
    raw.AddStored("../escape.txt", "out");
    raw.AddStored("a/../../escape2.txt", "out");
    raw.AddStored("a\\..\\..\\escape3.txt", "out");
    raw.AddStored("a/../inside.txt", "in");
    raw.AddStored("./b/./c.txt", "c");
    raw.AddStored("*", "star");
    std::string longName(240, 'n');
    raw.AddStored(longName, "long");
    std::string archive = OpenRaw("names.bak", raw);
    ArchiveHandle* handle = Open(archive);
    ASSERT_NE(nullptr, handle);
    TestMakeDirs(Path("top/dir"));
    int error = -1;
    EXPECT_FALSE(ArchiveExtractAll(handle, Path("top/dir").c_str(), 1, &error));
    EXPECT_EQ(ArchiveErrorBad, error);
    EXPECT_FALSE(TestFileExists(Path("top/escape.txt")));
    EXPECT_FALSE(TestFileExists(Path("top/escape2.txt")));
    EXPECT_FALSE(TestFileExists(Path("top/escape3.txt")));
    EXPECT_EQ("in", TestReadFile(Path("top/dir/inside.txt")));
    EXPECT_EQ("c", TestReadFile(Path("top/dir/b/c.txt")));
    // "*" as a member's own name is no wildcard.
    EXPECT_FALSE(TestFileExists(Path("top/dir/*")));
    // The joined path would not fit: nothing is written under a cut name.
    std::string dir = Path("top/dir");
    std::string cut = (dir + "/" + longName).substr(0, 255);
    EXPECT_FALSE(TestFileExists(cut));

    // The same rules hold for a member given by name with a directory target.
    EXPECT_FALSE(ArchiveExtractMember(handle, "../escape.txt", dir.c_str(), 1, &error));
    EXPECT_EQ(ArchiveErrorBad, error);
    EXPECT_FALSE(TestFileExists(Path("top/escape.txt")));
    Close(handle);
}

// A name whose last part is empty, "." or "..", or only dots and blanks
// (which Windows drops), names a directory: writing it made directories
// (sub/sub, fresh) that nothing recorded, or a file the rollback could not
// tell from the directory, so a rollback left them behind.
// Names Windows refuses as files (a device, a stream of a file, a refused
// character) are damaged members: nothing is written beside them and
// nothing waits for the reboot, while names merely like them are files.
TEST(ArchiveExtractNames, NamesWindowsRefusesAreDamagedMembers) {
    const char* const refused[] = {"CON",       "con.txt",    "bin/NUL",     "Aux.dll",
                                   "COM1",      "lpt9.log",   "CONIN$",      "conout$.x",
                                   "Con .txt",  "prn.tar.gz", "dir/a.txt:s", "bin/a:b.txt",
                                   "what?.txt", "pipe|name",  "ctl\x01.txt", "bin/com3/x"};
    const char* const accepted[] = {"CONSOLE.txt", "com10.txt", "lpt.txt", "nul_", "xcon"};
    for (const char* name : refused) {
        SCOPED_TRACE(name);
        RawArchive raw;
        raw.AddStored(name, "device bytes");
        raw.AddStored("after.txt", "after");
        std::string archive = OpenRaw("refused.bak", raw);
        std::string dir = Path(std::string("refused-") + std::to_string(name[0] + name[1] * 7));
        TestMakeDirs(dir);
        ArchiveHandle* handle = Open(archive);
        ASSERT_NE(nullptr, handle);
        int error = -1;
        EXPECT_FALSE(ArchiveExtractAll(handle, dir.c_str(), 1, &error));
        EXPECT_EQ(ArchiveErrorBad, error);
        Close(handle);
        EXPECT_EQ("after", TestReadFile(dir + "/after.txt"));
        EXPECT_FALSE(TestFileExists(dir + "/InstallORV/locked.log"));
        std::string listed;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            listed += entry.path().filename().string() + " ";
        EXPECT_EQ("after.txt ", listed);
    }
    for (const char* name : accepted) {
        SCOPED_TRACE(name);
        RawArchive raw;
        raw.AddStored(name, "file bytes");
        std::string archive = OpenRaw("accepted.bak", raw);
        EXPECT_TRUE(ArchiveExtractToDir(archive.c_str(), Path("accepted").c_str()));
        EXPECT_EQ("file bytes", TestReadFile(Path("accepted/") + name));
    }
}

TEST(ArchiveExtractNames, NamesOfDirectoriesAreRefusedBeforeAnythingIsMade) {
    RawArchive raw;
    for (const char* name : {"sub/", "sub\\", "fresh/", "fresh2\\.", "sub/..", ".", " ", "sub/. "})
        raw.AddStored(name, "dir");
    raw.AddStored("ok.txt", "ok");
    std::string archive = OpenRaw("dirnames.bak", raw);
    ArchiveHandle* handle = Open(archive);
    ASSERT_NE(nullptr, handle);
    std::string dir = Path("top/dir");
    TestMakeDirs(dir + "/sub");
    int error = -1;
    EXPECT_FALSE(ArchiveExtractAll(handle, dir.c_str(), 1, &error));
    EXPECT_EQ(ArchiveErrorBad, error);
    EXPECT_EQ("ok", TestReadFile(dir + "/ok.txt"));
    for (const char* made : {"/sub/sub", "/fresh", "/fresh2"})
        EXPECT_FALSE(TestFileExists(dir + made)) << made;
    EXPECT_FALSE(ArchiveExtractMember(handle, "sub/", dir.c_str(), 1, &error));
    EXPECT_EQ(ArchiveErrorBad, error);
    EXPECT_FALSE(TestFileExists(dir + "/sub/sub"));
    Close(handle);
}

TEST(ArchiveExtractNames, OverlongJoinIsErrorTwoAndAbsoluteNamesStay) {
    RawArchive raw;
    raw.AddStored(std::string(200, 'n'), "long");
    std::string absolute = Path("elsewhere/abs.txt");
    raw.AddStored(absolute, "absolute");
    std::string archive = OpenRaw("long.bak", raw);
    ArchiveHandle* handle = Open(archive);
    ASSERT_NE(nullptr, handle);
    std::string dir = Path(std::string(100, 'd'));
    int error = -1;
    EXPECT_FALSE(ArchiveExtractAll(handle, dir.c_str(), 1, &error));
    EXPECT_EQ(ArchiveErrorStringLength, error);
    EXPECT_FALSE(TestFileExists(dir));
    EXPECT_EQ("absolute", TestReadFile(absolute));
    Close(handle);
}

} // namespace
