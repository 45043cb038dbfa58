// Deferred deletion and the locked-file log on the simulated machine: files
// in use, missing files, the log's own lifetime, and the journal's rollback
// of what was deferred.
#include "winsys/defer.h"
#include "winsys/lockedlog.h"

#include "journal/journal.h"
#include "journal_helpers.h"
#include "platform/posix/fault.h"
#include "platform/posix/reboot.h"
#include "support/log.h"
#include "support/runstate.h"
#include "support/testenv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

int sequence = 0;

std::string Unique(const std::string& stem) {
    return stem + std::to_string(++sequence);
}

void Put(const std::string& path, const std::string& content) {
    std::string host = HostOf(path);
    TestMakeDirs(host.substr(0, host.rfind('/')));
    TestWriteFile(host, content);
}

std::string Get(const std::string& path) {
    return TestReadFile(HostOf(path));
}
bool Exists(const std::string& path) {
    return TestFileExists(HostOf(path));
}

using Lines = std::vector<std::string>;

class DeferTest : public ::testing::Test {
  protected:
    std::string install;
    std::string lockedLog;
    std::string installLog;
    FILE* logStream = nullptr;

    void SetUp() override {
        SimReboot();
        UseInstallDir("C:\\" + Unique("Prod"), true);
        installLog = TestWorkDir() + "/" + Unique("install") + ".log";
        logStream = RuntimeFopen(installLog.c_str(), "a");
        ASSERT_NE(nullptr, logStream);
        LogSetFile(logStream);
    }
    void TearDown() override {
        LogSetFile(nullptr);
        fclose(logStream);
        RunSettings.InstallDir = nullptr;
        SimFaultClear();
        JournalClose();
    }
    void UseInstallDir(const std::string& dir, bool withLogDir) {
        install = dir;
        lockedLog = install + "\\InstallORV\\locked.log";
        TestMakeDirs(HostOf(withLogDir ? install + "\\InstallORV" : install));
        RunSettings.InstallDir = install.c_str();
    }
    Lines Messages() { return LogMessages(installLog); }
    Lines Deferred(const std::string& path, DWORD error) {
        return {"Deleting: " + path, "Delete failed due to win32 error " + std::to_string(error),
                "Add Registry entry to remove on reboot."};
    }
};

TEST_F(DeferTest, AFileNotInUseIsDeletedAtOnce) {
    const std::string path = install + "\\a.dll";
    Put(path, "a");
    FileDeleteOrDefer(path.c_str());
    EXPECT_EQ(Lines{"Deleting: " + path}, Messages());
    EXPECT_FALSE(Exists(path));
    EXPECT_FALSE(Exists(lockedLog));
    EXPECT_EQ(Lines{}, PendingOperations());
}

