// Extraction over files in use, reboot operations, the locked-file log and
// what the journal learns from extraction.
#include "archive/extract.h"
#include "archive_fixture.h"
#include "fwarc.h"
#include "journal/journal.h"
#include "support/runstate.h"
#include "winsys/defer.h"
#include "winsys/pending.h"
#include "platform/posix/fault.h"
#include "platform/posix/reboot.h"
#include "platform/win32.h"
#include "support/testenv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

namespace {

std::string Path(const std::string& name) {
    return TestWorkDir() + "/" + name;
}

// One pending operation: the path moved or deleted, and its destination
// ("" for a deletion), without the "\??\" prefixes.
using Pending = std::pair<std::string, std::string>;

std::vector<Pending> PendingOperations() {
    std::vector<Pending> operations;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0,
                      KEY_READ, &key) != ERROR_SUCCESS)
        return operations;
    char data[16384];
    DWORD size = sizeof data;
    DWORD type;
    if (RegQueryValueExA(key, "PendingFileRenameOperations", nullptr, &type, (LPBYTE)data, &size) ==
        ERROR_SUCCESS) {
        for (const PendingOperation& operation : PendingParse(data, size))
            operations.push_back({PendingPathOf(operation.from), PendingPathOf(operation.to)});
    }
    RegCloseKey(key);
    return operations;
}

// An install directory with bin/a.dll holding "old", and an archive that
// brings "new" for it.
class ArchiveLocked : public ::testing::Test {
  protected:
    void SetUp() override {
        // Tests share the process's machine: a directory of their own, and no
        // reboot operations left by the one before.
        HKEY key;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                          0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
            RegDeleteValueA(key, "PendingFileRenameOperations");
            RegCloseKey(key);
        }
        install = Path(::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A rollback refuses every change until the next journal starts: a
        // journal started and closed here ends whatever a test before left.
        TestMakeDirs(install + "/fresh-scratch");
        ASSERT_TRUE(JournalStart((install + "/fresh-scratch").c_str()));
        JournalClose();
        TestMakeDirs(install + "/bin");
        TestMakeDirs(install + "/InstallORV");
        TestWriteFile(install + "/bin/a.dll", "old");
        TestWriteFile(install + "/new.dll", "new");
        archive = install + "/a.bak";
        ASSERT_TRUE(
            FwarcWriteArchive(archive.c_str(), {{install + "/new.dll", "bin/a.dll", 0}}, nullptr));
        // The paths as extraction builds them: the directory, then the name
        // with backslashes.
        target = install + "\\bin\\a.dll";
        logPath = install + "\\InstallORV\\locked.log";
    }
    void TearDown() override {
        if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
        SimFaultClear();
    }
    void Hold(DWORD share) {
        held = CreateFileA(target.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, held);
    }
    void Release() {
        CloseHandle(held);
        held = INVALID_HANDLE_VALUE;
    }

    std::string install, archive, target, logPath;
    HANDLE held = INVALID_HANDLE_VALUE;
};

TEST_F(ArchiveLocked, TargetThatCanBeMovedAsideIsReplacedAtOnce) {
    Hold(FILE_SHARE_READ | FILE_SHARE_DELETE);
    ASSERT_TRUE(ArchiveExtractToDir(archive.c_str(), install.c_str()));
    EXPECT_EQ("new", TestReadFile(install + "/bin/a.dll"));
    EXPECT_EQ("old", TestReadFile(install + "/bin/a.dllX"));
    EXPECT_EQ("Delete: " + target + "X\r\n", TestReadFile(install + "/InstallORV/locked.log"));
    std::vector<Pending> expected = {{target + "X", ""}, {logPath, ""}};
    EXPECT_EQ(expected, PendingOperations());

    Release();
    ASSERT_TRUE(SimReboot());
    EXPECT_EQ("new", TestReadFile(install + "/bin/a.dll"));
    EXPECT_FALSE(TestFileExists(install + "/bin/a.dllX"));
    EXPECT_FALSE(TestFileExists(install + "/InstallORV/locked.log"));
}

