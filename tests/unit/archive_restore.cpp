// A component's restore planned as a whole: it ends as extracting each
// archive in turn does, with any number of decoding workers, when a member
// a later archive writes again is not written, and when the rollback of an
// interrupt comes between two of its archives.
#include "archive/extract.h"
#include "archive/restore.h"
#include "archive_fixture.h"
#include "journal/journal.h"
#include "journal_helpers.h"
#include "support/testenv.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <thread>

namespace {

struct Outcome {
    int result;
    int error;
    std::string printed;
    std::map<std::string, std::string> install;
    std::map<std::string, std::string> journal;
    std::map<std::string, std::string> rolledBack; // the install directory after a rollback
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

// One member of a test archive: a body that is bzip2 (or stored), or a
// damaged stream.
struct Member {
    const char* name;
    int seed; // 0: a damaged stream
    bool stored;
};

std::string Body(const Member& member) {
    return TextLike(20000 + 7919 * (size_t)member.seed % 90000, member.seed);
}

void Build(const std::string& path, std::initializer_list<Member> members) {
    RawArchive raw;
    for (const Member& member : members) {
        if (member.stored) {
            raw.AddStored(member.name, Body(member));
            continue;
        }
        std::string body = member.seed ? Bzip2(Body(member)) : std::string(300, 'g');
        int32_t length = member.seed ? (int32_t)Body(member).size() : 300;
        raw.entries.push_back({member.name, length, 0, raw.AddBody(body), 0});
    }
    TestWriteFile(path, raw.Bytes());
}

class ArchiveRestoreTest : public ::testing::Test {
  protected:
    std::string base = TestWorkDir() + "/restore";
    std::string install = base + "/install";
    std::string scratch = base + "/scratch";
    std::vector<std::string> archives;
    std::map<std::string, std::string> before;

    void TearDown() override {
        unsetenv("FIXWRIGHT_THREADS");
        JournalClose();
    }

    // The installed files the restore overwrites, with one time in every
    // run, since the journal records it.
    void Prepare() {
        std::filesystem::remove_all(base);
        TestMakeDirs(install + "/sub");
        TestMakeDirs(scratch);
        TestWriteFile(install + "/m1.txt", "the removed revision's m1");
        TestWriteFile(install + "/sub/m3.txt", "the removed revision's m3");
        const auto then = std::filesystem::file_time_type(std::chrono::hours(400000));
        for (const char* name : {"/m1.txt", "/sub/m3.txt"})
            std::filesystem::last_write_time(install + name, then);
        before = Snapshot(install);
    }

    void Archives(std::initializer_list<std::initializer_list<Member>> contents) {
        archives.clear();
        for (const auto& members : contents) {
            archives.push_back(TestWorkDir() + "/backup-" + std::to_string(archives.size()) +
                               ".bak");
            Build(archives.back(), members);
        }
    }

    // A run's start: the install directory prepared, the workers set, the
    // journal started; the archives' paths.
    std::vector<const char*> Begin(const char* threads) {
        Prepare();
        setenv("FIXWRIGHT_THREADS", threads, 1);
        EXPECT_EQ(1, JournalStart(scratch.c_str()));
        std::vector<const char*> paths;
        for (const std::string& archive : archives)
            paths.push_back(archive.c_str());
        return paths;
    }

    // A run's end: what it printed and left, and what its rollback leaves.
    Outcome Ended(Outcome outcome) {
        outcome.printed = testing::internal::GetCapturedStdout();
        outcome.install = Snapshot(install);
        outcome.journal = Snapshot(scratch);
        outcome.journal["journal/LOG"] = WithoutTimes(outcome.journal["journal/LOG"]);
        JournalRollback();
        outcome.rolledBack = Snapshot(install);
        JournalClose();
        return outcome;
    }

    // The archives extracted in turn, the first failure ending the restore:
    // through a plan, or (plan false) each as ArchiveExtractToDirWithError
    // extracts it. `interruptAfter`: the archive after which the rollback of
    // an interrupt runs on a thread of its own, as the console handler's.
    Outcome Restore(const char* threads, bool plan, bool skip, int interruptAfter = -1) {
        std::vector<const char*> paths = Begin(threads);
        Outcome outcome = {1, 0, "", {}, {}, {}};
        testing::internal::CaptureStdout();
        ArchiveRestore* restore =
            plan ? ArchiveRestoreStart(paths.data(), (int)paths.size(), install.c_str(), skip)
                 : nullptr;
        for (size_t i = 0; i < paths.size() && outcome.result; ++i) {
            outcome.result =
                plan ? ArchiveRestoreExtract(restore, (int)i, paths[i], install.c_str(),
                                             &outcome.error)
                     : ArchiveExtractToDirWithError(paths[i], install.c_str(), &outcome.error);
            if ((int)i == interruptAfter) std::thread([] { JournalRollback(); }).join();
        }
        ArchiveRestoreStop(restore);
        return Ended(outcome);
    }

