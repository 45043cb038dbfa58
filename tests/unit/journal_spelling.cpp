// One file, many spellings: the journal holds a file by its key, so a case,
// separator or "."/".." variant of a remembered path is the same file.
#include "journal/journal.h"

#include "journal_helpers.h"
#include "platform/posix/fault.h"
#include "platform/posix/reboot.h"
#include "support/testenv.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

class JournalSpelling : public ::testing::Test {
  protected:
    std::string scratch;

    void SetUp() override {
        SimReboot();
        scratch = TestWorkDir() + "/" + Unique("scratch");
        TestMakeDirs(scratch);
        ASSERT_EQ(1, JournalStart(scratch.c_str()));
    }
    void TearDown() override {
        JournalClose();
        RuntimeChdir(TestWorkDir().c_str());
    }
};

TEST_F(JournalSpelling, FirstRecordWinsUnderEverySpelling) {
    // The product lives in a directory the test can also reach relatively.
    const std::string prod = Unique("prod");
    const std::string dir = TestWorkDir() + "/" + prod;
    Put(dir + "/bin/Core.dll", "revision 2");
    ASSERT_EQ(0, RuntimeChdir(dir.c_str()));
    // The manifest's spelling first, then the archives' spellings of one file.
    ASSERT_EQ(1, JournalRemember("bin\\Core.dll"));
    const char* later[] = {"BIN/CORE.DLL", "./bin/core.dll", "bin\\..\\bin\\.\\Core.dll",
                           "bin//Core.dll"};
    int step = 0;
    for (const char* spelling : later) {
        SCOPED_TRACE(spelling);
        Put(dir + "/bin/Core.dll", "written by step " + std::to_string(++step));
        EXPECT_EQ(1, JournalRemember(spelling));
    }
    const std::string upper = TestWorkDir() + "\\" + prod + "\\BIN\\CORE.DLL";
    EXPECT_EQ(1, JournalRemember(upper.c_str()));
    Put(dir + "/bin/Core.dll", "the removal's last write");
    EXPECT_EQ(1u, ReadLines(scratch + "/journal/COPIES").size());

    JournalRollback();
    EXPECT_EQ("revision 2", Get(dir + "/bin/Core.dll"));
}

TEST_F(JournalSpelling, CaseBeyondAsciiIsOneFile) {
    // Code page 1252: "café.dll" and "CAFÉ.DLL" are one file.
    const std::string dir = TestWorkDir() + "/" + Unique("prod");
    Put(dir + "/caf\xe9.dll", "revision 2");
    ASSERT_EQ(1, JournalRemember((dir + "\\caf\xe9.dll").c_str()));
    Put(dir + "/caf\xe9.dll", "written by the removal");
    ASSERT_EQ(1, JournalRemember((dir + "\\CAF\xc9.DLL").c_str()));
    EXPECT_EQ(1u, ReadLines(scratch + "/journal/COPIES").size());
    JournalRollback();
    EXPECT_EQ("revision 2", Get(dir + "/caf\xe9.dll"));
}

TEST_F(JournalSpelling, ANewFileStaysNewUnderAnotherSpelling) {
    const std::string dir = TestWorkDir() + "/" + Unique("prod");
    TestMakeDirs(dir);
    ASSERT_EQ(1, JournalRemember((dir + "/New.dll").c_str()));
    Put(dir + "/New.dll", "extracted");
    // Remembered again once it exists: still the removal's own file.
    ASSERT_EQ(1, JournalRemember((dir + "\\.\\NEW.DLL").c_str()));
    ASSERT_EQ(1, JournalRemember((dir + "\\sub\\..\\New.dll").c_str()));
    EXPECT_EQ(std::vector<std::string>{}, ReadLines(scratch + "/journal/COPIES"));

    JournalRollback();
    EXPECT_FALSE(Exists(dir + "/New.dll"));
}

