// A removal's journal outlives the removal: a process killed in the middle
// leaves lists from which the next run rolls everything back, once or as
// often as it is itself cut short; a committed removal is left as it is.
#include "journal/journal.h"

#include "journal_helpers.h"
#include "platform/posix/fault.h"
#include "platform/posix/reboot.h"
#include "support/testenv.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace {

class JournalRecovery : public ::testing::Test {
  protected:
    std::string scratch, dir, journal;

    void SetUp() override {
        SimReboot();
        Fresh();
    }
    // A product and a scratch directory not used before.
    void Fresh() {
        scratch = TestWorkDir() + "/" + Unique("scratch");
        TestMakeDirs(scratch);
        dir = "C:\\" + Unique("Prod");
        journal = scratch + "/journal";
    }
    void TearDown() override {
        SimFaultClear();
        JournalClose();
    }

    // Runs `removal` in a child process that is killed (no handler, no
    // close) when it returns.
    void DiesAfter(const std::function<void()>& removal) {
        pid_t child = fork();
        ASSERT_NE(-1, child);
        if (child == 0) {
            if (JournalStart(scratch.c_str()) != 1) _exit(3);
            removal();
            kill(getpid(), SIGKILL);
            _exit(4);
        }
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    }

    // A removal of a small product: an update, a deletion, a deletion
    // deferred for the reboot, a new file in a new directory.
    void Prepare() {
        Put(dir + "\\a.dll", "a before");
        Put(dir + "\\b.dll", "b before");
        Put(dir + "\\c.dll", "c before");
        Put(dir + "\\manifest.hive", "manifest before");
    }
    static void Remove(const std::string& dir) {
        JournalRemember((dir + "\\a.dll").c_str());
        Put(dir + "\\a.dll", "a after");
        JournalRemember((dir + "\\b.dll").c_str());
        DeleteFileA((dir + "\\b.dll").c_str());
        JournalRemember((dir + "\\c.dll").c_str());
        MoveFileExA((dir + "\\c.dll").c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
        JournalRememberReboot((dir + "\\c.dll").c_str(), nullptr);
        JournalRemember((dir + "\\new\\n.dll").c_str());
        Put(dir + "\\new\\n.dll", "new");
        JournalRemember((dir + "\\manifest.hive").c_str());
        Put(dir + "\\manifest.hive", "manifest after");
    }
    void ExpectAfter() {
        EXPECT_EQ("a after", Get(dir + "\\a.dll"));
        EXPECT_FALSE(Exists(dir + "\\b.dll"));
        EXPECT_EQ("new", Get(dir + "\\new\\n.dll"));
        EXPECT_EQ("manifest after", Get(dir + "\\manifest.hive"));
    }
    void ExpectBefore() {
        EXPECT_EQ("a before", Get(dir + "\\a.dll"));
        EXPECT_EQ("b before", Get(dir + "\\b.dll"));
        EXPECT_EQ("c before", Get(dir + "\\c.dll"));
        EXPECT_EQ("manifest before", Get(dir + "\\manifest.hive"));
        EXPECT_FALSE(Exists(dir + "\\new"));
        EXPECT_EQ(std::vector<std::string>{}, PendingOperations());
    }
};

TEST_F(JournalRecovery, AKilledRemovalIsRolledBackFromItsLists) {
    Prepare();
    const std::string d = dir;
    DiesAfter([d] { Remove(d); });
    EXPECT_EQ("a after", Get(dir + "\\a.dll"));

    int committed = -1;
    EXPECT_EQ(1, JournalRecover(journal.c_str(), &committed));
    EXPECT_EQ(0, committed);
    EXPECT_EQ(0, JournalUndoneCount());
    ExpectBefore();
    // Recovery repeated (it was cut short after its last step): no change.
    EXPECT_EQ(1, JournalRecover(journal.c_str(), nullptr));
    ExpectBefore();
    ASSERT_EQ(1, SimReboot());
    EXPECT_EQ("c before", Get(dir + "\\c.dll"));
}

TEST_F(JournalRecovery, ARecoveryCutShortIsFinishedByTheNext) {
    Prepare();
    const std::string d = dir;
    DiesAfter([d] { Remove(d); });
    // The first recovery died half-way: one file written in part, another
    // already put back, the new file gone, the reboot operation still there.
    Put(dir + "\\a.dll", "a be");
    Put(dir + "\\b.dll", "b before");
    DeleteFileA((dir + "\\new\\n.dll").c_str());

    EXPECT_EQ(1, JournalRecover(journal.c_str(), nullptr));
    ExpectBefore();
}

TEST_F(JournalRecovery, ACommittedRemovalIsLeftAsItIs) {
    Prepare();
    const std::string d = dir;
    DiesAfter([d] {
        Remove(d);
        JournalMarkCommitted();
    });
    int committed = -1;
    EXPECT_EQ(1, JournalRecover(journal.c_str(), &committed));
    EXPECT_EQ(1, committed);
    EXPECT_EQ("a after", Get(dir + "\\a.dll"));
    EXPECT_EQ("manifest after", Get(dir + "\\manifest.hive"));
    EXPECT_EQ(1u, PendingOperations().size());
}

TEST_F(JournalRecovery, ADeathBeforeTheCommitRecordRollsTheManifestBackToo) {
    Prepare();
    const std::string d = dir;
    // The manifest was replaced, the commit record not yet written.
    DiesAfter([d] { Remove(d); });
    EXPECT_EQ("manifest after", Get(dir + "\\manifest.hive"));
    EXPECT_EQ(1, JournalRecover(journal.c_str(), nullptr));
    ExpectBefore();
}

TEST_F(JournalRecovery, InProcessTheCommitEndsEveryRollback) {
    Prepare();
    ASSERT_EQ(1, JournalStart(scratch.c_str()));
    Remove(dir);
    ASSERT_EQ(1, JournalMarkCommitted());
    EXPECT_TRUE(TestFileExists(journal + "/COMMITTED"));
    // An interrupt after the commit point finds nothing to undo.
    EXPECT_EQ(1, JournalRollback());
    EXPECT_EQ("a after", Get(dir + "\\a.dll"));
    JournalClose();
    EXPECT_FALSE(TestFileExists(journal));
}

// A committed journal closed aside is deleted by a thread of its own while
// the next journal starts and remembers; JournalDeleteSetAside waits for it.
// A journal that is not committed goes at once, as any close deletes it.
TEST_F(JournalRecovery, ACommittedJournalSetAsideGoesWhileTheNextGoesOn) {
    const std::string aside = journal + "-1";
    Prepare();
    ASSERT_EQ(1, JournalStart(scratch.c_str()));
    Remove(dir);
    ASSERT_EQ(1, JournalMarkCommitted());
    JournalCloseSetAside();
    EXPECT_FALSE(TestFileExists(journal));
    EXPECT_EQ("a after", Get(dir + "\\a.dll"));

    ASSERT_EQ(1, JournalStart(scratch.c_str()));
    ASSERT_EQ(1, JournalRemember((dir + "\\a.dll").c_str()));
    JournalCloseSetAside();
    EXPECT_FALSE(TestFileExists(journal));
    EXPECT_FALSE(TestFileExists(journal + "-2"));

    // Every journal set aside, several at once, is gone once waited for.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(1, JournalStart(scratch.c_str()));
        ASSERT_EQ(1, JournalRemember((dir + "\\a.dll").c_str()));
        ASSERT_EQ(1, JournalMarkCommitted());
        JournalCloseSetAside();
    }
    JournalDeleteSetAside();
    for (int n = 1; n <= 4; ++n)
        EXPECT_FALSE(TestFileExists(journal + "-" + std::to_string(n))) << n;
    EXPECT_EQ("a after", Get(dir + "\\a.dll"));
}

