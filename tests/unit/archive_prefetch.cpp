// Extractions with decoding workers end byte for byte as without them: the
// files, the journal's lists and copies, the message and the error.
#include "archive/extract.h"
#include "archive/prefetch.h"
#include "archive_fixture.h"
#include "journal/journal.h"
#include "journal_helpers.h"
#include "support/testenv.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <stdlib.h>

namespace {

struct Outcome {
    int result;
    int error;
    std::string printed;
    std::map<std::string, std::string> install;
    std::map<std::string, std::string> journal;
};

// The journal's log lines without the time each begins with.
std::string WithoutTimes(const std::string& log) {
    std::string out;
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        end = end == std::string::npos ? log.size() : end + 1;
        std::string line = log.substr(at, end - at);
        size_t stamp = line.find(": ");
        out += stamp == std::string::npos ? line : line.substr(stamp + 2);
        at = end;
    }
    return out;
}

class ArchivePrefetchTest : public ::testing::Test {
  protected:
    std::string base = TestWorkDir() + "/prefetch";
    std::string install = base + "/install";
    std::string scratch = base + "/scratch";

    void TearDown() override {
        unsetenv("FIXWRIGHT_THREADS");
        JournalClose();
    }

    // What the install directory holds before each run: files the
    // extraction overwrites (so the journal copies them), and a directory in
    // a member's place.
    void Prepare() {
        std::filesystem::remove_all(base);
        TestMakeDirs(install + "/dirslot.txt");
        TestMakeDirs(install + "/sub");
        TestMakeDirs(scratch);
        TestWriteFile(install + "/m03.txt", "the previous m03");
        TestWriteFile(install + "/sub/m07.txt", "the previous m07");
        // The journal records a copied file's time: the same in every run.
        const auto then = std::filesystem::file_time_type(std::chrono::hours(400000));
        for (const char* name : {"/m03.txt", "/sub/m07.txt"})
            std::filesystem::last_write_time(install + name, then);
    }

    Outcome Extract(const std::string& archive, const char* threads) {
        Prepare();
        setenv("FIXWRIGHT_THREADS", threads, 1);
        EXPECT_EQ(1, JournalStart(scratch.c_str()));
        Outcome outcome;
        testing::internal::CaptureStdout();
        outcome.error = -1;
        outcome.result =
            ArchiveExtractToDirWithError(archive.c_str(), install.c_str(), &outcome.error);
        outcome.printed = testing::internal::GetCapturedStdout();
        outcome.install = Snapshot(install);
        outcome.journal = Snapshot(scratch);
        outcome.journal["journal/LOG"] = WithoutTimes(outcome.journal["journal/LOG"]);
        JournalClose();
        return outcome;
    }

    // With each number of workers the extraction ends as the serial one did.
    void ExpectAsSerial(const std::string& archive, const Outcome& serial,
                        std::initializer_list<const char*> workers) {
        for (const char* threads : workers) {
            SCOPED_TRACE(std::string("workers ") + threads);
            const Outcome parallel = Extract(archive, threads);
            EXPECT_EQ(serial.result, parallel.result);
            EXPECT_EQ(serial.error, parallel.error);
            EXPECT_EQ(serial.printed, parallel.printed);
            EXPECT_EQ(serial.install, parallel.install);
            EXPECT_EQ(serial.journal, parallel.journal);
        }
    }
};

// A stream of 100 KB blocks, so that a stream cut in its middle still
// decodes its first blocks.
std::string SmallBlocks(const std::string& plain) {
    std::vector<char> out(plain.size() + plain.size() / 100 + 600);
    unsigned int size = (unsigned int)out.size();
    if (BZ2_bzBuffToBuffCompress(out.data(), &size, (char*)plain.data(), (unsigned int)plain.size(),
                                 1, 0, 0) != BZ_OK)
        return "";
    return std::string(out.data(), size);
}

// Compressed members of many sizes around every other kind: stored,
// excluded, SHELL, a second entry of a name, a member whose target is a
// directory, and damaged streams in the middle.
std::string BuildArchive(const std::string& path, bool damaged) {
    RawArchive raw;
    auto compressed = [&](const std::string& name, const std::string& plain) {
        raw.AddBzip2(name, plain);
    };
    const size_t sizes[] = {1000, 70000, 300000, 5, 120000, 40000, 250000, 33000, 65536, 90000};
    for (int i = 0; i < 10; ++i) {
        char name[32];
        snprintf(name, sizeof name, i % 3 == 1 ? "sub/m%02d.txt" : "m%02d.txt", i);
        compressed(name, TextLike(sizes[i], i + 1));
        if (i == 4) {
            raw.AddStored("stored.bin", "stored between the streams");
            compressed("m02.txt", "a second body of m02, written over the first");
            compressed("left-out.txt", TextLike(5000, 40));
            raw.entries.back().flags |= ArchiveFlagExcluded;
            compressed("SHELL", "never written");
            compressed("dirslot.txt", TextLike(20000, 41));
        }
        if (i == 5 && damaged) {
            std::string stream = SmallBlocks(TextLike(400000, 42));
            raw.entries.push_back(
                {"half.txt", 400000, 0, raw.AddBody(stream.substr(0, stream.size() / 2)), 0});
            raw.entries.push_back({"garbage.txt", 300, 0, raw.AddBody(std::string(300, 'g')), 0});
            // Sound streams of another length than declared: 4 MB in a few
            // hundred bytes declared as 10, and one byte fewer than declared.
            raw.entries.push_back(
                {"bomb.txt", 10, 0, raw.AddBody(Bzip2(std::string(4u << 20, 'a'))), 0});
            raw.entries.push_back(
                {"short.txt", 70001, 0, raw.AddBody(Bzip2(TextLike(70000, 43))), 0});
        }
    }
    TestWriteFile(path, raw.Bytes());
    return path;
}