// A file of the removed revision that another program holds (sharing write,
// not delete) has its deletion deferred; restoring the older revision over
// it must withdraw that deletion, or the reboot takes the restored file.
TEST_F(ArchiveLocked, RestoreOverADeferredDeletionWithdrawsIt) {
    TestMakeDirs(install + "/scratch");
    ASSERT_TRUE(JournalStart((install + "/scratch").c_str()));
    RunSettings.InstallDir = install.c_str();
    Hold(FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_TRUE(JournalRemember(target.c_str()));
    FileDeleteOrDefer(target.c_str());
    std::vector<Pending> deferred = {{target, ""}, {logPath, ""}};
    ASSERT_EQ(deferred, PendingOperations());

    ASSERT_TRUE(ArchiveExtractToDir(archive.c_str(), install.c_str()));
    EXPECT_EQ("new", TestReadFile(install + "/bin/a.dll"));
    std::vector<Pending> expected = {{logPath, ""}};
    EXPECT_EQ(expected, PendingOperations());
    JournalClose();
    RunSettings.InstallDir = nullptr;

    Release();
    ASSERT_TRUE(SimReboot());
    EXPECT_EQ("new", TestReadFile(install + "/bin/a.dll"));
}

TEST_F(ArchiveLocked, TargetThatCannotMoveGetsItsContentBesideUntilTheReboot) {
    Hold(FILE_SHARE_READ);
    ASSERT_TRUE(ArchiveExtractToDir(archive.c_str(), install.c_str()));
    EXPECT_EQ("old", TestReadFile(install + "/bin/a.dll"));
    EXPECT_EQ("new", TestReadFile(install + "/bin/a.dllX"));
    EXPECT_EQ("Delete: " + target + "\r\nRename: " + target + "X to " + target + "\r\n",
              TestReadFile(install + "/InstallORV/locked.log"));
    std::vector<Pending> expected = {{target, ""}, {target + "X", target}, {logPath, ""}};
    EXPECT_EQ(expected, PendingOperations());

    Release();
    ASSERT_TRUE(SimReboot());
    EXPECT_EQ("new", TestReadFile(install + "/bin/a.dll"));
    EXPECT_FALSE(TestFileExists(install + "/bin/a.dllX"));
    EXPECT_FALSE(TestFileExists(install + "/InstallORV/locked.log"));
    EXPECT_TRUE(PendingOperations().empty());
}

// A downgrade restores one file from two backups in turn while it is held
// (read sharing only): one replacement per target, the later content in its
// aside, so the reboot leaves the latest content and no aside behind; a
// rollback before the reboot withdraws all of it.
TEST_F(ArchiveLocked, TwoRestoresOfAHeldTargetLeaveOneReplacement) {
    TestWriteFile(install + "/newer.dll", "newer");
    const std::string later = install + "/b.bak";
    ASSERT_TRUE(
        FwarcWriteArchive(later.c_str(), {{install + "/newer.dll", "bin/a.dll", 0}}, nullptr));
    struct Case {
        const char* what;
        bool deferredFirst;   // the removed revision's file deferred before the restores
        bool releasedBetween; // the holder lets go between the two restores
        bool rolledBack;
    } cases[] = {
        {"held throughout", false, false, false},
        {"its deletion deferred first", true, false, false},
        {"released between the restores", false, true, false},
        {"rolled back before the reboot", true, false, true},
    };
    RunSettings.InstallDir = install.c_str();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestWriteFile(install + "/bin/a.dll", "old");
        const std::string scratch = Path(std::string("scratch-twice-") + c.what);
        TestMakeDirs(scratch);
        ASSERT_TRUE(JournalStart(scratch.c_str()));
        Hold(FILE_SHARE_READ);
        if (c.deferredFirst) {
            ASSERT_TRUE(JournalChangeBegin(target.c_str()));
            FileDeleteOrDefer(target.c_str());
            JournalChangeEnd();
        }
        ASSERT_TRUE(ArchiveExtractToDir(archive.c_str(), install.c_str()));
        if (c.releasedBetween) Release();
        ASSERT_TRUE(ArchiveExtractToDir(later.c_str(), install.c_str()));
        EXPECT_EQ("old", TestReadFile(install + "/bin/a.dll"));
        EXPECT_EQ("newer", TestReadFile(install + "/bin/a.dllX"));
        EXPECT_FALSE(TestFileExists(install + "/bin/a.dllXX"));
        std::vector<Pending> replacement = {{target, ""}, {target + "X", target}};
        std::vector<Pending> pending = PendingOperations();
        pending.erase(std::remove(pending.begin(), pending.end(), Pending{logPath, ""}),
                      pending.end());
        EXPECT_EQ(replacement, pending);
        if (c.rolledBack) {
            JournalRollback();
            EXPECT_TRUE(PendingOperations().empty());
            EXPECT_FALSE(TestFileExists(install + "/bin/a.dllX"));
        }
        JournalClose();
        if (held != INVALID_HANDLE_VALUE) Release();
        ASSERT_TRUE(SimReboot());
        EXPECT_EQ(c.rolledBack ? "old" : "newer", TestReadFile(install + "/bin/a.dll"));
        EXPECT_FALSE(TestFileExists(install + "/bin/a.dllX"));
        EXPECT_FALSE(TestFileExists(install + "/bin/a.dllXX"));
        EXPECT_TRUE(PendingOperations().empty());
    }
    RunSettings.InstallDir = nullptr;
}

