// Files flushed together with their volume: what a power loss keeps of a
// file left to the group, and the journal's copies in a batch, whose
// records wait for that flush.
#include "journal/journal.h"
#include "journal_helpers.h"
#include "platform/posix/fault.h"
#include "platform/posix/reboot.h"
#include "platform/runtime.h"
#include "support/flushgroup.h"
#include "support/testenv.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace {

// Runs `work` in a child under `faults` (with a power loss at the deletion
// of "power-goes-here", which `work` may call) and loses power at its end.
// Returns the child's exit code when `work` exited itself, 100 for the
// power loss, -1 otherwise.
int PowerLossAfter(const std::string& faults, const std::function<void()>& work) {
    pid_t child = fork();
    if (child == 0) {
        std::string rules = "DeleteFileA:power-goes-here=powerloss";
        if (!faults.empty()) rules += ";" + faults;
        if (!SimFaultSet(rules.c_str())) _exit(3);
        work();
        DeleteFileA("power-goes-here");
        _exit(4);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return -1;
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return 100;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void PowerLossNow() {
    DeleteFileA("power-goes-here");
}

struct GroupCase {
    const char* name;
    const char* faults; // besides the power loss
    bool onDrive;       // the file is named C:\..., not by a host path
    bool flushed;       // FlushGroupFlush before the power loss
    int deferred;       // what FlushGroupDefer answers
    bool kept;          // the file's content outlives the power loss
};

TEST(FlushGroup, AFileLeftToTheGroupIsDurableOnceItsVolumeIsFlushed) {
    const GroupCase cases[] = {
        {"volume flushed", "", true, true, 1, true},
        {"volume not flushed yet", "", true, false, 1, false},
        // Not an administrator: each file is flushed at its close.
        {"volume refused", "CreateFileA:\\\\.\\C:=5", true, false, 0, true},
        // As under Wine: the volume opens, but its first flush fails.
        {"volume that cannot be flushed", "FlushFileBuffers@1=1", true, false, 0, true},
        // No drive to flush: the file flushes itself.
        {"path without a drive", "", false, false, 0, true},
    };
    for (const GroupCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = "C:\\" + Unique("Group");
        const std::string path = c.onDrive ? dir + "\\data.bin" : HostOf(dir) + "/data.bin";
        Put(dir + "\\data.bin", "");
        int code = PowerLossAfter(c.faults, [&] {
            FlushGroupStart();
            FILE* out = RuntimeFopen(path.c_str(), "wb");
            if (!out) _exit(5);
            if (FlushGroupDefer(out, path.c_str()) != c.deferred) _exit(6);
            if (fputs("restored content", out) < 0 || !FlushGroupClose(out)) _exit(7);
            if (c.flushed && !FlushGroupFlush()) _exit(8);
            PowerLossNow();
        });
        ASSERT_EQ(100, code);
        EXPECT_EQ(c.kept ? "restored content" : "", Get(dir + "\\data.bin"));
    }
}

// A journal whose scratch directory is on the product's drive, as TMP is
// on Windows, and one file it protects.
struct BatchFixture {
    std::string scratch = "C:\\" + Unique("Scratch");
    std::string file = "C:\\" + Unique("Product") + "\\core.dll";
    std::string journal = scratch + "\\journal";
    BatchFixture() {
        SimReboot();
        Put(scratch + "\\keep", "");
        Put(file, "the file before");
    }
    int CopiesListed() const { return (int)ReadLines(HostOf(journal) + "/COPIES").size(); }
    // The file changed under the journal, then rolled back: protected by
    // exactly one copy, taken at the change.
    void ChangeThenRollBack() {
        ASSERT_EQ(1, JournalChangeBegin(file.c_str()));
        Put(file, "the file after");
        JournalChangeEnd();
        EXPECT_EQ(1, CopiesListed());
        EXPECT_EQ(1, JournalRollback());
        EXPECT_EQ("the file before", Get(file));
        JournalClose();
    }
    // What the next run finds: the journal rolled back.
    void Recover() {
        int committed = -1;
        EXPECT_EQ(1, JournalRecover(journal.c_str(), &committed));
        EXPECT_EQ(0, committed);
        JournalClose();
    }
};

// The copy and its record are durable before the change, and the record
// never before the copy: a record of a copy the power loss cut would make
// the rollback write that cut copy over the intact file.
TEST(FlushGroup, ABatchListsItsCopiesOnlyOnceTheyAreDurable) {
    for (bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "power lost after the change" : "power lost before the flush");
        BatchFixture fixture;
        int code = PowerLossAfter("", [&] {
            if (JournalStart(fixture.scratch.c_str()) != 1) _exit(5);
            JournalBatchBegin();
            if (JournalRemember(fixture.file.c_str()) != 1) _exit(6);
            if (fixture.CopiesListed() != 0) _exit(7);
            if (!changed) PowerLossNow();
            if (JournalBatchEnd() != 1 || fixture.CopiesListed() != 1) _exit(8);
            if (JournalChangeBegin(fixture.file.c_str()) != 1) _exit(9);
            Put(fixture.file, "half of the new");
            PowerLossNow();
        });
        ASSERT_EQ(100, code);
        fixture.Recover();
        EXPECT_EQ("the file before", Get(fixture.file));
    }
}

// The commit record is made only once everything it commits is durable: a
// power loss at the flush before it leaves a removal to roll back, never a
// committed one whose restored file lost its data.
TEST(FlushGroup, APowerLossAtTheFlushBeforeTheCommitRollsBack) {
    BatchFixture fixture;
    const std::string restored = fixture.file + ".new";
    int code = PowerLossAfter("FlushFileBuffers@2=powerloss", [&] {
        if (JournalStart(fixture.scratch.c_str()) != 1) _exit(5);
        if (JournalChangeBegin(restored.c_str()) != 1) _exit(6);
        FILE* out = RuntimeFopen(restored.c_str(), "wb");
        // The first flush of the volume is its trial, the second the commit's.
        if (!out || FlushGroupDefer(out, restored.c_str()) != 1) _exit(7);
        if (fputs("restored content", out) < 0 || !FlushGroupClose(out)) _exit(8);
        JournalChangeEnd();
        JournalMarkCommitted();
        _exit(9);
    });
    ASSERT_EQ(100, code);
    fixture.Recover();
    EXPECT_FALSE(Exists(restored));
}

// A volume that cannot be flushed fails the batch: the copy is deleted and
// the file is no longer held, so its change takes a copy of its own.
TEST(FlushGroup, AFailedVolumeFlushFailsTheBatchAndReleasesItsFiles) {
    BatchFixture fixture;
    ASSERT_EQ(1, JournalStart(fixture.scratch.c_str()));
    JournalBatchBegin();
    ASSERT_EQ(1, JournalRemember(fixture.file.c_str()));
    ASSERT_TRUE(SimFaultSet("FlushFileBuffers@1=1117"));
    EXPECT_EQ(0, JournalBatchEnd());
    SimFaultClear();
    EXPECT_EQ(0, fixture.CopiesListed());
    fixture.ChangeThenRollBack();
}

// A savepoint rolled back takes the copies waiting at its level with it.
TEST(FlushGroup, ASavepointRollbackDropsTheCopiesWaitingAtItsLevel) {
    BatchFixture fixture;
    ASSERT_EQ(1, JournalStart(fixture.scratch.c_str()));
    int mark = JournalSavepoint();
    JournalBatchBegin();
    ASSERT_EQ(1, JournalRemember(fixture.file.c_str()));
    EXPECT_EQ(1, JournalRollbackToSavepoint(mark));
    EXPECT_EQ(1, JournalBatchEnd());
    EXPECT_EQ(0, fixture.CopiesListed());
    fixture.ChangeThenRollBack(); // held no more: a copy is taken at the change
}

} // namespace
