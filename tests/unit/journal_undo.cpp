// What an undo puts back beyond bytes: files moved aside go back over their
// originals, restored files keep their attributes, and what cannot be put
// back is reported and keeps the journal for the next run.
#include "journal/journal.h"

#include "journal_helpers.h"
#include "platform/posix/fault.h"
#include "platform/posix/reboot.h"
#include "support/log.h"
#include "support/testenv.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

// Drives the journal through an undo on the simulated machine and checks what lies beyond file
// content: names, attributes, time stamps, deferred deletions and the list of items not undone.
// Each test starts from a reboot and a fresh journal, because the lists of pending operations are
// compared whole. The tests remember a file first, then change it as a removal would, roll back
// and inspect the result; a handle held open is what makes an undo fail.
class JournalUndo : public ::testing::Test {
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
        JournalClose();
        SimFaultClear();
        LogSetFile(nullptr);
    }
    // Deletes the file as the removal does when it cannot: moved aside, the
    // aside's deletion deferred.
    void MoveAsideAndDefer(const std::string& path) {
        // The move comes first because the deferred deletion names the aside: core.dll becomes
        // core.dllX, and only core.dllX is due to go at the reboot.
        ASSERT_TRUE(MoveFileExA(path.c_str(), (path + "X").c_str(), 0));
        ASSERT_TRUE(MoveFileExA((path + "X").c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
        JournalRememberReboot((path + "X").c_str(), nullptr);
    }
    bool ReadOnly(const std::string& path) {
        // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing file
        // would count as read-only.
        DWORD attributes = GetFileAttributesA(path.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
    }
};

TEST_F(JournalUndo, AnAsideGoesBackOverItsOriginal) {
    struct Case {
        const char* what;
        bool readOnly, loaded;
    } cases[] = {
        {"plain file", false, false},
        {"read-only file", true, false},
        {"loaded library", false, true},
    };
    std::vector<HANDLE> images;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir + "\\" + Unique("lib") + ".dll";
        Put(path, std::string("content of ") + c.what);
        if (c.readOnly) {
            ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
        }
        // The image stays held until after the rollback, so the undo meets the library while it is
        // still loaded.
        if (c.loaded) images.push_back(HoldImage(path));
        // Remembered under one spelling, moved aside under another.
        ASSERT_EQ(1, JournalRemember(path.c_str()));
        // A path C:\Prod\lib.dll turns into C:/Prod/./lib.dll, so the rollback cannot pair the
        // aside with its original by comparing text.
        std::string other = path;
        other.insert(other.rfind('\\'), "\\.");
        for (char& ch : other)
            ch = ch == '\\' ? '/' : ch;
        MoveAsideAndDefer(other);
    }
    ASSERT_EQ(3u, PendingOperations().size());

    EXPECT_EQ(1, JournalRollback());
    // The deferrals must be withdrawn as well as the files moved back.
    EXPECT_EQ(std::vector<std::string>{}, PendingOperations());
    EXPECT_EQ(0, JournalUndoneCount());
    auto snapshot = Snapshot(HostOf(dir));
    ASSERT_EQ(3u, snapshot.size()) << "no aside is left beside its original";
    // An aside's name would start with "lib" too, so it is the count of three above that rules
    // asides out.
    for (const auto& entry : snapshot)
        EXPECT_EQ(0u, entry.first.find("lib")) << entry.first;
    // The read-only file is the same file again, still read-only.
    int readOnly = 0;
    // Each true adds one, and only the second case was read-only, hence the sum of 1.
    for (const auto& entry : snapshot)
        readOnly += ReadOnly(dir + "\\" + entry.first);
    EXPECT_EQ(1, readOnly);
    for (HANDLE image : images)
        CloseHandle(image);
}

TEST_F(JournalUndo, AnAsideThatCannotGoBackIsDeletedAtTheRebootAndReported) {
    const std::string path = dir + "\\core.dll";
    Put(path, "original");
    ASSERT_EQ(1, JournalRemember(path.c_str()));
    MoveAsideAndDefer(path);
    // The removal put another file in its place, which someone now holds.
    Put(path, "restored from a backup");
    // Sharing for reading alone lets others open the file but not write, replace or delete it, so
    // the aside cannot go back over it.
    HANDLE holder = HoldFile(path, FILE_SHARE_READ);
    ASSERT_NE(INVALID_HANDLE_VALUE, holder);
    const std::string logPath = scratch + "/install.log";
    FILE* log = fopen(logPath.c_str(), "w");
    LogSetFile(log);

    EXPECT_EQ(0, JournalRollback());
    // The log is detached before it is closed, and closed so that its buffered lines reach the
    // disk before they are read.
    LogSetFile(nullptr);
    fclose(log);
    EXPECT_EQ(std::vector<std::string>{"delete " + path + "X"}, PendingOperations());
    ASSERT_EQ(1, JournalUndoneCount());
    // Position 0 means the message starts this way; the error number is left open.
    EXPECT_EQ(0u, std::string(JournalUndoneItem(0)).find("Failed to restore " + path + " (error"));
    EXPECT_EQ(nullptr, JournalUndoneItem(1));
    std::vector<std::string> logged = LogMessages(logPath);
    ASSERT_EQ(1u, logged.size());
    EXPECT_EQ(JournalUndoneItem(0), logged[0]);

    // The journal stays for the next run, which finishes once the file is free.
    const std::string journal = std::string(JournalDirectory());
    // The directory's name was copied into a string beforehand, so it outlives the closed journal.
    JournalClose();
    EXPECT_TRUE(TestFileExists(scratch + "/journal/COPIES"));
    CloseHandle(holder);
    // Starts at a value that is neither 0 nor 1, so the 0 checked below must have been written by
    // the recovery.
    int committed = -1;
    EXPECT_EQ(1, JournalRecover(journal.c_str(), &committed));
    EXPECT_EQ(0, committed);
    EXPECT_EQ("original", Get(path));
    // The reboot carries out any deletion still deferred, so an aside left until now must be gone
    // from the listing.
    ASSERT_EQ(1, SimReboot());
    EXPECT_EQ(std::vector<std::string>{"core.dll"}, [&] {
        std::vector<std::string> names;
        for (const auto& entry : Snapshot(HostOf(dir)))
            names.push_back(entry.first);
        return names;
    }());
}

TEST_F(JournalUndo, RestoredFilesKeepTheirAttributesAndTime) {
    struct Case {
        const char* what;
        bool readOnlyBefore;
        bool deleted;       // else overwritten
        bool readOnlyAfter; // what the removal left
    } cases[] = {
        {"read-only, deleted", true, true, false},
        {"read-only, overwritten", true, false, false},
        {"writable, left read-only", false, false, true},
        {"read-only, left read-only with other bytes", true, false, true},
    };
    std::vector<std::string> paths;
    for (const Case& c : cases) {
        const std::string path = dir + "\\" + Unique("f") + ".dll";
        paths.push_back(path);
        Put(path, std::string("before: ") + c.what);
        // An old time stamp, as an installed file has.
        struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        // Stamped before the remember, as the later write would give the file the current time.
        ASSERT_EQ(0, utimensat(AT_FDCWD, HostOf(path).c_str(), old, 0));
        if (c.readOnlyBefore) {
            ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
        }
        ASSERT_EQ(1, JournalRemember(path.c_str()));
        // A read-only file can be neither deleted nor overwritten, so the bit is cleared before
        // either change.
        ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL));
        if (c.deleted) {
            ASSERT_TRUE(DeleteFileA(path.c_str()));
            continue;
        }
        Put(path, "the removal's content");
        if (c.readOnlyAfter) {
            ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
        }
    }
    EXPECT_EQ(1, JournalRollback());
    // One path was added per case, deleted ones included, so the same index serves both lists.
    for (size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(std::string("before: ") + cases[i].what, Get(paths[i]));
        EXPECT_EQ(cases[i].readOnlyBefore, ReadOnly(paths[i]));
        struct stat st;
        ASSERT_EQ(0, stat(HostOf(paths[i]).c_str(), &st));
        EXPECT_EQ(1000000000, st.st_mtim.tv_sec);
    }
}

TEST_F(JournalUndo, ANewFileThatCannotBeDeletedIsReported) {
    const std::string path = dir + "\\new.dll";
    // The directory exists beforehand, so new.dll is the only new thing to undo.
    TestMakeDirs(HostOf(dir));
    ASSERT_EQ(1, JournalRemember(path.c_str()));
    Put(path, "extracted");
    // Without FILE_SHARE_DELETE the deletion is refused while this handle is open.
    HANDLE holder = HoldFile(path, FILE_SHARE_READ | FILE_SHARE_WRITE);
    EXPECT_EQ(0, JournalRollback());
    ASSERT_EQ(1, JournalUndoneCount());
    EXPECT_EQ(0u, std::string(JournalUndoneItem(0)).find("Failed to delete " + path));
    CloseHandle(holder);
    // Tried again, it finishes.
    EXPECT_EQ(1, JournalRollback());
    EXPECT_FALSE(Exists(path));
    // The failure reported by the first attempt is no longer counted after the second.
    EXPECT_EQ(0, JournalUndoneCount());
}

} // namespace