TEST_F(DeferTest, AFileHeldWithoutDeleteSharingIsDeferredAndListed) {
    const std::string first = install + "\\first.dll";
    const std::string second = install + "\\second.dll";
    Put(first, "1");
    Put(second, "2");
    HANDLE h1 = HoldFile(first, FILE_SHARE_READ | FILE_SHARE_WRITE);
    HANDLE h2 = HoldFile(second, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(INVALID_HANDLE_VALUE, h1);
    ASSERT_NE(INVALID_HANDLE_VALUE, h2);

    FileDeleteOrDefer(first.c_str());
    EXPECT_EQ(Deferred(first, 32), Messages());
    // The new log is scheduled for deletion before it is written.
    EXPECT_EQ((Lines{"delete " + first, "delete " + lockedLog}), PendingOperations());
    EXPECT_EQ("Delete: " + first + "\r\n", Get(lockedLog));

    // A second deferral appends, and the log is not scheduled again.
    FileDeleteOrDefer(second.c_str());
    EXPECT_EQ((Lines{"delete " + first, "delete " + lockedLog, "delete " + second}),
              PendingOperations());
    EXPECT_EQ("Delete: " + first + "\r\nDelete: " + second + "\r\n", Get(lockedLog));
    EXPECT_TRUE(Exists(first));

    CloseHandle(h1);
    CloseHandle(h2);
    ASSERT_EQ(1, SimReboot());
    EXPECT_FALSE(Exists(first));
    EXPECT_FALSE(Exists(second));
    EXPECT_FALSE(Exists(lockedLog));
}

TEST_F(DeferTest, AMissingFileIsNotScheduled) {
    struct Case {
        std::string path;
        DWORD error;
    } cases[] = {
        {install + "\\gone.dll", ERROR_FILE_NOT_FOUND},
        {install + "\\gone\\x.dll", ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        size_t before = Messages().size();
        FileDeleteOrDefer(c.path.c_str());
        Lines messages = Messages();
        messages.erase(messages.begin(), messages.begin() + before);
        EXPECT_EQ((Lines{"Deleting: " + c.path,
                         "Delete failed due to win32 error " + std::to_string(c.error)}),
                  messages);
    }
    EXPECT_EQ(Lines{}, PendingOperations());
    EXPECT_FALSE(Exists(lockedLog));
}

TEST_F(DeferTest, WithoutInstallOrvTheDeferralStaysUnlisted) {
    UseInstallDir("C:\\" + Unique("Bare"), false);
    const std::string path = install + "\\a.dll";
    Put(path, "a");
    HANDLE h = HoldFile(path, FILE_SHARE_READ);
    FileDeleteOrDefer(path.c_str());
    CloseHandle(h);
    Lines expected = Deferred(path, 32);
    expected.push_back("Can't append to file: " + lockedLog);
    EXPECT_EQ(expected, Messages());
    EXPECT_EQ("delete " + path, PendingOperations().at(0));
    EXPECT_FALSE(Exists(lockedLog));
}

TEST_F(DeferTest, AFailedSchedulingIsReportedAndNothingListed) {
    const std::string path = install + "\\a.dll";
    Put(path, "a");
    HANDLE h = HoldFile(path, FILE_SHARE_READ);
    ASSERT_EQ(1, SimFaultSet("MoveFileExA=5"));
    FileDeleteOrDefer(path.c_str());
    SimFaultClear();
    CloseHandle(h);
    Lines expected = Deferred(path, 32);
    expected.push_back("Unable to update Windows Registry: 5");
    EXPECT_EQ(expected, Messages());
    EXPECT_EQ(Lines{}, PendingOperations());
    EXPECT_FALSE(Exists(lockedLog));
    EXPECT_EQ("a", Get(path));
}

TEST_F(DeferTest, ALoadedLibraryIsMovedAsideAndOnlyTheAsideScheduled) {
    const std::string path = install + "\\lib.dll";
    Put(path, "library");
    Put(path + "X", "an earlier aside");
    HANDLE image = HoldImage(path);
    ASSERT_NE(nullptr, image);

    FileDeleteOrDefer(path.c_str());
    EXPECT_EQ(Deferred(path, ERROR_ACCESS_DENIED), Messages());
    const std::string aside = path + "XX";
    EXPECT_EQ((Lines{"delete " + aside, "delete " + lockedLog}), PendingOperations());
    EXPECT_EQ("Delete: " + aside + "\r\n", Get(lockedLog));
    EXPECT_FALSE(Exists(path));
    EXPECT_EQ("library", Get(aside));

    CloseHandle(image);
    ASSERT_EQ(1, SimReboot());
    EXPECT_FALSE(Exists(aside));
    EXPECT_EQ("an earlier aside", Get(path + "X"));
}

TEST_F(DeferTest, ALockedLogPathBeyondItsBufferIsRefused) {
    UseInstallDir(TestWorkDir() + "/" + std::string(1010, 'i'), true);
    const std::string path = TestWorkDir() + "/" + Unique("held") + ".dll";
    Put(path, "a");
    HANDLE h = HoldFile(path, FILE_SHARE_READ);
    FileDeleteOrDefer(path.c_str());
    CloseHandle(h);
    Lines messages = Messages();
    ASSERT_EQ(3u, messages.size());
    EXPECT_EQ("Cannot defer the deletion of " + path + ": no usable path for the locked-file log",
              messages[2]);
    EXPECT_EQ(Lines{}, PendingOperations());
    EXPECT_EQ("a", Get(path));
}

// The component rollback remembers each file, then defers it; a rollback of
// the removal then leaves the install directory and the pending list as
// they were, the locked-file log included.
TEST_F(DeferTest, ARollbackUndoesEveryDeferral) {
    for (bool logExisted : {false, true}) {
        SCOPED_TRACE(logExisted ? "log existed" : "new log");
        UseInstallDir("C:\\" + Unique("Journalled"), true);
        SimReboot();
        if (logExisted) Put(lockedLog, "Delete: C:\\earlier\r\n");
        const std::string lib = install + "\\lib.dll";
        const std::string held = install + "\\held.dll";
        Put(lib, "library");
        Put(held, "held");
        const auto before = Snapshot(HostOf(install));
        const std::string scratch = TestWorkDir() + "/" + Unique("scratch");
        TestMakeDirs(scratch);
        ASSERT_EQ(1, JournalStart(scratch.c_str()));

        HANDLE image = HoldImage(lib);
        HANDLE h = HoldFile(held, FILE_SHARE_READ | FILE_SHARE_WRITE);
        for (const std::string& path : {lib, held}) {
            ASSERT_EQ(1, JournalRemember(path.c_str()));
            FileDeleteOrDefer(path.c_str());
        }
        EXPECT_EQ(logExisted ? 2u : 3u, PendingOperations().size());
        CloseHandle(image);

        JournalRollback();
        JournalClose();
        CloseHandle(h);
        EXPECT_EQ(Lines{}, PendingOperations());
        EXPECT_EQ(before, Snapshot(HostOf(install)));
    }
}

TEST_F(DeferTest, LockedLogAppendFailsWhenTheLogCannotBeOpened) {
    EXPECT_EQ(1, LockedLogAppend(lockedLog.c_str(), "Delete: a\nRename: b to a\n"));
    EXPECT_EQ("Delete: a\r\nRename: b to a\r\n", Get(lockedLog));
    const std::string missing = install + "\\nowhere\\locked.log";
    EXPECT_EQ(0, LockedLogAppend(missing.c_str(), "Delete: a\n"));
    EXPECT_FALSE(Exists(missing));
}

} // namespace