// Whether the earlier replacement still waits cannot be told when the list
// cannot be read: the later restore fails instead of guessing, and the
// rollback withdraws the earlier one.
TEST_F(ArchiveLocked, ASecondRestoreFailsWhenThePendingListCannotBeRead) {
    TestMakeDirs(Path("scratch-unreadable"));
    ASSERT_TRUE(JournalStart(Path("scratch-unreadable").c_str()));
    Hold(FILE_SHARE_READ);
    ASSERT_TRUE(ArchiveExtractToDir(archive.c_str(), install.c_str()));
    ASSERT_EQ(1, SimFaultSet("RegQueryValueExA:PendingFileRenameOperations=5"));
    int error = -1;
    EXPECT_FALSE(ArchiveExtractToDirWithError(archive.c_str(), install.c_str(), &error));
    SimFaultClear();
    EXPECT_EQ(ArchiveErrorOpen, error);
    EXPECT_FALSE(TestFileExists(install + "/bin/a.dllXX"));
    JournalRollback();
    JournalClose();
    EXPECT_TRUE(PendingOperations().empty());
    EXPECT_FALSE(TestFileExists(install + "/bin/a.dllX"));
    Release();
    ASSERT_TRUE(SimReboot());
    EXPECT_EQ("old", TestReadFile(install + "/bin/a.dll"));
}

TEST_F(ArchiveLocked, SecondReplacementAppendsToTheLog) {
    Hold(FILE_SHARE_READ | FILE_SHARE_DELETE);
    ASSERT_TRUE(ArchiveExtractToDir(archive.c_str(), install.c_str()));
    Release();
    Hold(FILE_SHARE_READ | FILE_SHARE_DELETE);
    ASSERT_TRUE(ArchiveExtractToDir(archive.c_str(), install.c_str()));
    EXPECT_EQ("Delete: " + target + "X\r\nDelete: " + target + "XX\r\n",
              TestReadFile(install + "/InstallORV/locked.log"));
    std::vector<Pending> expected = {{target + "X", ""}, {logPath, ""}, {target + "XX", ""}};
    EXPECT_EQ(expected, PendingOperations());
}

TEST_F(ArchiveLocked, NoCandidateLeftFailsByTheLastErrorNumber) {
    for (int n = 1; n <= 10; ++n)
        TestWriteFile(install + "/bin/a.dll" + std::string(n, 'X'), "taken");
    struct Case {
        const char* what;
        DWORD share;       // held with this share mode, or
        const char* fault; // the first open for writing fails by the fault switch
        int error;
    };
    const Case cases[] = {
        {"in use", FILE_SHARE_READ, nullptr, ArchiveErrorAccess},
        {"i/o error", 0, "fopen:a.dll@1=5", ArchiveErrorOpen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.fault)
            SimFaultSet(c.fault);
        else
            Hold(c.share);
        ArchiveHandle* handle;
        int error = -1;
        handle = ArchiveOpen(archive.c_str(), 2, 0, &error);
        ASSERT_NE(nullptr, handle);
        EXPECT_FALSE(ArchiveExtractAll(handle, install.c_str(), 1, &error));
        EXPECT_EQ(c.error, error);
        ArchiveClose(handle, 0, &error);
        EXPECT_EQ("old", TestReadFile(install + "/bin/a.dll"));
        EXPECT_FALSE(TestFileExists(install + "/bin/a.dll" + std::string(11, 'X')));
        EXPECT_FALSE(TestFileExists(install + "/InstallORV/locked.log"));
        EXPECT_TRUE(PendingOperations().empty());
        if (held != INVALID_HANDLE_VALUE) Release();
        SimFaultClear();
    }
}

TEST_F(ArchiveLocked, FailedSchedulingLeavesNoAsideAndNoLog) {
    Hold(FILE_SHARE_READ);
    SimFaultSet("MoveFileExA@2=5"); // the target's deletion is scheduled, its replacement not
    int error = -1;
    ArchiveHandle* handle = ArchiveOpen(archive.c_str(), 2, 0, &error);
    ASSERT_NE(nullptr, handle);
    EXPECT_FALSE(ArchiveExtractAll(handle, install.c_str(), 1, &error));
    // The code follows errno, which the scheduling calls do not set.
    EXPECT_TRUE(error == ArchiveErrorAccess || error == ArchiveErrorOpen) << error;
    ArchiveClose(handle, 0, &error);
    EXPECT_FALSE(TestFileExists(install + "/bin/a.dllX"));
    EXPECT_FALSE(TestFileExists(install + "/InstallORV/locked.log"));
    // The deletion scheduled first is withdrawn: the reboot must not take
    // the target with nothing to replace it.
    EXPECT_TRUE(PendingOperations().empty());
    Release();
    ASSERT_TRUE(SimReboot());
    EXPECT_EQ("old", TestReadFile(install + "/bin/a.dll"));
}