TEST_F(JournalRecovery, ADamagedLineIsSkippedAndTheNextStillRead) {
    TestMakeDirs(HostOf(dir));
    Put(dir + "\\first.dll", "new");
    Put(dir + "\\hidden.dll", "new");
    Put(dir + "\\second.dll", "new");
    TestMakeDirs(journal);
    // As a dead process, or a damaged disk, may leave them; the last line
    // was never completed.
    const std::string lines = "0\t" + dir + "\\first.dll\r\n" + "0\t" + dir +
                              std::string("\\hid\0den.dll\r\n", 14) + "0\t" + dir +
                              "\\second.dll\r\n" + "0\t" + dir + "\\hidden.dll";
    TestWriteFile(journal + "/NEWFILES", lines);
    EXPECT_EQ(1, JournalRecover(journal.c_str(), nullptr));
    EXPECT_FALSE(Exists(dir + "\\first.dll"));
    EXPECT_FALSE(Exists(dir + "\\second.dll"));
    EXPECT_TRUE(Exists(dir + "\\hidden.dll"));
    EXPECT_NE(std::string::npos, TestReadFile(journal + "/LOG").find("damaged line 2"))
        << TestReadFile(journal + "/LOG");
}

// A list is read in binary: a Ctrl-Z in a damaged line, which would end a
// file read in the Microsoft runtime's text mode, does not hide the records
// after it; CR LF still ends a line.
TEST_F(JournalRecovery, AControlZInAListDoesNotEndIt) {
    TestMakeDirs(HostOf(dir));
    Put(dir + "\\first.dll", "new");
    Put(dir + "\\second.dll", "new");
    TestMakeDirs(journal);
    TestWriteFile(journal + "/NEWFILES",
                  "0\t" + dir + "\\first.dll\r\nx\x1a\r\n0\t" + dir + "\\second.dll\r\n");
    EXPECT_EQ(1, JournalRecover(journal.c_str(), nullptr));
    EXPECT_FALSE(Exists(dir + "\\first.dll"));
    EXPECT_FALSE(Exists(dir + "\\second.dll"));
}

