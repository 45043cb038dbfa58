// Savepoints: a component that fails part-way is put back to the mark,
// files remembered before the mark included, while what came before it
// stays journalled for a full rollback; batches group the flushes of a step.
#include "journal/journal.h"

#include "journal_helpers.h"
#include "platform/posix/fault.h"
#include "platform/posix/reboot.h"
#include "support/testenv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class JournalSavepoints : public ::testing::Test {
  protected:
    std::string scratch, dir;

    void SetUp() override {
        SimReboot();
        scratch = TestWorkDir() + "/" + Unique("scratch");
        TestMakeDirs(scratch);
        dir = "C:\\" + Unique("Prod");
        ASSERT_EQ(1, JournalStart(scratch.c_str()));
    }
    void TearDown() override {
        SimFaultClear();
        JournalClose();
    }
    void Defer(const std::string& path) {
        ASSERT_TRUE(MoveFileExA(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
        JournalRememberReboot(path.c_str(), nullptr);
    }
};

TEST_F(JournalSavepoints, RollingBackToAMarkKeepsWhatCameBefore) {
    Put(dir + "\\a.dll", "a0");
    Put(dir + "\\c.dll", "c0");
    Put(dir + "\\held.dll", "held0");
    // The first component: a updated, held.dll's deletion deferred.
    ASSERT_EQ(1, JournalRemember((dir + "\\a.dll").c_str()));
    Put(dir + "\\a.dll", "a1");
    ASSERT_EQ(1, JournalRemember((dir + "\\held.dll").c_str()));
    Defer(dir + "\\held.dll");

    const int mark = JournalSavepoint();
    ASSERT_GE(mark, 1);
    // The second component: a again, c deleted, a new file in a new
    // directory, a deferred deletion, and held.dll restored (its deletion
    // withdrawn).
    ASSERT_EQ(1, JournalRemember((dir + "\\a.dll").c_str()));
    Put(dir + "\\a.dll", "a2");
    ASSERT_EQ(1, JournalRemember((dir + "\\c.dll").c_str()));
    ASSERT_TRUE(DeleteFileA((dir + "\\c.dll").c_str()));
    ASSERT_EQ(1, JournalRemember((dir + "\\n\\new.dll").c_str()));
    Put(dir + "\\n\\new.dll", "new");
    Put(dir + "\\d.dll", "d0");
    ASSERT_EQ(1, JournalRemember((dir + "\\d.dll").c_str()));
    Defer(dir + "\\d.dll");
    ASSERT_EQ(1, JournalRemember((dir + "\\held.dll").c_str()));
    ASSERT_EQ(1, JournalWithdrawDeletionOf((dir + "\\held.dll").c_str()));
    Put(dir + "\\held.dll", "held2");

    EXPECT_EQ(1, JournalRollbackToSavepoint(mark));
    EXPECT_EQ(0, JournalUndoneCount());
    EXPECT_EQ("a1", Get(dir + "\\a.dll"));
    EXPECT_EQ("c0", Get(dir + "\\c.dll"));
    EXPECT_FALSE(Exists(dir + "\\n"));
    EXPECT_EQ("d0", Get(dir + "\\d.dll"));
    EXPECT_EQ("held0", Get(dir + "\\held.dll"));
    // Only the first component's deferral is pending again.
    EXPECT_EQ(std::vector<std::string>{"delete " + dir + "\\held.dll"}, PendingOperations());
    EXPECT_EQ(0, JournalRollbackToSavepoint(mark)) << "the mark is gone";
    EXPECT_EQ(1, JournalIsActive());

    // The journal goes on: what is remembered now is undone by the full
    // rollback, with everything from before the mark.
    ASSERT_EQ(1, JournalRemember((dir + "\\c.dll").c_str()));
    ASSERT_TRUE(DeleteFileA((dir + "\\c.dll").c_str()));
    EXPECT_EQ(1, JournalRollback());
    EXPECT_EQ("a0", Get(dir + "\\a.dll"));
    EXPECT_EQ("c0", Get(dir + "\\c.dll"));
    EXPECT_EQ("held0", Get(dir + "\\held.dll"));
    EXPECT_EQ(std::vector<std::string>{}, PendingOperations());
}

TEST_F(JournalSavepoints, NestedMarksAndAStoppedJournal) {
    Put(dir + "\\a.dll", "a0");
    const int outer = JournalSavepoint();
    ASSERT_EQ(1, JournalRemember((dir + "\\a.dll").c_str()));
    Put(dir + "\\a.dll", "a1");
    const int inner = JournalSavepoint();
    EXPECT_GT(inner, outer);
    ASSERT_EQ(1, JournalRemember((dir + "\\a.dll").c_str()));
    Put(dir + "\\a.dll", "a2");
    EXPECT_EQ(1, JournalRollbackToSavepoint(inner));
    EXPECT_EQ("a1", Get(dir + "\\a.dll"));
    EXPECT_EQ(1, JournalRollbackToSavepoint(outer));
    EXPECT_EQ("a0", Get(dir + "\\a.dll"));
    JournalClose();
    EXPECT_EQ(0, JournalSavepoint());
    EXPECT_EQ(0, JournalRollbackToSavepoint(1));
}

TEST_F(JournalSavepoints, ABatchIsRememberedWholeBeforeItsChanges) {
    std::vector<std::string> paths;
    for (int i = 0; i < 5; ++i) {
        paths.push_back(dir + "\\f" + std::to_string(i) + ".dll");
        Put(paths.back(), "before " + std::to_string(i));
    }
    paths.push_back(dir + "\\new\\n.dll");
    JournalBatchBegin();
    for (const std::string& path : paths)
        ASSERT_EQ(1, JournalRemember(path.c_str()));
    ASSERT_EQ(1, JournalBatchEnd());
    // Each change under its guard finds its file held.
    for (const std::string& path : paths) {
        ASSERT_EQ(1, JournalChangeBegin(path.c_str()));
        Put(path, "changed");
        JournalChangeEnd();
    }
    EXPECT_EQ(5u, ReadLines(scratch + "/journal/COPIES").size());
    EXPECT_EQ(1, JournalRollback());
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ("before " + std::to_string(i), Get(paths[(size_t)i]));
    EXPECT_FALSE(Exists(dir + "\\new"));
}

// A list that cannot be read while a savepoint rollback cuts it is left
// whole, never cut to nothing: the records below the mark stay, and the
// full rollback that follows still puts back what came before the mark.
// (The cut reads COPIES, then writes COPIES.cut: either may be refused.)
TEST_F(JournalSavepoints, AListThatCannotBeCutKeepsWhatCameBeforeTheMark) {
    for (const char* faults : {"fopen:COPIES@2+=13", "fopen:COPIES@3+=13"}) {
        SCOPED_TRACE(faults);
        JournalClose();
        scratch = TestWorkDir() + "/" + Unique("scratch");
        TestMakeDirs(scratch);
        ASSERT_EQ(1, JournalStart(scratch.c_str()));
        Put(dir + "\\a.dll", "a0");
        Put(dir + "\\c.dll", "c0");
        ASSERT_EQ(1, JournalRemember((dir + "\\a.dll").c_str()));
        Put(dir + "\\a.dll", "a1");
        const int mark = JournalSavepoint();
        ASSERT_EQ(1, JournalRemember((dir + "\\c.dll").c_str()));
        ASSERT_TRUE(DeleteFileA((dir + "\\c.dll").c_str()));

        ASSERT_EQ(1, SimFaultSet(faults));
        EXPECT_EQ(0, JournalRollbackToSavepoint(mark));
        SimFaultClear();
        EXPECT_EQ("c0", Get(dir + "\\c.dll"));
        EXPECT_EQ(1, JournalRollback());
        EXPECT_EQ("a0", Get(dir + "\\a.dll"));
        EXPECT_EQ("c0", Get(dir + "\\c.dll"));
    }
}

} // namespace
