// Component revision rollback over a real install and backup directory on
// the simulated machine, with archives made by the fwarc tool.
#include "removal/component.h"

#include "journal/journal.h"
#include "platform/posix/fault.h"
#include "removal_component_support.h"
#include "support/runstate.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Runs ComponentRollback against real directories, backup archives and a hive held in memory, in
// check mode, which may change nothing, and in commit mode, which deletes a revision's files,
// restores earlier backups and then updates the hive. The fixture gives a test empty directories,
// an empty hive, a captured log and a started journal; the helpers then fill in revisions, scripts
// and archives. Tests compare whole directory snapshots and log lines, so an unexpected file or a
// changed order of steps shows up. The failure tests inject faults or damage archives and check
// that disk and hive still agree or can be rolled back.
const char kProd[] = "C:\\Prod";
const char kBackup[] = "C:\\Backup";
const char kScratch[] = "C:\\Scratch";

// Maps a relative path to the file's content. In a snapshot a directory appears as a name ending
// in "/" with empty content, so leftover empty directories count as differences.
typedef std::map<std::string, std::string> Files;

std::string InProd(const std::string& relative) {
    return std::string(kProd) + "\\" + relative;
}
std::string InBackup(const std::string& name) {
    return std::string(kBackup) + "\\" + name;
}

// Sets up and clears the globals ComponentRollback works with: RunSettings, ForceMode, ScratchDir
// and the journal. Because these are shared by the whole process, TearDown puts them back for the
// next test. Tests that loop over cases restart the journal and empty the hive themselves where
// rounds must not affect each other.
class ComponentTest : public ::testing::Test {
  protected:
    Hive hive = nullptr;
    LogCapture log;
    // Numbers the staging directories, so files staged for one archive never mix with those of
    // another.
    int archives = 0;

    void SetUp() override {
        for (const char* dir : {kProd, kBackup, kScratch}) {
            // Removed before being made, so files left by an earlier test cannot show up in a
            // snapshot.
            RemoveTree(HostPath(dir));
            TestMakeDirs(HostPath(dir));
        }
        RunSettings.InstallDir = kProd;
        RunSettings.BackupDir = kBackup;
        ForceMode = 0;
        // A heap copy, because TearDown releases it with free.
        ScratchDir = strdup(kScratch);
        HiveInit(&hive);
        log.Start();
        // Every removal runs with a journal, as the transaction starts one.
        ASSERT_EQ(1, JournalStart(ScratchDir));
    }
    void TearDown() override {
        // Faults go first so that an injected failure cannot strike the cleanup that follows. The
        // journal was started on ScratchDir, so it is closed before that string is freed.
        SimFaultClear();
        JournalClose();
        log.Stop();
        free(ScratchDir);
        ScratchDir = nullptr;
        RunSettings = ProductSettings{};
        ForceMode = 0;
        HiveFree(hive);
    }

    // A recorded revision and the files it installed (paths under InstallDir).
    void Revision(const char* component, int revision, std::vector<std::string> files = {},
                  const char* refCount = nullptr) {
        std::string base =
            std::string("Components/") + component + "/Revisions/" + std::to_string(revision);
        // Creates the section even when no files are listed, so a revision without files still
        // counts as recorded.
        MakeSections(hive, base);
        // The values are named f1, f2 and so on.
        for (size_t i = 0; i < files.size(); ++i)
            SetValue(hive, base + "/Files/f" + std::to_string(i + 1), files[i]);
        // Without a count the value is left out altogether, and the rollback then reports a
        // reference count of 1.
        if (refCount) SetValue(hive, base + "/RefCount", refCount);
    }
    void Current(const char* component, int revision) {
        // Kept apart from Revision because recording a revision does not make it current; several
        // tests have older or newer ones beside the current one.
        SetValue(hive, std::string("Components/") + component + "/CurrentRevision",
                 std::to_string(revision));
    }
    void Script(const char* component, const char* kind, const std::string& command) {
        SetValue(hive, std::string("Components/") + component + "/" + kind + "/1", command);
    }

    // Writes <component>-<revision>.bak holding `files`, through fwarc.
    void Backup(const char* component, int revision, const Files& files, bool stored = false) {
        // The files are staged under a directory of their own and passed with --base, so the
        // archive holds names relative to it, ready to be extracted under InstallDir. Paths are
        // put in single quotes for the shell and must therefore not contain one.
        std::string stage = TestWorkDir() + "/stage" + std::to_string(++archives);
        std::string command =
            std::string("'") + FWARC_PATH + "' create '" +
            HostPath(InBackup(std::string(component) + "-" + std::to_string(revision) + ".bak")) +
            "' --base '" + stage + "'" + (stored ? " --stored" : "");
        for (const auto& [name, content] : files) {
            std::string host = stage + "/" + name;
            TestMakeDirs(host.substr(0, host.rfind('/')));
            TestWriteFile(host, content);
            command += " '" + host + "'";
        }
        // A fatal assertion in a helper returns from the helper only; the calling test carries on
        // after it.
        ASSERT_EQ(0, system(command.c_str())) << command;
    }