    enum Second { Afresh, Ahead, AheadDropped };

    // Two restores over the install directory, one after the other, the
    // first failure ending both: archives below `split`, then the others.
    // The second is planned afresh when its turn comes, or planned behind
    // the first while it runs (and then taken, or dropped for one planned
    // afresh, as a plan that turned out otherwise is).
    Outcome RestoreInTwo(const char* threads, bool skip, size_t split, Second second) {
        std::vector<const char*> paths = Begin(threads);
        const int counts[2] = {(int)split, (int)(paths.size() - split)};
        const char* const* parts[2] = {paths.data(), paths.data() + split};
        Outcome outcome = {1, 0, "", {}, {}, {}};
        testing::internal::CaptureStdout();
        ArchiveRestore* first = ArchiveRestoreStart(parts[0], counts[0], install.c_str(), skip);
        ArchiveRestore* ahead =
            second == Afresh
                ? nullptr
                : ArchiveRestoreStartAfter(first, parts[1], counts[1], install.c_str(), skip);
        for (int i = 0; i < counts[0] && outcome.result; ++i)
            outcome.result =
                ArchiveRestoreExtract(first, i, parts[0][i], install.c_str(), &outcome.error);
        ArchiveRestoreStop(first);
        EXPECT_EQ(second != Afresh,
                  ArchiveRestoreIsFor(ahead, parts[1], counts[1], install.c_str(), skip));
        EXPECT_FALSE(ArchiveRestoreIsFor(ahead, parts[1], counts[1], install.c_str(), !skip));
        ArchiveRestore* next = ahead;
        if (second == AheadDropped || !ahead) {
            ArchiveRestoreStop(ahead);
            next = outcome.result ? ArchiveRestoreStart(parts[1], counts[1], install.c_str(), skip)
                                  : nullptr;
        }
        for (int i = 0; i < counts[1] && outcome.result; ++i)
            outcome.result =
                ArchiveRestoreExtract(next, i, parts[1][i], install.c_str(), &outcome.error);
        ArchiveRestoreStop(next);
        return Ended(outcome);
    }

