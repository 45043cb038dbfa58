// Deferred deletion and the locked-file log on the simulated machine: files
// in use, missing files, the log's own lifetime, and the journal's rollback
// of what was deferred.
#include "winsys/defer.h"
#include "winsys/lockedlog.h"
#include "winsys/pending.h"

#include "journal/journal.h"
#include "journal_helpers.h"
#include "platform/posix/fault.h"
#include "platform/posix/machine.h"
#include "platform/posix/reboot.h"
#include "support/log.h"
#include "support/runstate.h"
#include "support/testenv.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

class DeferTest : public ::testing::Test {
  protected:
    std::string install;
    std::string lockedLog;
    std::string installLog;
    FILE* logStream = nullptr;

    void SetUp() override {
        SimReboot();
        // A rollback refuses every change until the next journal starts: a
        // journal started and closed here ends whatever a test before left.
        const std::string fresh = TestWorkDir() + "/" + Unique("fresh");
        TestMakeDirs(fresh);
        ASSERT_EQ(1, JournalStart(fresh.c_str()));
        JournalClose();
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
    EXPECT_EQ(1, FileDeleteOrDefer(path.c_str()));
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

    EXPECT_EQ(1, FileDeleteOrDefer(first.c_str()));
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

// Windows 95, 98 and Me refuse the delayed MoveFileExA (120): a file in use
// waits in WININIT.INI's [rename] section instead, and the reboot deletes it.
TEST_F(DeferTest, OnTheOlderFamilyAHeldFileWaitsInWininit) {
    const std::string path = install + "\\held.dll";
    Put(path, "h");
    HANDLE held = HoldFile(path, FILE_SHARE_READ);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    ASSERT_TRUE(SimSetOlderFamily(1));
    EXPECT_EQ(1, FileDeleteOrDefer(path.c_str()));
    ASSERT_TRUE(SimSetOlderFamily(0));
    EXPECT_EQ(Deferred(path, 32), Messages());
    std::vector<PendingOperation> renames;
    ASSERT_EQ(1, PendingReadRename(&renames));
    ASSERT_EQ(2u, renames.size());
    EXPECT_EQ(path, renames[0].from);
    EXPECT_EQ(lockedLog, renames[1].from);
    EXPECT_EQ("Delete: " + path + "\r\n", Get(lockedLog));
    CloseHandle(held);
    ASSERT_EQ(1, SimReboot());
    EXPECT_FALSE(Exists(path));
    EXPECT_FALSE(Exists(lockedLog));
}

// Windows carries out reboot operations before the network is there: a
// held file on a network drive is refused at once, saying so, and nothing
// is moved aside or scheduled.
TEST_F(DeferTest, AHeldFileOnANetworkDriveIsRefusedAndSaysWhy) {
    const std::string share = TestWorkDir() + "/" + Unique("share");
    TestMakeDirs(share + "/InstallORV");
    const std::string drive = TestMachineRoot() + "/dosdevices/n:";
    remove(drive.c_str());
    ASSERT_EQ(0, symlink(share.c_str(), drive.c_str()));
    HKEY key;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Wine\\Drives", 0,
                                             nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "n:", 0, REG_SZ, (const BYTE*)"network", 8));
    UseInstallDir("N:\\", true);
    const std::string path = "N:\\net.dll";
    Put(path, "n");
    HANDLE held = HoldFile(path, FILE_SHARE_READ);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    EXPECT_EQ(0, FileDeleteOrDefer(path.c_str()));
    Lines expected = Deferred(path, 32);
    expected.push_back("Unable to update Windows Registry: 50");
    expected.push_back("Cannot defer the deletion of " + path +
                       ": it is on a network share, which Windows' reboot operations cannot reach");
    EXPECT_EQ(expected, Messages());
    EXPECT_EQ(Lines{}, PendingOperations());
    EXPECT_TRUE(Exists(path));
    EXPECT_FALSE(Exists(path + "X"));
    // Nor does the machine take one there.
    EXPECT_FALSE(MoveFileExA(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_EQ((DWORD)ERROR_NOT_SUPPORTED, GetLastError());
    CloseHandle(held);
    RegDeleteValueA(key, "n:");
    RegCloseKey(key);
    remove(drive.c_str());
}

// A read-only file is not in use: it goes now, and nothing waits for the
// reboot or is listed as in use; a read-only file that is in use as well
// gets its attribute back and waits.
TEST_F(DeferTest, AReadOnlyFileIsDeletedNowNotDeferred) {
    const std::string path = install + "\\ro.dll";
    Put(path, "r");
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(1, FileDeleteOrDefer(path.c_str()));
    EXPECT_FALSE(Exists(path));
    EXPECT_FALSE(Exists(path + "X"));
    EXPECT_EQ(Lines{}, PendingOperations());
    EXPECT_FALSE(Exists(lockedLog));
    EXPECT_EQ((Lines{"Deleting: " + path, "Delete failed due to win32 error 5",
                     "Deleted " + path + " once its read-only attribute was cleared"}),
              Messages());

    Put(path, "r");
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
    HANDLE held = HoldFile(path, FILE_SHARE_READ);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    EXPECT_EQ(1, FileDeleteOrDefer(path.c_str()));
    EXPECT_EQ((Lines{"delete " + path, "delete " + lockedLog}), PendingOperations());
    DWORD attributes = GetFileAttributesA(path.c_str());
    EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY));
    CloseHandle(held);
}