    const char* CurrentText(const char* component) {
        return HiveGetString(hive, nullptr, "/Components/%s/CurrentRevision", component);
    }
    bool HasRevision(const char* component, int revision) {
        return HiveGetSection(hive, nullptr, "/Components/%s/Revisions/%d", component, revision) !=
               nullptr;
    }
    bool HasComponent(const char* component) {
        return HiveGetSection(hive, nullptr, "/Components/%s", component) != nullptr;
    }
    void RestartLog() {
        // Starts the capture afresh, so that log.Lines() afterwards holds only what the next call
        // wrote. Needed wherever a test compares the complete list after an earlier call.
        log.Stop();
        log.Start();
    }

    // Revisions 0, 2 and 5, current 5; backups of 0, 1 and 2.
    void StepBackFixture() {
        Revision("comp", 0);
        // Revision 1 has a backup but no recorded revision, which shows that the restore takes in
        // archives between 0 and the target even when the hive does not list them.
        Revision("comp", 2, {"e.dll"});
        Revision("comp", 5, {"a.dll", "sub/b.dll"});
        Current("comp", 5);
        PutFile(InProd("a.dll"), "a5");
        PutFile(InProd("sub\\b.dll"), "b5");
        PutFile(InProd("e.dll"), "e-installed");
        // Belongs to no revision and no backup, so it has to survive every step.
        PutFile(InProd("keep.txt"), "keep");
        // The contents overlap on purpose: e.dll is in all three archives, c.dll in 0 and 1, a.dll
        // in 0 alone. The final content of each file tells which archive was extracted last over
        // it.
        Backup("comp", 0, {{"a.dll", "a0"}, {"c.dll", "c0"}, {"e.dll", "e0"}});
        Backup("comp", 1, {{"c.dll", "c1"}, {"e.dll", "e1"}, {"newdir/x.dll", "x1"}}, true);
        Backup("comp", 2, {{"e.dll", "e2"}});
    }
};

TEST_F(ComponentTest, BackupPathNamesTheArchiveAndTellsWhetherItExists) {
    Backup("comp", 2, {{"a", "a"}});
    char path[256];
    EXPECT_EQ(1, ComponentBackupPath("comp", 2, path, sizeof path));
    EXPECT_STREQ("C:\\Backup\\comp-2.bak", path);
    // The return value 0 says there is no such archive, yet the path is still filled in. The
    // revision number is printed as it is, so -1 gives a double dash.
    EXPECT_EQ(0, ComponentBackupPath("comp", -1, path, sizeof path));
    EXPECT_STREQ("C:\\Backup\\comp--1.bak", path);
}

// The journal's copy of the consumed backup comp-2.bak: the copy its COPIES
// record names (a copy has a name of its own, not the file's path).
std::string ConsumedBackupCopy() {
    const std::string journal = HostPath(kScratch) + "/journal";
    std::string copies = TestReadFile(journal + "/COPIES");
    size_t record = copies.find("\\Backup\\comp-2.bak");
    if (record == std::string::npos) return "";
    size_t start = copies.rfind('\n', record) + 1; // npos + 1 is 0
    size_t nameEnd = copies.rfind('\t', record);
    size_t nameStart = copies.rfind('\t', nameEnd - 1) + 1;
    std::string level = copies.substr(start, copies.find('\t', start) - start);
    return journal + "/" + (level == "0" ? "" : "S" + level + "/") +
           copies.substr(nameStart, nameEnd - nameStart);
}

// A restore expected next is planned while this step runs, its archives
// open; never when its component's name is another spelling of this one's,
// whose backups are the very files this step restores and consumes: one
// held open would refuse the consumed backup's deletion.
TEST_F(ComponentTest, ARestoreExpectedNextNeverHoldsTheBackupsThisStepConsumes) {
    StepBackFixture();
    const std::string backup2 = GetFile(InBackup("comp-2.bak"));
    setenv("FIXWRIGHT_THREADS", "4", 1);
    ComponentExpectNext("COMP", 2);
    EXPECT_EQ(1, ComponentRollback(5, "comp", hive, ComponentCommit));
    ComponentDropAhead();
    unsetenv("FIXWRIGHT_THREADS");
    EXPECT_FALSE(HasFile(InBackup("comp-2.bak")));
    EXPECT_EQ(backup2, TestReadFile(ConsumedBackupCopy()));
    EXPECT_EQ("[?] Deleting: C:\\Backup\\comp-2.bak", log.Lines().back());
}