// A list the undo cannot read is never taken for an empty one: a refusal
// for a moment (a scanner) is tried again; one that lasts leaves every file
// as the removal left it and the journal to the next run, which puts it all
// back. Both for the rollback in the run and for the recovery of a dead one.
struct ReadFault {
    const char* faults;
    bool overcome; // the retry gets past it
};
const ReadFault kReadFaults[] = {
    {"fopen:COPIES@1=13", true},   {"fopen:NEWFILES@1=32", true},
    {"fopen:REBOOT@1=2", true}, // "not found" from a refused open: the entry is there
    {"fopen:COPIES@1+=13", false}, {"fopen:NEWDIRS@1+=28", false},
    {"fopen@1+=28", false},
};

TEST_F(JournalRecovery, ARollbackThatCannotReadAListKeepsTheJournal) {
    for (const ReadFault& c : kReadFaults) {
        SCOPED_TRACE(c.faults);
        Fresh();
        Prepare();
        ASSERT_EQ(1, JournalStart(scratch.c_str()));
        Remove(dir);
        ASSERT_EQ(1, SimFaultSet(c.faults));
        EXPECT_EQ(c.overcome ? 1 : 0, JournalRollback());
        SimFaultClear();
        if (c.overcome) {
            ExpectBefore();
            JournalClose();
            EXPECT_FALSE(TestFileExists(journal));
            continue;
        }
        ExpectAfter();
        EXPECT_EQ(1, JournalKeptAtClose());
        ASSERT_GE(JournalUndoneCount(), 1);
        EXPECT_NE(nullptr, strstr(JournalUndoneItem(0), "Failed to read the journal list"))
            << JournalUndoneItem(0);
        JournalClose();
        ASSERT_TRUE(TestFileExists(journal + "/COPIES"));
        EXPECT_EQ(1, JournalRecover(journal.c_str(), nullptr));
        ExpectBefore();
        SimReboot();
    }
}

TEST_F(JournalRecovery, ARecoveryThatCannotReadAListLeavesItForTheNextRun) {
    for (const ReadFault& c : kReadFaults) {
        SCOPED_TRACE(c.faults);
        Fresh();
        Prepare();
        const std::string d = dir;
        DiesAfter([d] { Remove(d); });
        ASSERT_EQ(1, SimFaultSet(c.faults));
        EXPECT_EQ(c.overcome ? 1 : 0, JournalRecover(journal.c_str(), nullptr));
        SimFaultClear();
        if (!c.overcome) {
            ExpectAfter();
            EXPECT_EQ(1, JournalRecover(journal.c_str(), nullptr));
        }
        ExpectBefore();
        SimReboot();
    }
}

// A commit record that cannot be looked at says neither "committed" nor
// "not": a committed removal must not be rolled back, nor a dead one taken
// for committed.
TEST_F(JournalRecovery, ACommitRecordThatCannotBeSeenIsNeitherAnswer) {
    for (bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "committed" : "not committed");
        Fresh();
        Prepare();
        const std::string d = dir;
        DiesAfter([d, commit] {
            Remove(d);
            if (commit) JournalMarkCommitted();
        });
        ASSERT_EQ(1, SimFaultSet("GetFileAttributesA:COMMITTED@1+=5"));
        int committed = -1;
        EXPECT_EQ(0, JournalRecover(journal.c_str(), &committed));
        EXPECT_EQ(0, committed);
        ExpectAfter();
        SimFaultClear();
        // Once: looked at again.
        ASSERT_EQ(1, SimFaultSet("GetFileAttributesA:COMMITTED@1=5"));
        EXPECT_EQ(1, JournalRecover(journal.c_str(), &committed));
        EXPECT_EQ(commit ? 1 : 0, committed);
        SimFaultClear();
        if (commit)
            ExpectAfter();
        else
            ExpectBefore();
        SimReboot();
    }
}

// A journal a crashed run of the earlier layout left: its copies lie at
// their files' paths below the journal (X:\a\b at X\a\b, S<level>\X\a\b
// above level 0), and its COPIES records name no copy. The next run still
// puts them back; a record naming a copy of its own finds it by that name.
TEST_F(JournalRecovery, CopiesOfTheEarlierLayoutAreStillRestored) {
    Put(dir + "\\old.dll", "changed");
    Put(dir + "\\sub\\above.dll", "changed");
    Put(dir + "\\named.dll", "changed");
    const std::string rest = dir.substr(2); // "\Prod<n>"
    TestMakeDirs(journal);
    Put(scratch + "\\journal\\C" + rest + "\\old.dll", "old before");
    Put(scratch + "\\journal\\S1\\C" + rest + "\\sub\\above.dll", "above before");
    Put(scratch + "\\journal\\C7", "named before");
    TestWriteFile(journal + "/COPIES", "0\t20\t-\t" + dir + "\\old.dll\r\n" + "1\t20\t-\t" + dir +
                                           "\\sub\\above.dll\r\n" + "0\t20\t-\tC7\t" + dir +
                                           "\\named.dll\r\n");
    EXPECT_EQ(1, JournalRecover(journal.c_str(), nullptr));
    EXPECT_EQ("old before", Get(dir + "\\old.dll"));
    EXPECT_EQ("above before", Get(dir + "\\sub\\above.dll"));
    EXPECT_EQ("named before", Get(dir + "\\named.dll"));
}

} // namespace
