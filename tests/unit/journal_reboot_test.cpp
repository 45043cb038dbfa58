// Reboot operations a removal scheduled are withdrawn by its rollback: the
// pending list is exactly what it was before, and no restored file is
// deleted or replaced at the next reboot.
#include "journal/journal.h"

#include "journal_helpers.h"
#include "platform/posix/reboot.h"
#include "support/testenv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Schedules an operation as the removal's callers do, and tells the journal.
void Schedule(const std::string& from, const char* to) {
    ASSERT_TRUE(MoveFileExA(from.c_str(), to, MOVEFILE_DELAY_UNTIL_REBOOT));
    JournalRememberReboot(from.c_str(), to);
}

class JournalRebootTest : public ::testing::Test {
  protected:
    std::string dir;

    void SetUp() override {
        SimReboot(); // a clean pending list
        dir = "C:\\" + Unique("Prod");
        std::string scratch = TestWorkDir() + "/" + Unique("scratch");
        TestMakeDirs(scratch);
        ASSERT_EQ(1, JournalStart(scratch.c_str()));
    }
    void TearDown() override {
        JournalClose();
        RuntimeChdir(TestWorkDir().c_str());
    }
};

TEST_F(JournalRebootTest, RollbackLeavesThePendingListAsItWas) {
    // Someone else's operations, one of them on a file the removal defers too.
    Put(dir + "\\other.dll", "other");
    Put(dir + "\\shared.dll", "shared");
    ASSERT_TRUE(MoveFileExA((dir + "\\other.dll").c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    ASSERT_TRUE(MoveFileExA((dir + "\\shared.dll").c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    const std::vector<std::string> before = PendingOperations();
    ASSERT_EQ(2u, before.size());

    ASSERT_EQ(1, JournalRemember((dir + "\\shared.dll").c_str()));
    Schedule(dir + "\\shared.dll", nullptr);
    ASSERT_EQ(1, JournalRemember((dir + "\\t.dll").c_str()));
    Put(dir + "\\t.dllX", "new content");
    Schedule(dir + "\\t.dll", nullptr);
    Schedule(dir + "\\t.dllX", (dir + "\\t.dll").c_str());
    ASSERT_EQ(5u, PendingOperations().size());

    JournalRollback();
    EXPECT_EQ(before, PendingOperations());
    EXPECT_FALSE(Exists(dir + "\\t.dllX"));
}

TEST_F(JournalRebootTest, EmptiedListLosesItsValue) {
    Put(dir + "\\a.dll", "a");
    ASSERT_EQ(1, JournalRemember((dir + "\\a.dll").c_str()));
    Schedule(dir + "\\a.dll", nullptr);
    ASSERT_TRUE(PendingValueExists());
    JournalRollback();
    EXPECT_FALSE(PendingValueExists());
}

// What the rollback does with each kind of file an operation names, and
// that the next reboot then deletes nothing that was put back.
TEST_F(JournalRebootTest, AsidesGoOriginalsStayAndSurviveTheReboot) {
    // A loaded library moved aside, the aside scheduled.
    Put(dir + "\\lib.dll", "library");
    ASSERT_EQ(1, JournalRemember((dir + "\\lib.dll").c_str()));
    ASSERT_TRUE(MoveFileExA((dir + "\\lib.dll").c_str(), (dir + "\\lib.dllXX").c_str(), 0));
    Schedule(dir + "\\lib.dllXX", nullptr);
    // A file that could be neither deleted nor moved: its own path scheduled.
    Put(dir + "\\held.dll", "held");
    ASSERT_EQ(1, JournalRemember((dir + "\\held.dll").c_str()));
    Schedule(dir + "\\held.dll", nullptr);
    // A file the journal knows nothing of: the operation goes, the file stays.
    Put(dir + "\\unknown.dll", "unknown");
    Schedule(dir + "\\unknown.dll", nullptr);
    // Relative paths, recorded while the removal was elsewhere.
    const std::string relative = Unique("rel");
    Put(relative + "\\r.dll", "relative");
    ASSERT_EQ(1, JournalRemember((relative + "\\r.dll").c_str()));
    Schedule(relative + "\\r.dll", nullptr);
    // The journal is paused around a deferral in the specified flow.
    JournalPause();
    Put(dir + "\\p.dll", "paused");
    Schedule(dir + "\\p.dll", nullptr);
    JournalResume();

    TestMakeDirs(TestWorkDir() + "/elsewhere");
    ASSERT_EQ(0, RuntimeChdir((TestWorkDir() + "/elsewhere").c_str()));
    JournalRollback();
    EXPECT_EQ(std::vector<std::string>{}, PendingOperations());
    EXPECT_EQ("library", Get(dir + "\\lib.dll"));
    EXPECT_FALSE(Exists(dir + "\\lib.dllXX"));
    EXPECT_EQ("held", Get(dir + "\\held.dll"));
    EXPECT_EQ("unknown", Get(dir + "\\unknown.dll"));
    EXPECT_EQ("paused", Get(dir + "\\p.dll"));
    RuntimeChdir(TestWorkDir().c_str());
    EXPECT_EQ("relative", Get(relative + "\\r.dll"));

    ASSERT_EQ(1, SimReboot());
    EXPECT_EQ("library", Get(dir + "\\lib.dll"));
    EXPECT_EQ("held", Get(dir + "\\held.dll"));
    EXPECT_EQ("relative", Get(relative + "\\r.dll"));
}

TEST_F(JournalRebootTest, ClosedWithoutRollbackTheOperationsStay) {
    Put(dir + "\\a.dll", "a");
    ASSERT_EQ(1, JournalRemember((dir + "\\a.dll").c_str()));
    Schedule(dir + "\\a.dll", nullptr);
    JournalClose();
    EXPECT_EQ(std::vector<std::string>{"delete " + dir + "\\a.dll"}, PendingOperations());
}

} // namespace