TEST_F(ComponentTest, CurrentRevisionStepsBackToTheLargestEarlierOne) {
    StepBackFixture();
    const std::string backup2 = GetFile(InBackup("comp-2.bak"));
    const Files installBefore = Snapshot(kProd);

    EXPECT_EQ(1, ComponentRollback(5, "comp", hive, ComponentCheck));
    EXPECT_EQ(installBefore, Snapshot(kProd));
    EXPECT_STREQ("5", CurrentText("comp"));
    EXPECT_TRUE(HasRevision("comp", 5));
    std::vector<std::string> checkLines = {
        "[?] Active Revision is 5. Revision is 5. Reference count is: 1.",
        "[?] Downgrading or removing component",
        "[?] Status after looking for backup files: 1.",
    };
    EXPECT_EQ(checkLines, log.Lines());

    RestartLog();
    EXPECT_EQ(1, ComponentRollback(5, "comp", hive, ComponentCommit));
    // Backups 0, 1 and 2 in that order: the later one wins where they overlap.
    Files expected = {{"a.dll", "a0"},      {"c.dll", "c1"}, {"e.dll", "e2"},
                      {"keep.txt", "keep"}, {"newdir/", ""}, {"newdir/x.dll", "x1"},
                      {"sub/", ""}};
    EXPECT_EQ(expected, Snapshot(kProd));
    EXPECT_TRUE(HasFile(InBackup("comp-0.bak")));
    EXPECT_TRUE(HasFile(InBackup("comp-1.bak")));
    EXPECT_FALSE(HasFile(InBackup("comp-2.bak")));
    EXPECT_EQ(backup2, TestReadFile(ConsumedBackupCopy()));
    EXPECT_STREQ("2", CurrentText("comp"));
    EXPECT_FALSE(HasRevision("comp", 5));
    EXPECT_TRUE(HasRevision("comp", 0));
    EXPECT_TRUE(HasRevision("comp", 2));
    std::vector<std::string> commitLines = {
        "[?] Active Revision is 5. Revision is 5. Reference count is: 1.",
        "[?] Downgrading or removing component",
        "[?] Status after looking for backup files: 1.",
        "[O] Downgrading component `comp' rev 5 to rev 2.",
        "[?] Deleting: C:\\Prod\\a.dll",
        "[?] Deleting: C:\\Prod\\sub\\b.dll",
        "[?] Restoring comp revision 2 from backups to: C:\\Prod",
        "[?] Deleting: C:\\Backup\\comp-2.bak",
    };
    EXPECT_EQ(commitLines, log.Lines());
}

TEST_F(ComponentTest, AFailedCommitRollsBackToTheExactDirectoriesBefore) {
    // The journal must stay active through the extractions: they overwrite
    // e.dll and create c.dll and newdir, all of which the rollback undoes;
    // so must the consumed and the dropped backups come back.
    StepBackFixture();
    Revision("comp", 1, {}, "1");
    const Files installBefore = Snapshot(kProd);
    const Files backupBefore = Snapshot(kBackup);
    EXPECT_EQ(1, ComponentRollback(5, "comp", hive, ComponentCommit));
    // Revision 1 is now below the current one: inactive, its backup dropped.
    EXPECT_EQ(1, ComponentRollback(1, "comp", hive, ComponentCommit));
    EXPECT_FALSE(HasFile(InBackup("comp-1.bak")));
    // x.dll came from backup 1 during the first commit. Dropping that archive afterwards does not
    // take back what was extracted from it.
    EXPECT_TRUE(HasFile(InProd("newdir\\x.dll")));
    // Makes sure the commits did change something; otherwise the comparisons after the rollback
    // would hold trivially.
    EXPECT_NE(installBefore, Snapshot(kProd));

    // One rollback undoes both commits, since they share a journal. The snapshots list directories
    // too, so newdir itself has to disappear and not just the file in it.
    EXPECT_EQ(1, JournalRollback());
    EXPECT_EQ(installBefore, Snapshot(kProd));
    EXPECT_EQ(backupBefore, Snapshot(kBackup));
}

TEST_F(ComponentTest, LastRevisionGoesBackToZeroWithItsScripts) {
    // Revision 3 is the only one recorded, so there is nothing lower to step back to and the
    // target becomes 0.
    Revision("comp", 3, {"a.dll", "n.dll"});
    Current("comp", 3);
    PutFile(InProd("a.dll"), "a3");
    PutFile(InProd("n.dll"), "n3");
    Backup("comp", 0, {{"a.dll", "a0"}});
    // What each script sees tells when it ran.
    Script("comp", "Uninstall", "/bin/sh -c \"cat a.dll n.dll > before.txt\"");
    Script("comp", "PostUninstall", "/bin/sh -c \"cat a.dll > after.txt\"");

    EXPECT_EQ(1, ComponentRollback(3, "comp", hive, ComponentCheck));
    EXPECT_FALSE(HasFile(InProd("before.txt")));
    RestartLog();
    EXPECT_EQ(1, ComponentRollback(3, "comp", hive, ComponentCommit));

    // before.txt holds "a3n3", so Uninstall ran while both installed files were in place.
    // after.txt holds "a0", so PostUninstall ran once backup 0 had been restored.
    Files expected = {{"a.dll", "a0"}, {"after.txt", "a0"}, {"before.txt", "a3n3"}};
    EXPECT_EQ(expected, Snapshot(kProd));
    EXPECT_FALSE(HasFile(InBackup("comp-0.bak")));
    // Going back to 0 removes the component's whole section, while the Components section above it
    // stays.
    EXPECT_FALSE(HasComponent("comp"));
    EXPECT_NE(nullptr, HiveGetSection(hive, nullptr, "/Components"));
    std::vector<std::string> lines = {
        "[?] Active Revision is 3. Revision is 3. Reference count is: 1.",
        "[?] Downgrading or removing component",
        "[?] Status after looking for backup files: 1.",
        "[O] Executing Uninstall scripts for comp from C:\\Prod",
        "[O] Executing script /bin/sh -c \"cat a.dll n.dll > before.txt\" in directory C:\\Prod.",
        "[O] Downgrading component `comp' rev 3 to rev 0.",
        "[?] Deleting: C:\\Prod\\a.dll",
        "[?] Deleting: C:\\Prod\\n.dll",
        "[?] Restoring comp revision 0 from backups to: C:\\Prod",
        "[?] Deleting: C:\\Backup\\comp-0.bak",
        "[O] Executing PostUninstall scripts for comp from C:\\Prod",
        "[O] Executing script /bin/sh -c \"cat a.dll > after.txt\" in directory C:\\Prod.",
        "[O] Removing last patch against component comp",
    };
    EXPECT_EQ(lines, log.Lines());
}