    // `exactly`: every byte, the journal's included. Otherwise the files a
    // restore that failed part-way left (which its rollback puts back) may
    // differ: the skipped members were never written.
    void ExpectSame(const Outcome& expected, const Outcome& actual, bool exactly) {
        EXPECT_EQ(expected.result, actual.result);
        EXPECT_EQ(expected.error, actual.error);
        EXPECT_EQ(expected.printed, actual.printed);
        if (exactly || expected.result) {
            EXPECT_EQ(expected.install, actual.install);
        }
        EXPECT_EQ(before, actual.rolledBack);
        if (exactly) {
            EXPECT_EQ(expected.journal, actual.journal);
        }
    }
};

// Members rewritten by later archives (also twice in one archive, stored
// and compressed), a member only an earlier archive writes, a file whose
// name a later member needs as a directory, and damaged streams early and
// late.
TEST_F(ArchiveRestoreTest, EndsAsEachArchiveExtractedInTurn) {
    struct Case {
        const char* what;
        std::initializer_list<std::initializer_list<Member>> archives;
    };
    const Case cases[] = {
        {"sound",
         {{{"m1.txt", 1, false},
           {"m2.txt", 2, false},
           {"sub/m3.txt", 3, true},
           {"m2.txt", 4, false},
           {"keep0.txt", 5, false}},
          {{"m1.txt", 6, false}, {"sub/m3.txt", 7, false}, {"only1.txt", 8, false}},
          {{"m1.txt", 9, false}, {"m2.txt", 10, true}, {"sub/m3.txt", 11, false}}}},
        {"a later member inside an earlier file",
         {{{"d", 1, false}, {"m2.txt", 2, false}},
          {{"d/e.txt", 3, false}},
          {{"d", 4, false}, {"m2.txt", 5, false}}}},
        {"a damaged member in the last archive",
         {{{"m1.txt", 1, false}, {"m2.txt", 2, false}},
          {{"m1.txt", 3, false}, {"m2.txt", 0, false}, {"only1.txt", 4, false}}}},
        {"a damaged member that is written",
         {{{"m1.txt", 1, false}, {"m2.txt", 0, false}, {"keep0.txt", 2, false}},
          {{"m1.txt", 3, false}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Archives(c.archives);
        const Outcome inTurn = Restore("1", false, false);
        EXPECT_EQ(before, inTurn.rolledBack);
        const Outcome skipping = Restore("1", true, true);
        ExpectSame(inTurn, skipping, false);
        for (const char* threads : {"1", "4", "16"}) {
            SCOPED_TRACE(std::string("workers ") + threads);
            ExpectSame(inTurn, Restore(threads, true, false), true);
            ExpectSame(skipping, Restore(threads, true, true), true);
        }
    }
}

// A restore planned behind the one before it, whose workers decode its
// members once they have those of the first, ends as one planned when its
// turn comes: taken, or dropped for one planned afresh; also when the
// first one fails and the second never runs, and when one fails in the
// second.
TEST_F(ArchiveRestoreTest, ARestorePlannedAheadEndsAsOnePlannedInItsTurn) {
    struct Case {
        const char* what;
        size_t split;
        std::initializer_list<std::initializer_list<Member>> archives;
    };
    const Case cases[] = {
        {"sound",
         2,
         {{{"m1.txt", 1, false}, {"m2.txt", 2, false}, {"sub/m3.txt", 3, true}},
          {{"m1.txt", 4, false}, {"only1.txt", 5, false}},
          {{"m1.txt", 6, false}, {"m2.txt", 7, false}, {"sub/m3.txt", 8, false}},
          {{"m2.txt", 9, false}, {"only3.txt", 10, false}}}},
        {"a damaged member in the first",
         1,
         {{{"m1.txt", 1, false}, {"m2.txt", 0, false}, {"keep0.txt", 2, false}},
          {{"m1.txt", 3, false}, {"only1.txt", 4, false}}}},
        {"a damaged member in the second",
         1,
         {{{"m1.txt", 1, false}, {"m2.txt", 2, false}},
          {{"m1.txt", 3, false}, {"m2.txt", 0, false}, {"only1.txt", 4, false}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Archives(c.archives);
        for (bool skip : {false, true}) {
            SCOPED_TRACE(skip ? "skipping" : "writing every member");
            const Outcome serial = RestoreInTwo("1", skip, c.split, Afresh);
            for (const char* threads : {"4", "16"}) {
                SCOPED_TRACE(std::string("workers ") + threads);
                ExpectSame(serial, RestoreInTwo(threads, skip, c.split, Afresh), true);
                ExpectSame(serial, RestoreInTwo(threads, skip, c.split, Ahead), true);
                ExpectSame(serial, RestoreInTwo(threads, skip, c.split, AheadDropped), true);
            }
        }
    }
}

// The choice made for a damaged member that a later archive writes again:
// it is not decoded, so it no longer fails the restore, and the files are
// those of intact archives. Without the skip it fails as before.
TEST_F(ArchiveRestoreTest, ADamagedMemberALaterArchiveRewritesIsNotDecoded) {
    Archives({{{"m1.txt", 1, false}, {"m2.txt", 2, false}},
              {{"m1.txt", 3, false}, {"only1.txt", 4, false}}});
    const Outcome intact = Restore("1", false, false);
    ASSERT_EQ(1, intact.result);
    Archives({{{"m1.txt", 0, false}, {"m2.txt", 2, false}},
              {{"m1.txt", 3, false}, {"only1.txt", 4, false}}});
    const Outcome failing = Restore("1", false, false);
    EXPECT_EQ(0, failing.result);
    EXPECT_EQ(ArchiveErrorBad, failing.error);
    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(std::string("workers ") + threads);
        ExpectSame(intact, Restore(threads, true, true), false);
        ExpectSame(failing, Restore(threads, true, false), false);
    }
}

// The interrupt's rollback between two archives, while workers decode the
// later ones: every later member is refused, nothing stays changed, and the
// run ends as with one worker.
TEST_F(ArchiveRestoreTest, AnInterruptBetweenArchivesEndsAsWithOneWorker) {
    Archives({{{"m1.txt", 1, false}, {"m2.txt", 2, false}, {"sub/m3.txt", 3, true}},
              {{"m1.txt", 4, false}, {"sub/m3.txt", 5, false}, {"only1.txt", 6, false}},
              {{"m2.txt", 7, false}, {"only2.txt", 8, false}}});
    for (bool skip : {false, true}) {
        SCOPED_TRACE(skip ? "skipping" : "writing every member");
        const Outcome serial = Restore("1", true, skip, 0);
        EXPECT_EQ(0, serial.result);
        EXPECT_EQ(ArchiveErrorOpen, serial.error);
        EXPECT_EQ(before, serial.install);
        for (const char* threads : {"4", "16"}) {
            SCOPED_TRACE(std::string("workers ") + threads);
            ExpectSame(serial, Restore(threads, true, skip, 0), true);
        }
    }
}

} // namespace