TEST_F(JournalSpelling, DeferredDeletionIsWithdrawnUnderAnotherSpelling) {
    const std::string dir = "C:\\" + Unique("Prod");
    Put(dir + "\\bin\\Core.dll", "revision 2");
    ASSERT_EQ(1, JournalRemember((dir + "\\bin\\Core.dll").c_str()));
    // The removal deferred the deletion under the manifest's spelling ...
    const std::string deferred = dir + "\\bin\\Core.dll";
    ASSERT_TRUE(MoveFileExA(deferred.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    JournalRememberReboot(deferred.c_str(), nullptr);
    // ... and an archive restores the file under its own.
    std::string archived = dir + "/BIN/./CORE.DLL";
    for (char& c : archived)
        c = (char)toupper((unsigned char)c);
    EXPECT_EQ(1, JournalWithdrawDeletionOf(archived.c_str()));
    EXPECT_EQ(std::vector<std::string>{}, PendingOperations());
    Put(dir + "\\bin\\Core.dll", "revision 1");
    ASSERT_EQ(1, SimReboot());
    EXPECT_EQ("revision 1", Get(dir + "\\bin\\Core.dll"));
}

// A file remembered under another case and then deleted, or moved aside
// with the new content written under the caller's spelling, comes back
// under the name it had on the disk.
TEST_F(JournalSpelling, ARestoredFileKeepsTheNameItHadOnTheDisk) {
    const std::string dir = TestWorkDir() + "/" + Unique("case");
    Put(dir + "/readme.txt", "read me");
    Put(dir + "/aside.dll", "library");
    ASSERT_EQ(1, JournalRemember((dir + "/README.TXT").c_str()));
    ASSERT_TRUE(DeleteFileA((dir + "/README.TXT").c_str()));
    ASSERT_EQ(1, JournalRemember((dir + "/Aside.DLL").c_str()));
    ASSERT_EQ(1, JournalRememberReboot((dir + "/Aside.DLLX").c_str(), nullptr));
    ASSERT_TRUE(MoveFileExA((dir + "/Aside.DLL").c_str(), (dir + "/Aside.DLLX").c_str(), 0));
    ASSERT_TRUE(MoveFileExA((dir + "/Aside.DLLX").c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    Put(dir + "/Aside.DLL", "new revision");
    EXPECT_EQ(1, JournalRollback());
    std::map<std::string, std::string> expected = {{"aside.dll", "library"},
                                                   {"readme.txt", "read me"}};
    EXPECT_EQ(expected, Snapshot(dir));
}

// Remembers a file for deletion and one for change, under the fault switch
// ending the process at a second look at either, then deletes and changes
// them and rolls back: 0 when both came back as they were on the disk, with
// their names and attributes.
int RememberLookingOnce(const std::string& dir) {
    // The caller's spellings: the disk's are used once the look found them.
    SimFaultSet("GetFileAttributesA:CORE.DLL@1+=crash;FindFirstFileA:CORE.DLL@2+=crash;"
                "GetFileAttributesA:Notes.TXT@1+=crash;FindFirstFileA:Notes.TXT@2+=crash");
    int ok = JournalRememberForDeletion((dir + "/CORE.DLL").c_str()) &&
             JournalRemember((dir + "/Notes.TXT").c_str());
    SimFaultClear();
    if (!ok || !JournalDeleteBegin((dir + "/CORE.DLL").c_str())) return 2;
    SetFileAttributesA((dir + "/CORE.DLL").c_str(), FILE_ATTRIBUTE_NORMAL);
    int deleted = DeleteFileA((dir + "/CORE.DLL").c_str());
    JournalChangeEnd();
    Put(dir + "/notes.txt", "changed");
    if (!deleted || JournalRollback() != 1) return 3;
    DWORD attributes = GetFileAttributesA((dir + "/core.dll").c_str());
    std::map<std::string, std::string> expected = {{"core.dll", "library"}, {"notes.txt", "notes"}};
    if (Snapshot(dir) != expected) return 4;
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) ? 0 : 5;
}

// Remembering a file looks at its directory entry once: its attributes and
// its spelling on the disk come from the same look.
TEST_F(JournalSpelling, ARememberedFileIsLookedAtOnce) {
    // A child of its own: a forked one would share the machine's caches.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string dir = TestWorkDir() + "/" + Unique("once");
    Put(dir + "/core.dll", "library");
    Put(dir + "/notes.txt", "notes");
    ASSERT_TRUE(SetFileAttributesA((dir + "/core.dll").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EXIT(exit(RememberLookingOnce(dir)), ::testing::ExitedWithCode(0), "");
}

} // namespace
