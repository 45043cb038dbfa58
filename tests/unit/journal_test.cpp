// The change journal over real trees on the simulated machine: drive paths,
// host paths and relative paths, rolled back and compared byte for byte.
#include "journal/journal.h"
#include "journal/journal_state.h"

#include "journal_helpers.h"
#include "platform/posix/fault.h"
#include "support/fileutil.h"
#include "support/testenv.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

class JournalTest : public ::testing::Test {
  protected:
    std::string scratch;

    void SetUp() override { StartFresh(); }
    void TearDown() override {
        JournalClose();
        SimFaultClear();
        RuntimeChdir(TestWorkDir().c_str());
    }
    void StartFresh() {
        JournalClose();
        scratch = TestWorkDir() + "/" + Unique("scratch");
        TestMakeDirs(scratch);
        ASSERT_EQ(1, JournalStart(scratch.c_str()));
    }
    std::string JournalFile(const char* name) { return scratch + "/journal/" + name; }
};

TEST_F(JournalTest, RollbackPutsTheTreeBackByteForByte) {
    const std::string binary("\0\r\n\x1a\xff\r", 6);
    struct Root {
        const char* what;
        std::string path;
    } roots[] = {
        {"drive path", "C:\\" + Unique("Prod")},
        {"host path", TestWorkDir() + "/" + Unique("hostprod")},
        {"relative path", Unique("relprod")},
    };
    for (const Root& root : roots) {
        SCOPED_TRACE(root.what);
        StartFresh();
        const std::string r = root.path;
        std::string host = HostOf(r);
        if (host[0] != '/') host = TestWorkDir() + "/" + host;
        Put(r + "\\a.txt", "alpha\n");
        Put(r + "\\sub\\b.bin", binary);
        Put(r + "\\sub\\deep\\c.txt", "gamma");
        Put(r + "\\keep.txt", "kept");
        const auto before = Snapshot(host);

        // The removal: an update, a deletion, a directory removed whole, a
        // member in two new nested directories, a new file beside the others.
        ASSERT_EQ(1, JournalRemember((r + "\\a.txt").c_str()));
        Put(r + "\\a.txt", "changed");
        ASSERT_EQ(1, JournalRemember((r + "\\sub\\b.bin").c_str()));
        ASSERT_TRUE(DeleteFileA((r + "\\sub\\b.bin").c_str()));
        ASSERT_EQ(1, JournalRemember((r + "\\sub\\deep\\c.txt").c_str()));
        ASSERT_TRUE(DeleteFileA((r + "\\sub\\deep\\c.txt").c_str()));
        ASSERT_TRUE(RemoveDirectoryA((r + "\\sub\\deep").c_str()));
        ASSERT_EQ(1, JournalRemember((r + "\\new1\\new2\\x.dll").c_str()));
        Put(r + "\\new1\\new2\\x.dll", "new");
        ASSERT_EQ(1, JournalRemember((r + "/n.txt").c_str()));
        Put(r + "/n.txt", "new too");
        ASSERT_NE(before, Snapshot(host));

        // A maintenance script may have moved the current directory.
        TestMakeDirs(scratch + "/elsewhere");
        ASSERT_EQ(0, RuntimeChdir((scratch + "/elsewhere").c_str()));
        EXPECT_EQ(1, JournalRollback());
        EXPECT_EQ(before, Snapshot(host));
        RuntimeChdir(TestWorkDir().c_str());
    }
}