TEST_F(ComponentTest, SharedRevisionOnlyLowersItsCount) {
    Revision("comp", 5, {"a.dll"}, "3");
    Current("comp", 5);
    PutFile(InProd("a.dll"), "a5");
    // No backup at all: a shared revision never looks for one.
    EXPECT_EQ(1, ComponentRollback(5, "comp", hive, ComponentCheck));
    EXPECT_STREQ("3", HiveGetString(hive, nullptr, "/Components/comp/Revisions/5/RefCount"));
    EXPECT_EQ(1, ComponentRollback(5, "comp", hive, ComponentCommit));
    // The count goes from 3 to 2 and nothing else changes: the revision stays current and its file
    // stays installed.
    EXPECT_STREQ("2", HiveGetString(hive, nullptr, "/Components/comp/Revisions/5/RefCount"));
    EXPECT_STREQ("5", CurrentText("comp"));
    EXPECT_EQ("a5", GetFile(InProd("a.dll")));
    // This message follows the search for backups, so its absence shows that a shared revision
    // returns before that search.
    for (const std::string& line : log.Lines())
        EXPECT_EQ(std::string::npos, line.find("Status after")) << line;
}

TEST_F(ComponentTest, InactiveRevisionDropsItsBackupAndEntryButNotItsFiles) {
    Revision("comp", 3, {"old.dll"});
    Revision("comp", 7, {"new.dll"});
    Current("comp", 7);
    // The backup below holds "o2" under the same name, so the content tells whether the file was
    // left alone, deleted or overwritten from the archive.
    PutFile(InProd("old.dll"), "o3");
    Backup("comp", 3, {{"old.dll", "o2"}});
    EXPECT_EQ(1, ComponentRollback(3, "comp", hive, ComponentCheck));
    EXPECT_TRUE(HasFile(InBackup("comp-3.bak")));
    EXPECT_TRUE(HasRevision("comp", 3));

    EXPECT_EQ(1, ComponentRollback(3, "comp", hive, ComponentCommit));
    EXPECT_FALSE(HasFile(InBackup("comp-3.bak")));
    EXPECT_FALSE(HasRevision("comp", 3));
    EXPECT_TRUE(HasRevision("comp", 7));
    EXPECT_STREQ("7", CurrentText("comp"));
    // Still "o3": a newer revision is active, so dropping the old one neither deletes its files
    // nor restores over them.
    EXPECT_EQ("o3", GetFile(InProd("old.dll")));
    EXPECT_TRUE(log.Has("[O] Deleting inactive revision 3 of component `comp'."));
}

TEST_F(ComponentTest, PreviousRevisionIsTheLargestNumberBelow) {
    // With no backups at all, the check names the revision it looked for.
    struct {
        std::vector<const char*> names;
        int revision;
        int previous;
    } cases[] = {
        {{"0", "2", "5"}, 5, 2},         {{"5"}, 5, 0},       {{"3", "9", "12"}, 12, 9},
        {{"abc", "2x", "7", "5"}, 5, 2}, {{"-4", "5"}, 5, 0},
    };
    // Names are compared as numbers: from 12 the answer is 9, although "9" sorts after "12" as
    // text. "2x" counts as 2 through its leading digits, "abc" yields no candidate, 7 is not below
    // 5, and -4 is passed over, which leaves 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.revision);
        // Clears the sections of the previous case, whose numbers would otherwise join the search.
        HiveDelete(hive, nullptr, "/Components");
        for (const char* name : c.names)
            MakeSections(hive, std::string("Components/c/Revisions/") + name);
        RestartLog();
        // CurrentRevision missing and RefCount 0: still the current, unshared revision.
        SetValue(hive, "Components/c/Revisions/" + std::to_string(c.revision) + "/RefCount", "0");
        EXPECT_EQ(0, ComponentRollback(c.revision, "c", hive, ComponentCheck));
        EXPECT_TRUE(log.Has("[?] No backups for component `c' revision " +
                            std::to_string(c.previous) + " to restore."));
    }
}