// One file reached twice (two spellings in a revision's list; a deletion
// and then a replacement of the same file): the reboot list and the
// locked-file log name each operation once, and a rollback withdraws it.
TEST_F(DeferTest, AFileReachedTwiceIsListedOnce) {
    const std::string path = install + "\\twice.dll";
    Put(path, "t");
    HANDLE held = HoldFile(path, FILE_SHARE_READ);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    EXPECT_EQ(1, FileDeleteOrDefer(path.c_str()));
    std::string other = path;
    for (char& c : other)
        if (c >= 'a' && c <= 'z') c = (char)(c - 32);
    EXPECT_EQ(1, FileDeleteOrDefer(other.c_str()));
    EXPECT_EQ((Lines{"delete " + path, "delete " + lockedLog}), PendingOperations());
    EXPECT_EQ("Delete: " + path + "\r\n", Get(lockedLog));
    // What the replacement of the same file lists adds only its rename.
    EXPECT_EQ(1, LockedLogAppend(
                     lockedLog.c_str(),
                     ("Delete: " + other + "\nRename: " + path + "X to " + path + "\n").c_str()));
    EXPECT_EQ("Delete: " + path + "\r\nRename: " + path + "X to " + path + "\r\n", Get(lockedLog));
    CloseHandle(held);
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
        EXPECT_EQ(1, FileDeleteOrDefer(c.path.c_str()));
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

// A log whose own deletion cannot be scheduled would outlive the reboot
// that carries out what it lists: it is not made, and the deferral stays
// in force, unlisted.
TEST_F(DeferTest, ALogThatCannotBeScheduledIsNotMade) {
    const std::string path = install + "\\a.dll";
    Put(path, "a");
    HANDLE h = HoldFile(path, FILE_SHARE_READ);
    ASSERT_EQ(1, SimFaultSet("MoveFileExA:locked.log=5"));
    EXPECT_EQ(1, FileDeleteOrDefer(path.c_str()));
    SimFaultClear();
    CloseHandle(h);
    Lines expected = Deferred(path, 32);
    expected.push_back("Can't append to file: " + lockedLog);
    EXPECT_EQ(expected, Messages());
    EXPECT_EQ(Lines{"delete " + path}, PendingOperations());
    EXPECT_FALSE(Exists(lockedLog));
}

TEST_F(DeferTest, AFailedSchedulingIsReportedAndNothingListed) {
    const std::string path = install + "\\a.dll";
    Put(path, "a");
    HANDLE h = HoldFile(path, FILE_SHARE_READ);
    ASSERT_EQ(1, SimFaultSet("MoveFileExA=5"));
    // The file stays: the caller must fail its step.
    EXPECT_EQ(0, FileDeleteOrDefer(path.c_str()));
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
    EXPECT_EQ(0, FileDeleteOrDefer(path.c_str()));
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

// A file that could not be deleted but was moved aside goes back by a
// rename when the removal is rolled back: deleting the aside would fail for
// the same reason and leave it for good. It comes back as it was, the
// read-only attribute included, and nothing waits for the reboot.
TEST_F(DeferTest, ARollbackPutsAnAsideBackOverItsOriginal) {
    struct Case {
        const char* what;
        bool loaded;        // mapped as an image through the rollback
        bool readOnly;      // the read-only attribute set
        const char* faults; // the move aside refused: the file itself waits
        bool stays;         // the file is still at its path
        bool aside;         // the file was moved aside
    } cases[] = {
        {"a library still loaded", true, false, nullptr, false, true},
        // Not in use: deleted at once, its attribute cleared.
        {"a read-only file", false, true, nullptr, false, false},
        {"a library that cannot be moved", true, false, "MoveFileExA@1=5", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UseInstallDir("C:\\" + Unique("Aside"), true);
        SimReboot();
        const std::string path = install + "\\lib.dll";
        Put(path, "library");
        if (c.readOnly) {
            ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
        }
        const std::string scratch = TestWorkDir() + "/" + Unique("scratch");
        TestMakeDirs(scratch);
        ASSERT_EQ(1, JournalStart(scratch.c_str()));
        HANDLE image = c.loaded ? HoldImage(path) : nullptr;
        ASSERT_EQ(1, JournalChangeBegin(path.c_str()));
        if (c.faults) {
            ASSERT_EQ(1, SimFaultSet(c.faults));
        }
        FileDeleteOrDefer(path.c_str());
        SimFaultClear();
        JournalChangeEnd();
        EXPECT_EQ(c.stays, Exists(path));
        EXPECT_EQ(c.aside, Exists(path + "X"));

        // Nothing is left undone, the aside the journal heard of but that
        // was never made included.
        EXPECT_EQ(1, JournalRollback());
        EXPECT_EQ(0, JournalUndoneCount());
        JournalClose();
        EXPECT_EQ("library", Get(path));
        EXPECT_FALSE(Exists(path + "X"));
        EXPECT_EQ(Lines{}, PendingOperations());
        DWORD attributes = GetFileAttributesA(path.c_str());
        EXPECT_EQ(c.readOnly, attributes != INVALID_FILE_ATTRIBUTES &&
                                  (attributes & FILE_ATTRIBUTE_READONLY) != 0);
        if (image) CloseHandle(image);
        ASSERT_EQ(1, SimReboot());
        EXPECT_EQ("library", Get(path));
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

// A reboot operation the journal cannot record is not made: one pending
// that the journal does not know of would delete the file a rollback puts
// back. The file stays, nothing waits for the reboot, and the rollback has
// nothing left undone.
TEST_F(DeferTest, ADeletionTheJournalCannotRecordIsNotScheduled) {
    struct Case {
        const char* what;
        bool loaded; // moved aside rather than deferred itself
        const char* faults;
    } cases[] = {
        {"held, the record not written", false, "fprintf:REBOOT=28"},
        {"held, the record not closed", false, "fclose:REBOOT=28"},
        {"loaded, the record not written", true, "fprintf:REBOOT=28"},
        {"loaded, the record not closed", true, "fclose:REBOOT=28"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UseInstallDir("C:\\" + Unique("Unrecorded"), true);
        SimReboot();
        const std::string path = install + "\\lib.dll";
        Put(path, "library");
        const std::string scratch = TestWorkDir() + "/" + Unique("scratch");
        TestMakeDirs(scratch);
        ASSERT_EQ(1, JournalStart(scratch.c_str()));
        HANDLE held = c.loaded ? HoldImage(path) : HoldFile(path, FILE_SHARE_READ);
        ASSERT_NE(nullptr, held);
        ASSERT_EQ(1, JournalChangeBegin(path.c_str()));
        ASSERT_EQ(1, SimFaultSet(c.faults));
        EXPECT_EQ(0, FileDeleteOrDefer(path.c_str()));
        SimFaultClear();
        JournalChangeEnd();
        EXPECT_EQ(Lines{}, PendingOperations());
        EXPECT_EQ("library", Get(path));
        EXPECT_FALSE(Exists(path + "X"));
        EXPECT_FALSE(Exists(lockedLog));

        EXPECT_EQ(1, JournalRollback());
        EXPECT_EQ(0, JournalUndoneCount());
        JournalClose();
        CloseHandle(held);
        EXPECT_EQ(Lines{}, PendingOperations());
        ASSERT_EQ(1, SimReboot());
        EXPECT_EQ("library", Get(path));
    }
}

TEST_F(DeferTest, LockedLogAppendFailsWhenTheLogCannotBeOpened) {
    EXPECT_EQ(1, LockedLogAppend(lockedLog.c_str(), "Delete: a\nRename: b to a\n"));
    EXPECT_EQ("Delete: a\r\nRename: b to a\r\n", Get(lockedLog));
    const std::string missing = install + "\\nowhere\\locked.log";
    EXPECT_EQ(0, LockedLogAppend(missing.c_str(), "Delete: a\n"));
    EXPECT_FALSE(Exists(missing));
    // A disk that fills while the lines go out: the caller must hear of it.
    for (const char* faults : {"fputs=28", "fflush=28", "_commit=28", "fclose=28"}) {
        ASSERT_EQ(1, SimFaultSet(faults));
        // A line of its own each time: one the log lists already is not written again.
        const std::string line = std::string("Delete: ") + faults + "\n";
        EXPECT_EQ(0, LockedLogAppend(lockedLog.c_str(), line.c_str())) << faults;
        SimFaultClear();
    }
}

// A rollback has begun (an interrupt on the other thread): the log is not
// touched, and nothing new is scheduled for it.
TEST_F(DeferTest, NothingIsAppendedOnceARollbackBegan) {
    const std::string scratch = TestWorkDir() + "/" + Unique("scratch");
    TestMakeDirs(scratch);
    ASSERT_EQ(1, JournalStart(scratch.c_str()));
    JournalRollback();
    EXPECT_EQ(0, LockedLogAppend(lockedLog.c_str(), "Delete: a\n"));
    EXPECT_FALSE(Exists(lockedLog));
    EXPECT_EQ(Lines{}, PendingOperations());
    // A new removal starts a new journal, and appends again.
    JournalClose();
    TestMakeDirs(scratch + "/again");
    ASSERT_EQ(1, JournalStart((scratch + "/again").c_str()));
    EXPECT_EQ(1, LockedLogAppend(lockedLog.c_str(), "Delete: a\n"));
}

// One operation is withdrawn at a time: the latest that matches, by any
// spelling of its paths; everything else stays in order.
TEST_F(DeferTest, PendingWithdrawTakesOutTheLatestMatchOnly) {
    const std::string a = install + "\\a.dll", b = install + "\\b.dll", c = install + "\\c.dll";
    for (const std::string& path : {a, b, c})
        Put(path, "x");
    ASSERT_TRUE(MoveFileExA(a.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    ASSERT_TRUE(MoveFileExA(b.c_str(), a.c_str(), MOVEFILE_DELAY_UNTIL_REBOOT));
    ASSERT_TRUE(MoveFileExA(a.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    ASSERT_TRUE(MoveFileExA(c.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    const std::string spelledC = install + "/sub/.//../c.dll";
    struct Step {
        std::string from;
        const char* to;
        int result;
        Lines left;
    } steps[] = {
        {a, nullptr, 1, {"delete " + a, "rename " + b + " -> " + a, "delete " + c}},
        {b, c.c_str(), 0, {"delete " + a, "rename " + b + " -> " + a, "delete " + c}},
        {a, a.c_str(), 0, {"delete " + a, "rename " + b + " -> " + a, "delete " + c}},
        {b, nullptr, 0, {"delete " + a, "rename " + b + " -> " + a, "delete " + c}},
        {b, a.c_str(), 1, {"delete " + a, "delete " + c}},
        {spelledC, nullptr, 1, {"delete " + a}},
        {c, nullptr, 0, {"delete " + a}},
        {a, nullptr, 1, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.from + " -> " + (step.to ? step.to : "(delete)"));
        EXPECT_EQ(step.result, PendingWithdraw(step.from.c_str(), step.to));
        EXPECT_EQ(step.left, PendingOperations());
    }
    // The last one gone, the value goes too, as a reboot leaves it.
    EXPECT_FALSE(PendingValueExists());
    EXPECT_EQ(0, PendingWithdraw(a.c_str(), nullptr));
}

// A relative path is recorded made absolute; withdrawn by the same relative
// path from the same directory, it matches.
TEST_F(DeferTest, PendingWithdrawFindsARelativePathMadeAbsolute) {
    Put(install + "\\r.dll", "r");
    char cwd[1024];
    ASSERT_NE(nullptr, RuntimeGetcwd(cwd, sizeof cwd));
    ASSERT_EQ(0, RuntimeChdir(HostOf(install).c_str()));
    EXPECT_TRUE(MoveFileExA("r.dll", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_EQ(1u, PendingOperations().size());
    EXPECT_EQ(1, PendingWithdraw("r.dll", nullptr));
    RuntimeChdir(cwd);
    EXPECT_EQ(Lines{}, PendingOperations());
}

} // namespace