TEST_F(JournalTest, FirstRecordOfAPathWins) {
    const std::string dir = "C:\\" + Unique("Twice");
    // Extracted over twice: the second remember must not copy the first
    // extraction's content.
    Put(dir + "\\a.dll", "original");
    ASSERT_EQ(1, JournalRemember((dir + "\\a.dll").c_str()));
    Put(dir + "\\a.dll", "first extraction");
    ASSERT_EQ(1, JournalRemember((dir + "\\a.dll").c_str()));
    Put(dir + "\\a.dll", "second extraction");
    // New at first, there when remembered again: still new.
    ASSERT_EQ(1, JournalRemember((dir + "\\n.dll").c_str()));
    Put(dir + "\\n.dll", "extracted");
    ASSERT_EQ(1, JournalRemember((dir + "\\n.dll").c_str()));
    Put(dir + "\\n.dll", "extracted again");

    JournalRollback();
    EXPECT_EQ("original", Get(dir + "\\a.dll"));
    EXPECT_FALSE(Exists(dir + "\\n.dll"));
}

TEST_F(JournalTest, AFileThatCannotBeCopiedIsRefusedAndLeftAlone) {
    const std::string dir = "C:\\" + Unique("Refused");
    struct Case {
        const char* what;
        const char* name;
        const char* faults; // null: held by a handle without read sharing
    } cases[] = {
        {"held without read sharing", "held.dll", nullptr},
        {"unreadable", "unreadable.dll", "fopen:unreadable.dll@1=13"},
        {"copy cannot be written", "full.dll", "fopen:journal\\C1=28"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartFresh();
        const std::string path = dir + "\\" + c.name;
        Put(path, "precious");
        HANDLE holder = INVALID_HANDLE_VALUE;
        if (c.faults) {
            ASSERT_EQ(1, SimFaultSet(c.faults));
        } else {
            holder = HoldFile(path, 0);
            ASSERT_NE(INVALID_HANDLE_VALUE, holder);
        }
        EXPECT_EQ(0, JournalRemember(path.c_str()));
        SimFaultClear();
        if (holder != INVALID_HANDLE_VALUE) CloseHandle(holder);
        // Not taken for a new file: the rollback must not delete it.
        EXPECT_EQ(1, JournalRollback());
        EXPECT_EQ("precious", Get(path));
        EXPECT_FALSE(TestFileExists(JournalFile("C1"))); // the copy it would have had
    }
}

// A copy whose record could not be listed was never taken: the caller
// leaves the file alone, and no rollback may then miss its copy. Either the
// list is cut back and the copy deleted, or (when even the cut fails) both
// stay, and restoring the unchanged file from its copy changes nothing.
TEST_F(JournalTest, ACopyWhoseRecordFailedIsNeverMissedByTheRollback) {
    const std::string dir = "C:\\" + Unique("Unlisted");
    struct Case {
        const char* what;
        const char* faults;
        bool listed; // the record (and its copy) stay
    } cases[] = {
        {"commit of the list fails", "_commit:COPIES@1=5", false},
        {"close of the list fails", "fclose:COPIES@1=28", false},
        {"write of the line fails", "fprintf:COPIES@1=28", false},
        {"the list cannot be cut back either", "_commit:COPIES@1+=5", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartFresh();
        const std::string path = dir + "\\core.cfg";
        Put(path, "settings");
        ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
        ASSERT_EQ(1, SimFaultSet(c.faults));
        EXPECT_EQ(0, JournalRemember(path.c_str()));
        // Asked again (a change guard after a batch) while the disk still
        // fails: the copy a listed record names is not rewritten, nor
        // deleted when that fails.
        if (c.listed) {
            EXPECT_EQ(0, JournalRemember(path.c_str()));
        }
        SimFaultClear();
        const std::string copy = JournalFile("C1");
        EXPECT_EQ(c.listed ? 1u : 0u, ReadLines(JournalFile("COPIES")).size());
        EXPECT_EQ(c.listed, TestFileExists(copy));
        EXPECT_EQ(1, JournalRollback());
        EXPECT_EQ(0, JournalUndoneCount());
        EXPECT_EQ("settings", Get(path));
        EXPECT_EQ((DWORD)FILE_ATTRIBUTE_READONLY,
                  GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_READONLY);
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

// A listed copy that has gone is reported, and the original is left as it
// is: its read-only bit is not cleared for a restore that cannot happen.
TEST_F(JournalTest, AMissingCopyLeavesTheOriginalUntouched) {
    const std::string dir = "C:\\" + Unique("Gone");
    const std::string path = dir + "\\core.cfg";
    Put(path, "settings");
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_EQ(1, JournalRemember(path.c_str()));
    ASSERT_EQ(0, ::remove(CopyListedFor(scratch + "/journal", "\\core.cfg").c_str()));
    EXPECT_EQ(0, JournalRollback());
    ASSERT_EQ(1, JournalUndoneCount());
    EXPECT_EQ("Failed to restore " + path + " (error 2)", std::string(JournalUndoneItem(0)));
    EXPECT_EQ((DWORD)FILE_ATTRIBUTE_READONLY,
              GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_READONLY);
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(JournalTest, NewDirectoriesAreRemovedDeepestFirstOnlyWhenEmpty) {
    const std::string dir = "C:\\" + Unique("Dirs");
    Put(dir + "\\existing.txt", "x");
    ASSERT_EQ(1, JournalRemember((dir + "\\n1\\n2\\f.dll").c_str()));
    // Each record carries its savepoint level first.
    EXPECT_EQ((std::vector<std::string>{"0\t" + dir + "\\n1", "0\t" + dir + "\\n1\\n2"}),
              ReadLines(JournalFile("NEWDIRS")));
    Put(dir + "\\n1\\n2\\f.dll", "member");
    // A new directory that by rollback time also holds a file the journal
    // was never told about.
    ASSERT_EQ(1, JournalRemember((dir + "\\m1\\g.dll").c_str()));
    Put(dir + "\\m1\\g.dll", "member");
    Put(dir + "\\m1\\foreign.txt", "someone else's");

    JournalRollback();
    EXPECT_FALSE(Exists(dir + "\\n1"));
    EXPECT_FALSE(Exists(dir + "\\m1\\g.dll"));
    EXPECT_EQ("someone else's", Get(dir + "\\m1\\foreign.txt"));
    EXPECT_TRUE(Exists(dir + "\\existing.txt"));
}

TEST_F(JournalTest, PausedOrStoppedJournalRecordsNothing) {
    const std::string path = "C:\\" + Unique("Paused") + "\\a.dll";
    Put(path, "before");
    JournalPause();
    EXPECT_EQ(0, JournalIsActive());
    EXPECT_EQ(1, JournalRemember(path.c_str()));
    Put(path, "changed while paused");
    JournalResume();
    EXPECT_EQ(1, JournalIsActive());
    EXPECT_EQ(1, JournalRollback());
    EXPECT_EQ("changed while paused", Get(path));

    JournalClose();
    // Until a new journal starts, the rollback's refusal holds.
    EXPECT_EQ(0, JournalRemember(path.c_str()));
    StartFresh();
    JournalClose();
    testing::internal::CaptureStderr();
    EXPECT_EQ(1, JournalRemember(path.c_str()));
    EXPECT_EQ(1, JournalRemember(nullptr));
    EXPECT_EQ(1, JournalRollback());
    JournalClose();
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

TEST_F(JournalTest, StartIsRefusedWhenStartedOrTheDirectoryExists) {
    EXPECT_EQ(0, JournalStart(scratch.c_str()));
    JournalClose();
    // "journal" is still in the scratch directory when it was not removed.
    TestMakeDirs(scratch + "/journal");
    EXPECT_EQ(0, JournalStart(scratch.c_str()));
    EXPECT_EQ(0, JournalIsActive());
    EXPECT_EQ(0, JournalStart(nullptr));

    // A relative scratch directory still gives an absolute journal, spelt
    // in normal form.
    const std::string relative = Unique("relscratch");
    TestMakeDirs(TestWorkDir() + "/" + relative);
    ASSERT_EQ(1, JournalStart(("./" + relative + "/").c_str()));
    scratch = TestWorkDir() + "/" + relative;
    std::vector<std::string> log = ReadLines(JournalFile("LOG"));
    ASSERT_EQ(1u, log.size());
    std::string absolute = TestWorkDir() + "\\" + relative + "\\journal";
    std::replace(absolute.begin(), absolute.end(), '/', '\\');
    EXPECT_NE(std::string::npos, log[0].find("Journal started in '" + absolute + "'"));
}

TEST_F(JournalTest, LogLinesEndInOneLineEnd) {
    JournalLog("plain");
    JournalLog("crlf\r\n");
    JournalLog("two\n\n");
    std::string raw = TestReadFile(JournalFile("LOG"));
    const std::string stamp = "\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}: ";
    std::regex expected("^" + stamp + "Journal started in '[^\r\n]*'\r\n" + stamp + "plain\r\n" +
                        stamp + "crlf\r\n" + stamp + "two\r\n\r\n$");
    EXPECT_TRUE(std::regex_match(raw, expected)) << raw;

    JournalClose();
    testing::internal::CaptureStderr();
    JournalLog("to stderr\r\n");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::regex_match(err, std::regex("^LOG: " + stamp + "to stderr\n$"))) << err;
}

TEST_F(JournalTest, PathsBeyondTheBuffersAreRefused) {
    // An existing file of the longest path Windows takes, 259 characters:
    // its copy has a name of its own, so it is kept whatever the journal's
    // own path (its copy at the file's path below the journal did not fit).
    std::string existing = "C:\\" + Unique("long") + "\\" + std::string(200, 'd') + "\\";
    existing += std::string(259 - existing.size(), 'f');
    ASSERT_EQ(259u, existing.size());
    Put(existing, "kept");
    EXPECT_EQ(1, JournalRemember(existing.c_str()));
    Put(existing, "changed");
    // A new file whose absolute path exceeds the 510 characters of an entry.
    const std::string missing = std::string(520, 'n') + "\\f.dll";
    EXPECT_EQ(0, JournalRemember(missing.c_str()));
    EXPECT_EQ(std::vector<std::string>{}, ReadLines(JournalFile("NEWFILES")));
    EXPECT_EQ(1u, ReadLines(JournalFile("COPIES")).size());
    EXPECT_EQ(1, JournalRollback());
    EXPECT_EQ("kept", Get(existing));
}

// A record is a line of tab-separated fields: a path holding a tab or a line
// break read back as another path, so a rollback deleted a file it was never
// given (here the existing "victim").
TEST_F(JournalTest, PathsThatWouldBreakTheirRecordAreRefused) {
    const std::string dir = TestWorkDir() + "/" + Unique("breaks");
    Put(dir + "/victim", "kept");
    for (const char* tail : {"\tx", "\nx", "\rx", "\n"}) {
        const std::string path = dir + "/victim" + tail;
        EXPECT_EQ(0, JournalRemember(path.c_str())) << tail;
        EXPECT_EQ(0, JournalChangeBegin(path.c_str())) << tail;
    }
    EXPECT_EQ(std::vector<std::string>{}, ReadLines(JournalFile("NEWFILES")));
    JournalRollback();
    EXPECT_EQ("kept", Get(dir + "/victim"));
}

// The console handler's thread rolls back while the main thread copies:
// every remembered file comes back whole, and nothing is remembered after.
TEST_F(JournalTest, RollbackOnAnotherThreadWaitsForTheCopyAndStopsRemembering) {
    const std::string dir = TestWorkDir() + "/" + Unique("busy");
    const int files = 24;
    std::vector<std::string> content(files);
    for (int i = 0; i < files; ++i) {
        content[i] = std::string(2 << 20, (char)('a' + i)) + std::to_string(i);
        Put(dir + "/f" + std::to_string(i), content[i]);
    }
    // A loaded machine may let the removal thread remember every file
    // before the rollback is asked for, which shows nothing: then again.
    int after = 0;
    for (int attempt = 0; attempt < 5 && after == 0; ++attempt) {
        if (attempt > 0) StartFresh();
        std::atomic<int> remembered{0};
        std::vector<int> results(files, -1);
        std::thread removal([&] {
            for (int i = 0; i < files; ++i) {
                results[i] = JournalRemember((dir + "/f" + std::to_string(i)).c_str());
                if (results[i]) remembered++;
            }
        });
        while (remembered < 2)
            std::this_thread::yield();
        EXPECT_EQ(1, JournalRollback());
        removal.join();

        EXPECT_EQ(1, JournalRollbackBegun());
        after = 0;
        for (int i = 0; i < files; ++i) {
            EXPECT_EQ(content[i], Get(dir + "/f" + std::to_string(i))) << i;
            if (results[i] == 0) ++after;
            if (after) {
                EXPECT_EQ(0, results[i]) << "remembered after the rollback began: " << i;
            }
        }
        EXPECT_EQ((size_t)(files - after), ReadLines(JournalFile("COPIES")).size());
    }
    EXPECT_GT(after, 0);
    EXPECT_EQ(0, JournalRemember((dir + "/f0").c_str()));
    // A new journal is a new removal: remembering works again.
    StartFresh();
    EXPECT_EQ(0, JournalRollbackBegun());
    EXPECT_EQ(1, JournalRemember((dir + "/f0").c_str()));
}

// The change guard closes the window between a remember and the change it
// announces: a rollback asked for during a change waits for the whole change
// (nested changes included) and undoes it; a change begun afterwards is
// refused and holds nothing.
TEST_F(JournalTest, ARollbackWaitsForTheChangeInProgressAndRefusesTheNext) {
    const std::string dir = TestWorkDir() + "/" + Unique("guard");
    const std::string file = dir + "/f.dll";
    const std::string nested = dir + "/new/n.txt";
    Put(file, "before");
    std::atomic<int> inChange{0}, rolledBack{0}, refusedAndWaiting{0}, release{0};
    int nestedBegun = -1, rollbackDoneDuringChange = -1, laterBegun = -1;
    std::thread removal([&] {
        if (!JournalChangeBegin(file.c_str())) return;
        inChange = 1;
        while (!JournalRollbackBegun())
            std::this_thread::yield();
        // Part of the change in progress: still journalled.
        nestedBegun = JournalChangeBegin(nested.c_str());
        if (nestedBegun) {
            Put(nested, "new");
            JournalChangeEnd();
        }
        Put(file, "written after the rollback was asked for");
        rollbackDoneDuringChange = rolledBack.load();
        JournalChangeEnd();
        while (!rolledBack)
            std::this_thread::yield();
        laterBegun = JournalChangeBegin(file.c_str());
        refusedAndWaiting = 1;
        while (!release)
            std::this_thread::yield();
        if (laterBegun) JournalChangeEnd();
    });
    while (!inChange)
        std::this_thread::yield();
    std::thread handler([&] {
        JournalRollback();
        rolledBack = 1;
    });
    handler.join();
    while (!refusedAndWaiting)
        std::this_thread::yield();
    // A refused change holds nothing: this thread can take the lock.
    bool free = PlatformLockTry(&JournalLock());
    if (free) PlatformLockLeave(&JournalLock());
    release = 1;
    removal.join();

    EXPECT_EQ(1, nestedBegun);
    EXPECT_EQ(0, rollbackDoneDuringChange);
    EXPECT_EQ(0, laterBegun);
    EXPECT_TRUE(free);
    EXPECT_FALSE(Exists(dir + "/new"));
    // The write made inside the change came before the restore.
    EXPECT_EQ("before", Get(file));
    // Ending a guard that is not held does nothing.
    JournalChangeEnd();
    EXPECT_TRUE(PlatformLockTry(&JournalLock()));
    PlatformLockLeave(&JournalLock());
}

} // namespace