TEST_F(ComponentTest, MissingRevisionsSectionIsALayoutError) {
    // Sets CurrentRevision only, so the component exists without a Revisions section. Both modes
    // have to refuse it.
    Current("comp", 5);
    EXPECT_EQ(0, ComponentRollback(5, "comp", hive, ComponentCheck));
    EXPECT_EQ(0, ComponentRollback(5, "comp", hive, ComponentCommit));
    EXPECT_TRUE(log.Has("[?] Layout of hive file does not match expected format."));
}

TEST_F(ComponentTest, BackupGoneAtCommitFailsWithoutForceAndRemovesWithIt) {
    Revision("comp", 5, {"a.dll"});
    Current("comp", 5);
    PutFile(InProd("a.dll"), "a5");
    Script("comp", "Uninstall", "/bin/sh -c \"printf ran > script.txt\"");
    EXPECT_EQ(0, ComponentRollback(5, "comp", hive, ComponentCheck));
    EXPECT_TRUE(log.Has("[?] No backups for component `comp' revision 0 to restore."));

    // Without -f the commit fails and touches nothing: the removal rolls back.
    EXPECT_EQ(0, ComponentRollback(5, "comp", hive, ComponentCommit));
    EXPECT_EQ("a5", GetFile(InProd("a.dll")));
    EXPECT_TRUE(HasRevision("comp", 5));
    EXPECT_STREQ("5", CurrentText("comp"));

    ForceMode = 1;
    RestartLog();
    EXPECT_EQ(1, ComponentRollback(5, "comp", hive, ComponentCommit));
    EXPECT_FALSE(HasFile(InProd("a.dll")));
    EXPECT_FALSE(HasFile(InProd("script.txt")));
    EXPECT_FALSE(HasComponent("comp"));
    std::vector<std::string> lines = {
        "[?] Active Revision is 5. Revision is 5. Reference count is: 1.",
        "[?] Downgrading or removing component",
        "[?] Status after looking for backup files: 0.",
        "[?] Force option enabled. Deleting Component Files.",
        "[?] Deleting: C:\\Prod\\a.dll",
        "[?] Force option enabled. Deleting Hive Entry.",
        "[O] Force mode: component `comp' was deleted without a backup to restore (revision 0's "
        "backup is missing); its files of revision 5 are gone.",
    };
    EXPECT_EQ(lines, log.Lines());
}

// A backup the check found that the commit cannot find (its entry reported
// missing for a moment) is not a backup that never was: the step fails and
// the removal rolls back, unless force mode passes over it on purpose.
TEST_F(ComponentTest, ABackupFoundByTheCheckAndMissingAtTheCommitFailsTheStep) {
    // The commit looks at comp-2.bak (the previous revision's) first when it
    // chooses the step, then again at the restore.
    for (const char* faults :
         {"GetFileAttributesA:comp-1.bak@1=2", "GetFileAttributesA:comp-2.bak@2=3"}) {
        for (int force : {0, 1}) {
            SCOPED_TRACE(testing::Message() << faults << (force ? " force" : ""));
            JournalClose();
            ASSERT_EQ(1, JournalStart(ScratchDir));
            HiveDelete(hive, nullptr, "/Components");
            for (const char* dir : {kProd, kBackup}) {
                RemoveTree(HostPath(dir));
                TestMakeDirs(HostPath(dir));
            }
            StepBackFixture();
            ForceMode = force;
            ASSERT_EQ(1, ComponentRollback(5, "comp", hive, ComponentCheck));
            RestartLog();
            ASSERT_TRUE(SimFaultSet(faults));
            EXPECT_EQ(force, ComponentRollback(5, "comp", hive, ComponentCommit));
            SimFaultClear();
            EXPECT_EQ(!force, log.Has("[?] Backup `C:\\Backup\\comp-" +
                                      std::string(strstr(faults, "comp-") + 5, 1) +
                                      ".bak' was there and cannot be found now."));
            EXPECT_STREQ(force ? "2" : "5", CurrentText("comp"));
        }
    }
}

TEST_F(ComponentTest, AFailedExtractionEndsTheRestoreOfAnyOtherComponent) {
    Revision("comp", 3);
    Revision("comp", 5, {"z.dll"});
    Current("comp", 5);
    PutFile(InProd("z.dll"), "z5");
    Backup("comp", 0, {{"a.dll", "a0"}});
    // Extraction goes 0, 1, 3, so this one breaks in the middle: one archive is already restored
    // and one is still to come.
    PutFile(InBackup("comp-1.bak"), "this is not an archive");
    Backup("comp", 3, {{"b.dll", "b3"}});
    EXPECT_EQ(0, ComponentRollback(5, "comp", hive, ComponentCommit));
    // z.dll was deleted before the restore began, and b.dll never arrived because the extraction
    // stopped at backup 1. Restoring z.dll is left to the journal's rollback.
    Files expected = {{"a.dll", "a0"}};
    EXPECT_EQ(expected, Snapshot(kProd));
    // A backup is consumed only after a complete restore, so the target's archive is still there
    // for another attempt.
    EXPECT_TRUE(HasFile(InBackup("comp-3.bak")));
    // The entry changes only once the files are done, so that the journal's
    // rollback of the files leaves the two in agreement again.
    EXPECT_STREQ("5", CurrentText("comp"));
    EXPECT_TRUE(HasRevision("comp", 5));
}