TEST_F(ArchivePrefetchTest, WorkersEndAsTheSerialPathDoes) {
    for (bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged members in the middle" : "sound archive");
        std::string archive =
            BuildArchive(TestWorkDir() + (damaged ? "/damaged.bak" : "/sound.bak"), damaged);
        const Outcome serial = Extract(archive, "1");
        EXPECT_EQ(damaged ? 0 : 1, serial.result);
        EXPECT_EQ(damaged ? ArchiveErrorBad : 0, serial.error);
        EXPECT_EQ("a second body of m02, written over the first", serial.install.at("m02.txt"));
        EXPECT_EQ(TextLike(20000, 41), serial.install.at("dirslot.txt/dirslot.txt"));
        EXPECT_EQ(0u, serial.install.count("left-out.txt"));
        EXPECT_EQ(0u, serial.install.count("SHELL"));
        EXPECT_FALSE(serial.journal.empty());
        if (damaged) {
            // What was decoded before the damage stays written.
            EXPECT_LT(0u, serial.install.at("half.txt").size());
            // Nothing past a declared length is written.
            EXPECT_EQ(std::string(10, 'a'), serial.install.at("bomb.txt"));
            EXPECT_EQ(TextLike(70000, 43), serial.install.at("short.txt"));
            EXPECT_EQ(damaged, serial.printed.find("error 3") != std::string::npos);
        }
        ExpectAsSerial(archive, serial, {"2", "4", "16"});
    }
}

// Bytes bzip2 cannot shrink: a member of a few MB keeps a few MB of
// compressed body, enough to be cut into runs of blocks.
std::string Incompressible(size_t size, uint64_t seed) {
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        out[i] = (char)(seed >> 24);
    }
    return out;
}

// Large members between small ones, sound or damaged where a run of their
// blocks would be cut (a block in the middle, the end's CRC, a stream cut
// short): with workers they end byte for byte as decoded from their start.
// In the second layout the workers are busy on two larger members behind
// it when the extraction reaches the large one, so the extraction cuts it
// itself and shares its runs with the workers as they come free.
TEST_F(ArchivePrefetchTest, LargeMembersCutIntoRunsEndAsTheSerialPathDoes) {
    const std::string big = SmallBlocks(Incompressible(1536u << 10, 7));
    const std::string other = Bzip2(Incompressible(1100u << 10, 8));
    const std::string behind = Bzip2(Incompressible(2200u << 10, 9));
    struct Case {
        const char* name;
        std::string body; // of big.bin
        int result;
        int32_t declared; // of big.bin
    };
    std::string middle = big, crc = big;
    middle[middle.size() / 2] ^= 0x40;
    crc[crc.size() - 2] ^= 0x01;
    const int32_t length = 1536 << 10;
    const Case cases[] = {{"sound", big, 1, length},
                          {"a damaged block in the middle", middle, 0, length},
                          {"a wrong CRC at the end", crc, 0, length},
                          {"cut short", big.substr(0, big.size() * 2 / 3), 0, length},
                          {"one byte longer than declared", big, 0, length - 1},
                          {"one byte shorter than declared", big, 0, length + 1}};
    for (const Case& c : cases)
        for (bool busy : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (busy ? ", workers busy behind it" : ""));
            RawArchive raw;
            if (busy) {
                raw.AddBzip2("a.txt", TextLike(100, 1));
                raw.entries.push_back({"big.bin", c.declared, 0, raw.AddBody(c.body), 0});
                raw.entries.push_back({"behind1.bin", 2200 << 10, 0, raw.AddBody(behind), 0});
                raw.entries.push_back({"behind2.bin", 2200 << 10, 0, raw.AddBody(behind), 0});
            } else {
                raw.AddBzip2("a.txt", TextLike(50000, 1));
                raw.entries.push_back({"big.bin", c.declared, 0, raw.AddBody(c.body), 0});
                raw.AddBzip2("sub/b.txt", TextLike(7000, 2));
                raw.entries.push_back({"other.bin", 1100 << 10, 0, raw.AddBody(other), 0});
            }
            const std::string archive = TestWorkDir() + "/large.bak";
            TestWriteFile(archive, raw.Bytes());
            const Outcome serial = Extract(archive, "1");
            EXPECT_EQ(c.result, serial.result);
            if (c.result) {
                EXPECT_EQ(Incompressible(1536u << 10, 7), serial.install.at("big.bin"));
            }
            ExpectAsSerial(archive, serial, {"2", "5"});
        }
}

TEST(ArchivePrefetchWorkers, CountFromTheEnvironment) {
    unsetenv("FIXWRIGHT_THREADS");
    const int processors = ArchivePrefetchWorkers();
    // One per processor, up to eight: past that the writing is the limit.
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    EXPECT_EQ(online < 8 ? (int)online : 8, processors);
    struct Case {
        const char* value;
        int workers;
    };
    const Case cases[] = {{"1", 1},           {"4", 4},           {"0", processors},
                          {"-2", processors}, {"3x", processors}, {"", processors},
                          {"1000", 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        setenv("FIXWRIGHT_THREADS", c.value, 1);
        EXPECT_EQ(c.workers, ArchivePrefetchWorkers());
    }
    unsetenv("FIXWRIGHT_THREADS");
}

} // namespace