// When even the withdrawal fails, the journal holds the deletion, so that a
// rollback of the removal withdraws it after all.
TEST_F(ArchiveLocked, ADeletionThatCannotBeWithdrawnIsLeftToTheRollback) {
    TestMakeDirs(Path("scratch-w"));
    ASSERT_TRUE(JournalStart(Path("scratch-w").c_str()));
    Hold(FILE_SHARE_READ);
    ASSERT_EQ(1, SimFaultSet("MoveFileExA@2=5;RegDeleteValueA:PendingFileRenameOperations=5;"
                             "RegSetValueExA:PendingFileRenameOperations=5"));
    EXPECT_FALSE(ArchiveExtractToDir(archive.c_str(), install.c_str()));
    SimFaultClear();
    std::vector<Pending> expected = {{target, ""}};
    EXPECT_EQ(expected, PendingOperations());
    JournalRollback();
    JournalClose();
    EXPECT_TRUE(PendingOperations().empty());
    Release();
    ASSERT_TRUE(SimReboot());
    EXPECT_EQ("old", TestReadFile(install + "/bin/a.dll"));
}

// The target is moved aside but cannot be opened again: it is moved back
// and its deletion withdrawn, or the reboot would delete the only copy of
// its content while the target stays missing. A withdrawal the registry
// refuses is left to the rollback.
TEST_F(ArchiveLocked, ATargetMovedAsideThatCannotBeReopenedIsMovedBack) {
    struct Case {
        const char* what;
        const char* faults;
        std::vector<Pending> pendingAfter; // before any rollback
    };
    const Case cases[] = {
        {"withdrawn at once", "fopen:a.dll=13", {}},
        {"withdrawal refused",
         "fopen:a.dll=13;RegDeleteValueA:PendingFileRenameOperations=5;"
         "RegSetValueExA:PendingFileRenameOperations=5",
         {{target + "X", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string scratch = Path(std::string("scratch-back-") + c.what);
        TestMakeDirs(scratch);
        ASSERT_TRUE(JournalStart(scratch.c_str()));
        // Remembered before the fault is set, which also fails the journal's
        // own reads of the target.
        ASSERT_TRUE(JournalRemember(target.c_str()));
        Hold(FILE_SHARE_READ | FILE_SHARE_DELETE);
        ASSERT_EQ(1, SimFaultSet(c.faults));
        int error = -1;
        EXPECT_FALSE(ArchiveExtractToDirWithError(archive.c_str(), install.c_str(), &error));
        SimFaultClear();
        EXPECT_EQ(ArchiveErrorAccess, error);
        EXPECT_EQ("old", TestReadFile(install + "/bin/a.dll"));
        EXPECT_FALSE(TestFileExists(install + "/bin/a.dllX"));
        EXPECT_FALSE(TestFileExists(install + "/InstallORV/locked.log"));
        EXPECT_EQ(c.pendingAfter, PendingOperations());
        JournalRollback();
        JournalClose();
        EXPECT_TRUE(PendingOperations().empty());
        Release();
        ASSERT_TRUE(SimReboot());
        EXPECT_EQ("old", TestReadFile(install + "/bin/a.dll"));
        EXPECT_FALSE(TestFileExists(install + "/bin/a.dllX"));
    }
}

TEST_F(ArchiveLocked, LogThatCannotBeOpenedIsReportedOnTheConsoleOnly) {
    rmdir((install + "/InstallORV").c_str());
    Hold(FILE_SHARE_READ | FILE_SHARE_DELETE);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(ArchiveExtractToDir(archive.c_str(), install.c_str()));
    EXPECT_EQ("Can't append to file: " + logPath + "\n", testing::internal::GetCapturedStdout());
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_EQ("new", TestReadFile(install + "/bin/a.dll"));
}

TEST_F(ArchiveLocked, RollbackWithdrawsTheReplacement) {
    TestMakeDirs(Path("scratch"));
    ASSERT_TRUE(JournalStart(Path("scratch").c_str()));
    Hold(FILE_SHARE_READ);
    ASSERT_TRUE(ArchiveExtractToDir(archive.c_str(), install.c_str()));
    ASSERT_FALSE(PendingOperations().empty());
    JournalRollback();
    JournalClose();
    EXPECT_TRUE(PendingOperations().empty());
    EXPECT_FALSE(TestFileExists(install + "/bin/a.dllX"));
    Release();
    ASSERT_TRUE(SimReboot());
    EXPECT_EQ("old", TestReadFile(install + "/bin/a.dll"));
}

TEST(ArchiveJournal, RollbackRemovesTheDirectoriesExtractionCreated) {
    TestMakeDirs(Path("src"));
    TestWriteFile(Path("src/f.txt"), "f");
    std::string archive = Path("dirs.bak");
    ASSERT_TRUE(
        FwarcWriteArchive(archive.c_str(), {{Path("src/f.txt"), "newdir/sub/f.txt", 0}}, nullptr));
    TestMakeDirs(Path("inst"));
    TestMakeDirs(Path("scratch"));
    ASSERT_TRUE(JournalStart(Path("scratch").c_str()));
    ASSERT_TRUE(ArchiveExtractToDir(archive.c_str(), Path("inst").c_str()));
    EXPECT_EQ("f", TestReadFile(Path("inst/newdir/sub/f.txt")));
    JournalRollback();
    JournalClose();
    EXPECT_FALSE(TestFileExists(Path("inst/newdir")));
    EXPECT_TRUE(TestFileExists(Path("inst")));
}

// A member whose target the journal does not take is not written: once a
// rollback has begun (an interrupt on the other thread) nothing is, and a
// target the journal cannot copy keeps its content while the rest goes on.
TEST(ArchiveJournal, MembersTheJournalDoesNotTakeAreLeftAlone) {
    struct Case {
        const char* what;
        bool rollbackBegun;
        const char* faults;
        const char* oldAfter; // bin/a.dll afterwards
        bool freshWritten;    // fresh/n.txt, a new file in a new directory
    } cases[] = {
        {"a rollback has begun", true, nullptr, "old", false},
        {"the copy cannot be made", false, "CreateDirectoryA:journal=5", "old", true},
        {"the journal takes both", false, nullptr, "new", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string base = Path("taken" + std::to_string(++n));
        TestMakeDirs(base + "/src");
        TestWriteFile(base + "/src/new", "new");
        const std::string archive = base + "/a.bak";
        ASSERT_TRUE(FwarcWriteArchive(
            archive.c_str(),
            {{base + "/src/new", "bin/a.dll", 0}, {base + "/src/new", "fresh/n.txt", 0}}, nullptr));
        const std::string install = base + "/inst";
        TestMakeDirs(install + "/bin");
        TestWriteFile(install + "/bin/a.dll", "old");
        TestMakeDirs(base + "/scratch");
        ASSERT_TRUE(JournalStart((base + "/scratch").c_str()));
        if (c.rollbackBegun) JournalRollback();
        if (c.faults) {
            ASSERT_EQ(1, SimFaultSet(c.faults));
        }

        int error = -1;
        int ok = ArchiveExtractToDirWithError(archive.c_str(), install.c_str(), &error);
        SimFaultClear();
        JournalClose();
        EXPECT_EQ(c.oldAfter == std::string("new"), ok == 1);
        EXPECT_EQ(ok ? 0 : ArchiveErrorOpen, error);
        EXPECT_EQ(c.oldAfter, TestReadFile(install + "/bin/a.dll"));
        EXPECT_EQ(c.freshWritten, TestFileExists(install + "/fresh/n.txt"));
        EXPECT_EQ(c.freshWritten, TestFileExists(install + "/fresh"));
    }
}

// A directory where a member belongs takes the member inside it, journalled
// like any other target.
TEST(ArchiveJournal, ADirectoryInAMembersPlaceTakesItInside) {
    const std::string base = Path("dirtarget");
    TestMakeDirs(base + "/src");
    TestWriteFile(base + "/src/f", "f");
    const std::string archive = base + "/a.bak";
    ASSERT_TRUE(FwarcWriteArchive(archive.c_str(), {{base + "/src/f", "d", 0}}, nullptr));
    TestMakeDirs(base + "/inst/d");
    TestMakeDirs(base + "/scratch");
    ASSERT_TRUE(JournalStart((base + "/scratch").c_str()));
    ASSERT_TRUE(ArchiveExtractToDir(archive.c_str(), (base + "/inst").c_str()));
    EXPECT_EQ("f", TestReadFile(base + "/inst/d/d"));
    JournalRollback();
    JournalClose();
    EXPECT_FALSE(TestFileExists(base + "/inst/d/d"));
    EXPECT_TRUE(TestFileExists(base + "/inst/d"));
}

} // namespace