TEST_F(ComponentTest, FixwrightPassesOverItsFailedExtractions) {
    // Same layout as the test before, but under the one component name whose failed extractions
    // are tolerated.
    Revision("fixwright", 3);
    Revision("fixwright", 5, {"z.dll"});
    Current("fixwright", 5);
    PutFile(InProd("z.dll"), "z5");
    Backup("fixwright", 0, {{"a.dll", "a0"}});
    PutFile(InBackup("fixwright-1.bak"), "this is not an archive");
    Backup("fixwright", 3, {{"b.dll", "b3"}});
    EXPECT_EQ(1, ComponentRollback(5, "fixwright", hive, ComponentCommit));
    // The broken backup 1 is skipped and backup 3 is still extracted after it, whereas any other
    // component stops with a.dll alone.
    Files expected = {{"a.dll", "a0"}, {"b.dll", "b3"}};
    EXPECT_EQ(expected, Snapshot(kProd));
    EXPECT_FALSE(HasFile(InBackup("fixwright-3.bak")));
    EXPECT_TRUE(HasFile(InBackup("fixwright-1.bak")));

    // Back to 0 with a broken backup of 0: still success, the entry goes,
    // the broken archive stays; PostUninstall still runs.
    Script("fixwright", "PostUninstall", "/bin/sh -c \"printf ran > post.txt\"");
    PutFile(InBackup("fixwright-0.bak"), "broken too");
    // The first commit made 3 the current revision, so this one goes back to 0.
    EXPECT_EQ(1, ComponentRollback(3, "fixwright", hive, ComponentCommit));
    EXPECT_FALSE(HasComponent("fixwright"));
    // An archive that failed to extract is not consumed, even though the commit reports success.
    EXPECT_EQ("broken too", GetFile(InBackup("fixwright-0.bak")));
    EXPECT_EQ("ran", GetFile(InProd("post.txt")));
}

TEST_F(ComponentTest, PostUninstallRunsWhenTheUninstallScriptsRanWhateverFailedBetween) {
    struct {
        const char* what;
        bool brokenBackup;
        const char* faults;
    } cases[] = {
        {"the restore", true, nullptr},
        // The journal cannot take the first file: nothing is deleted.
        {"the deletion", false, "CreateDirectoryA:journal=5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new journal for each case, so that the changes recorded in the first round play no
        // part in the second.
        JournalClose();
        ASSERT_EQ(1, JournalStart(ScratchDir));
        HiveDelete(hive, nullptr, "/Components");
        // Clears pre.txt and post.txt of the previous case, which would otherwise pass for output
        // of this one.
        RemoveTree(HostPath(kProd));
        TestMakeDirs(HostPath(kProd));
        Revision("comp", 2, {"z.dll"});
        Current("comp", 2);
        PutFile(InProd("z.dll"), "z2");
        if (c.brokenBackup)
            PutFile(InBackup("comp-0.bak"), "not an archive");
        else
            Backup("comp", 0, {{"z.dll", "z0"}});
        Script("comp", "Uninstall", "/bin/sh -c \"printf ran > pre.txt\"");
        Script("comp", "PostUninstall", "/bin/sh -c \"printf ran > post.txt\"");
        // Set only after the files and the archive are in place, so the fault strikes the commit
        // and not the preparation. The first case passes null, which has to be accepted as no
        // fault.
        ASSERT_TRUE(SimFaultSet(c.faults));
        EXPECT_EQ(0, ComponentRollback(2, "comp", hive, ComponentCommit));
        SimFaultClear();
        EXPECT_EQ("ran", GetFile(InProd("pre.txt")));
        // The commit has failed, yet PostUninstall still ran, so whatever the Uninstall script
        // stopped or changed gets its counterpart.
        EXPECT_EQ("ran", GetFile(InProd("post.txt")));
        EXPECT_TRUE(HasComponent("comp"));
    }
}

TEST_F(ComponentTest, ABackupThatExistsButCannotBeReadFailsTheComponentEvenWithForce) {
    // Held by a scanner (opening it fails) or a directory in its place: it
    // is not missing, so neither the restore nor force mode may pass over it.
    enum Use { CheckOfPrevious, CommitOfPrevious, RestoreOfEarlier, DropOfInactive };
    struct {
        // Which step of the rollback meets the unreadable backup.
        Use use;
        // True puts a directory where the archive should be; false leaves a good archive in place
        // and makes opening it fail.
        bool directory;
    } cases[] = {
        {CheckOfPrevious, false},  {CheckOfPrevious, true},  {CommitOfPrevious, false},
        {RestoreOfEarlier, false}, {RestoreOfEarlier, true}, {DropOfInactive, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.use << (c.directory ? " directory" : " held"));
        JournalClose();
        ASSERT_EQ(1, JournalStart(ScratchDir));
        HiveDelete(hive, nullptr, "/Components");
        for (const char* dir : {kProd, kBackup}) {
            RemoveTree(HostPath(dir));
            TestMakeDirs(HostPath(dir));
        }
        Revision("comp", 1);
        Revision("comp", 2);
        Revision("comp", 5, {"a.dll"});
        Current("comp", 5);
        PutFile(InProd("a.dll"), "a5");
        Backup("comp", 0, {{"a.dll", "a0"}});
        Backup("comp", 1, {{"a.dll", "a1"}});
        Backup("comp", 2, {{"a.dll", "a2"}});
        // From revision 5 the target is 2, so comp-2.bak is the previous revision's backup.
        // comp-1.bak is either an earlier archive extracted on the way to 2, or the own backup of
        // inactive revision 1.
        const char* unreadable = c.use == RestoreOfEarlier ? "comp-1.bak"
                                 : c.use == DropOfInactive ? "comp-1.bak"
                                                           : "comp-2.bak";
        if (c.directory) {
            // The archive has to go first, since a directory cannot be made under a name a file
            // already holds.
            remove(HostPath(InBackup(unreadable)).c_str());
            TestMakeDirs(HostPath(InBackup(unreadable)));
        } else {
            ASSERT_TRUE(SimFaultSet((std::string("fopen:") + unreadable + "=13").c_str()));
        }
        // Commits run with force on, to show that force does not get past an unreadable backup as
        // it does past a missing one.
        ForceMode = c.use != CheckOfPrevious;
        RestartLog();
        // Revision 1 is below the current 5, so rolling it back takes the path for inactive
        // revisions, which only drops its backup and entry.
        int revision = c.use == DropOfInactive ? 1 : 5;
        int mode = c.use == CheckOfPrevious ? ComponentCheck : ComponentCommit;
        EXPECT_EQ(0, ComponentRollback(revision, "comp", hive, mode));
        SimFaultClear();
        EXPECT_TRUE(log.Has("[?] Backup `C:\\Backup\\" + std::string(unreadable) +
                            "' exists but cannot be read."));
        // Were the backup reported as missing, force mode would go on to delete the component's
        // files with nothing to restore in their place.
        EXPECT_FALSE(log.Has("[?] No backups for component `comp' revision 2 to restore."));
        EXPECT_FALSE(log.Has("[?] Force option enabled. Deleting Component Files."));
        EXPECT_TRUE(HasComponent("comp"));
        // When an earlier archive fails, the restore is already under way and a.dll may have been
        // deleted or replaced. In the other cases the failure comes before any installed file is
        // touched.
        if (c.use != RestoreOfEarlier) {
            EXPECT_EQ("a5", GetFile(InProd("a.dll")));
        }
    }
}

TEST_F(ComponentTest, AFileTheJournalCannotHoldIsNotDeletedAndFailsTheComponent) {
    Revision("comp", 2);
    Revision("comp", 5, {"a.dll", "b.dll"});
    Current("comp", 5);
    PutFile(InProd("a.dll"), "a5");
    PutFile(InProd("b.dll"), "b5");
    Backup("comp", 2, {{"c.dll", "c2"}});
    // The journal cannot make the directories for its copies.
    ASSERT_EQ(1, SimFaultSet("CreateDirectoryA:journal=5"));
    EXPECT_EQ(0, ComponentRollback(5, "comp", hive, ComponentCommit));
    // The deletion stops at the first file it cannot record, so b.dll is still there too, and
    // c.dll shows that no restore followed.
    Files expected = {{"a.dll", "a5"}, {"b.dll", "b5"}};
    EXPECT_EQ(expected, Snapshot(kProd));
    EXPECT_TRUE(HasFile(InBackup("comp-2.bak")));
    EXPECT_TRUE(HasRevision("comp", 5));
    EXPECT_STREQ("5", CurrentText("comp"));
    EXPECT_TRUE(log.Has("[O] Failed to backup component file `C:\\Prod\\a.dll'"));
    // This message announces an actual deletion, so it must not appear for a file that was kept.
    EXPECT_FALSE(log.Has("[?] Deleting: C:\\Prod\\a.dll"));
    // The fault is still set: called directly, the deletion step fails in the same way and keeps
    // the file.
    EXPECT_EQ(0, ComponentDeleteRevisionFiles(hive, "comp", 5));
    EXPECT_EQ("a5", GetFile(InProd("a.dll")));
}

// A file in use whose deferral Windows refuses would stay for good after a
// removal reported as done: the component fails instead, and rolls back.
TEST_F(ComponentTest, AFileWhoseDeferralIsRefusedFailsTheComponent) {
    Revision("comp", 2);
    Revision("comp", 5, {"a.dll", "b.dll"});
    Current("comp", 5);
    PutFile(InProd("a.dll"), "a5");
    PutFile(InProd("b.dll"), "b5");
    Backup("comp", 2, {{"c.dll", "c2"}});
    // The handle shares reading and writing but not deletion, so a.dll cannot be deleted at once
    // and its removal has to be deferred.
    HANDLE held =
        CreateFileA(InProd("a.dll").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    // Makes the deferral through MoveFileExA fail as well, for a.dll only. The injected 5 comes
    // back as the number in the log message below.
    ASSERT_EQ(1, SimFaultSet("MoveFileExA:a.dll=5"));
    EXPECT_EQ(0, ComponentDeleteRevisionFiles(hive, "comp", 5));
    SimFaultClear();
    CloseHandle(held);
    EXPECT_TRUE(log.Has("[?] Unable to update Windows Registry: 5"));
    // b.dll is not held by anything, yet it stays too: the first failure ends the deletion.
    Files expected = {{"a.dll", "a5"}, {"b.dll", "b5"}};
    EXPECT_EQ(expected, Snapshot(kProd));
}

TEST_F(ComponentTest, CutPathsFailTheComponentAndTouchNothing) {
    // A file name that, cut to the 259 characters of a path, names another
    // file. No journal (its start may fail): the path check alone must hold.
    JournalClose();
    const std::string victim(259 - strlen("C:\\Prod\\"), 'v');
    Revision("comp", 2);
    Revision("comp", 5, {victim + ".dll"});
    Current("comp", 5);
    PutFile(InProd(victim), "innocent");
    Backup("comp", 2, {{"c.dll", "c2"}});
    EXPECT_EQ(0, ComponentRollback(5, "comp", hive, ComponentCommit));
    EXPECT_EQ("innocent", GetFile(InProd(victim)));
    EXPECT_TRUE(HasRevision("comp", 5));
    EXPECT_FALSE(HasFile(InProd("c.dll")));

    // A backup path that does not fit is no missing backup: even with -f
    // the commit fails instead of removing the component.
    const std::string longBackup = "C:\\" + std::string(250, 'b');
    RunSettings.BackupDir = longBackup.c_str();
    ForceMode = 1;
    Revision("other", 5, {"o.dll"});
    Current("other", 5);
    PutFile(InProd("o.dll"), "o5");
    EXPECT_EQ(0, ComponentRollback(5, "other", hive, ComponentCheck));
    EXPECT_EQ(0, ComponentRollback(5, "other", hive, ComponentCommit));
    EXPECT_EQ("o5", GetFile(InProd("o.dll")));
    EXPECT_TRUE(HasComponent("other"));
}

// Once a rollback has begun (an interrupt's, on the other thread), a
// commit that goes on changes nothing on disk: no file deleted, no backup
// extracted or consumed, no script started, and no message blames a file.
TEST_F(ComponentTest, NothingOnDiskChangesOnceARollbackBegan) {
    StepBackFixture();
    // Three components for three kinds of commit: comp steps back to an earlier revision, last
    // goes to 0 with a script to run, and old drops the backup of an inactive revision.
    Revision("last", 3, {"l.dll"});
    Current("last", 3);
    PutFile(InProd("l.dll"), "l3");
    Backup("last", 0, {{"l.dll", "l0"}});
    Script("last", "Uninstall", "/bin/sh -c \"echo ran > script.txt\"");
    Revision("old", 1);
    Revision("old", 4);
    Current("old", 4);
    Backup("old", 1, {{"o.dll", "o1"}});
    // Taken before the rollback begins. No commit has run yet, so the rollback itself has nothing
    // to undo and any later difference comes from the calls below.
    const Files installBefore = Snapshot(kProd);
    const Files backupBefore = Snapshot(kBackup);
    // From here on the journal takes no new changes, and the commits below have to respect that at
    // each place where they would touch the disk.
    JournalRollback();
    RestartLog();

    EXPECT_EQ(0, ComponentRollback(5, "comp", hive, ComponentCommit));
    // The results of this call and the next are not checked; what counts is that the directories
    // stay the same.
    ComponentRollback(3, "last", hive, ComponentCommit);
    ComponentRollback(1, "old", hive, ComponentCommit); // inactive: its backup stays
    // Revision 2 lists e.dll, which is installed, so there is a file to delete and the refusal is
    // a real one.
    EXPECT_EQ(0, ComponentDeleteRevisionFiles(hive, "comp", 2));
    // Also covers the script, since script.txt would appear in this snapshot had it run.
    EXPECT_EQ(installBefore, Snapshot(kProd));
    EXPECT_EQ(backupBefore, Snapshot(kBackup));
    // The stop comes from the rollback and not from a file, so no message may claim that a file
    // could not be backed up.
    for (const std::string& line : log.Lines())
        EXPECT_EQ(std::string::npos, line.find("Failed to backup")) << line;
}

} // namespace
