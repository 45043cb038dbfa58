// The removal transaction over patches whose components need no archive
// work: the walk, the commit point, and the refusals that keep a removal
// from running unprotected.
#include "cli/scratch.h"
#include "hive/hivefile.h"
#include "platform/posix/fault.h"
#include "platform/win32.h"
#include "removal/patch.h"
#include "support/runstate.h"
#include "support/testenv.h"
#include "winsys/product.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The key ends in a backslash, so an entry's name can be appended to it directly.
const char kUninstallKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

std::string Work(const std::string& name) {
    return TestWorkDir() + "/" + name;
}

// Creates an empty uninstall entry. The ASSERT returns from this helper alone, so the calling test
// carries on after a failure, though it is marked as failed.
void MakeUninstallEntry(const std::string& name) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, (kUninstallKey + name).c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// An open that fails for whatever reason counts as the entry being absent. A key that does open is
// closed again before returning.
bool UninstallEntryExists(const std::string& name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, (kUninstallKey + name).c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// Each test gets a new hive, a new scratch directory and no log. A test calls Load to put a
// manifest on disk and in `hive`, then Remove or RemoveMatching, and checks three places: the
// captured output, the hive in memory and the manifest file as saved.
class PatchRemoval : public testing::Test {
  protected:
    Hive hive = nullptr;
    // Standard output of the latest Remove or RemoveMatching only. Each call overwrites it, so
    // check it before making the next one.
    std::string out;

    void SetUp() override {
        // NoRemovalWithoutAJournal expects the scratch directory at `.fwrt0` under the work
        // directory, so a TMP inherited from the caller must not have a say in where it goes.
        unsetenv("TMP");
        TestMakeDirs(Work("install"));
        TestMakeDirs(Work("backup"));
        // The install and backup names repeat the ones Load writes into the manifest, and the log
        // name is the file that the tests read back.
        RunSettings = ProductSettings{"patch.log", nullptr, "install", nullptr, nullptr, "backup"};
        // ForceMode is global, and the test with the `*` pattern leaves it at 1. Without this
        // reset, later tests would run forced and the refusals would not show.
        ForceMode = 0;
        ASSERT_EQ(ScratchDirCreate(".fwrt"), 1);
        HiveInit(&hive);
    }
    void TearDown() override {
        ScratchDirDelete();
        HiveFree(hive);
        // MissingPatchIsReportedOnStandardOutputOnly asserts that no log exists, so a log left by
        // an earlier test would fail it.
        remove(Work("patch.log").c_str());
    }

    // Writes the manifest file and loads it.
    void Load(const std::string& body) {
        // Leading dots give the depth of a line: `.p1` lies in the section above it, `..Uses` in
        // `.p1`, and `...ghost=3` in `..Uses`. The body follows the Product section, so it has to
        // begin with a section name of its own.
        TestWriteFile(Work("m.hive"), "Product\n.InstallDir=install\n.BackupDir=backup\n" + body);
        ASSERT_EQ(HiveLoad(hive, "m.hive"), 0);
    }
    // Gives each patch an empty Uses section, so its removal has no component to deal with. For
    // {"p1"} the text is `Patches`, `.p1` and `..Uses`, one per line; callers append further lines
    // to the same Patches section.
    static std::string Patches(const std::vector<std::string>& names) {
        std::string text = "Patches\n";
        for (const std::string& name : names)
            text += "." + name + "\n..Uses\n";
        return text;
    }
    // The patches the saved manifest file still lists, sorted.
    static std::string SavedPatches() {
        // Reads the file into a second hive, because `hive` would show the state in memory even if
        // nothing had been saved. A file that fails to load gives the same empty string as one
        // without patches.
        Hive saved = nullptr;
        HiveInit(&saved);
        std::vector<std::string> found;
        if (HiveLoad(saved, "m.hive") == 0) {
            if (Section patches = HiveGetSection(saved, nullptr, "/Patches")) {
                HiveIter iter;
                HiveIterBegin(&iter, patches);
                while (HiveNode* node = HiveIterNext(&iter))
                    found.push_back(HiveNodeName(node));
                HiveIterEnd(&iter);
            }
        }
        HiveFree(saved);
        // The hive iterates in an order of its own, so the names are sorted to make the expected
        // strings stable.
        std::sort(found.begin(), found.end());
        std::string names;
        for (const std::string& name : found)
            names += name + " ";
        return names;
    }

    // Runs one removal with standard output captured. `manifest` is the path to save to; a test
    // can pass one that cannot be written while the hive stays the one Load read.
    int Remove(const char* name, int* outcome, const char* manifest = "m.hive") {
        testing::internal::CaptureStdout();
        int result = PatchRemove(hive, name, outcome, manifest);
        // Text still held in the stdio buffer would be missing from the capture.
        fflush(stdout);
        out = testing::internal::GetCapturedStdout();
        return result;
    }
    int RemoveMatching(const char* pattern, int* report) {
        testing::internal::CaptureStdout();
        int result = PatchRemoveMatching(report, hive, pattern, "m.hive");
        fflush(stdout);
        out = testing::internal::GetCapturedStdout();
        return result;
    }
    bool Printed(const std::string& text) const { return out.find(text) != std::string::npos; }
};

TEST_F(PatchRemoval, MissingPatchIsReportedOnStandardOutputOnly) {
    Load(Patches({"p1"}) + ".NoUses\n..AddRemoveKey=x\n");
    // Four ways to miss: a name that is absent, an empty one, an entry without a Uses section, and
    // a path into an existing patch, which must be taken as a literal name and not followed.
    for (const char* name : {"nope", "", "NoUses", "p1/Uses"}) {
        SCOPED_TRACE(name);
        // 7 is only a starting value that differs from the expected one, so the check below shows
        // that the call writes the outcome even when it finds nothing.
        int outcome = 7;
        EXPECT_EQ(Remove(name, &outcome), 0);
        EXPECT_EQ(outcome, StopNothingAsService);
        EXPECT_EQ(out, "Couldn't find patch `" + std::string(name) + "' to remove.\n");
    }
    EXPECT_FALSE(TestFileExists(Work("patch.log")));
}

TEST_F(PatchRemoval, EmptyPatchIsRemovedSavedAndItsEntryDeletedAfterTheSave) {
    // A "/" in a patch name is part of the name; its uninstall entry is named
    // by AddRemoveKey.
    Load(Patches({"p1"}) + ".KB/2\n..AddRemoveKey=KB2\n..Uses\n");
    MakeUninstallEntry("KB2");
    int outcome = 0;
    EXPECT_EQ(Remove("KB/2", &outcome), 1);
    EXPECT_EQ(outcome, StopNothingAsService);
    EXPECT_EQ(out, "\nUninstalling: KB/2\nSuccessfully removed patch `KB/2'.\n");
    EXPECT_EQ(SavedPatches(), "p1 ");
    // The Patches section must survive losing one of its entries. The next check has to use the
    // literal lookup, because a path lookup would split `KB/2` at the slash.
    EXPECT_EQ(HiveGetSectionLiteral(hive, nullptr, "Patches"),
              HiveGetSection(hive, nullptr, "/Patches"));
    EXPECT_EQ(HiveGetSectionLiteral(hive, HiveGetSection(hive, nullptr, "/Patches"), "KB/2"),
              nullptr);
    EXPECT_FALSE(UninstallEntryExists("KB2"));
    std::string log = TestReadFile(Work("patch.log"));
    EXPECT_NE(log.find("[U] "), std::string::npos);
    EXPECT_NE(log.find("Successfully removed patch `KB/2'."), std::string::npos);
}

TEST_F(PatchRemoval, AnUninstallEntryTheRegistryRefusesToDeleteIsReported) {
    Load(Patches({"p1"}) + ".KB4\n..AddRemoveKey=KB4\n..Uses\n");
    MakeUninstallEntry("KB4");
    // Makes the deletion of this one key fail with error 5, the number expected in the message
    // below.
    ASSERT_TRUE(SimFaultSet("RegDeleteKeyA:KB4=5"));
    int outcome = 0;
    EXPECT_EQ(Remove("KB4", &outcome), 1);
    // The fault is process-wide state and would otherwise stay set for later tests.
    SimFaultClear();
    // The removal is saved and stays done; only the entry is left behind.
    EXPECT_EQ(SavedPatches(), "p1 ");
    EXPECT_TRUE(UninstallEntryExists("KB4"));
    const std::string refused = "Couldn't remove Win32 Uninstall key `KB4' (error 5).";
    EXPECT_TRUE(Printed(refused + "\nSuccessfully removed patch `KB4'.\n")) << out;
    EXPECT_NE(TestReadFile(Work("patch.log")).find("[O] " + refused), std::string::npos)
        << TestReadFile(Work("patch.log"));
}

TEST_F(PatchRemoval, FailedSaveRollsBackAndKeepsTheUninstallEntry) {
    Load(Patches({"p1"}) + ".KB3\n..AddRemoveKey=KB3\n..Uses\n");
    MakeUninstallEntry("KB3");
    std::string before = TestReadFile(Work("m.hive"));
    int outcome = 0;
    // The directory does not exist, so the save fails after the removal has been worked out in
    // memory. The uninstall entry must still be there, since it is deleted only after a save that
    // succeeded.
    EXPECT_EQ(Remove("KB3", &outcome, "no-such-dir\\m.hive"), 0);
    EXPECT_TRUE(Printed("Cannot save the manifest `no-such-dir\\m.hive'; patch `KB3' was not "
                        "removed.\n\nPatch removal aborted - commencing rollback\nRollback "
                        "complete.\n"));
    EXPECT_FALSE(Printed("Successfully"));
    EXPECT_TRUE(UninstallEntryExists("KB3"));
    EXPECT_EQ(TestReadFile(Work("m.hive")), before);
}

TEST_F(PatchRemoval, NoRemovalWithoutAJournal) {
    Load(Patches({"p1"}));
    std::string before = TestReadFile(Work("m.hive"));
    int outcome = 0;

    // No scratch directory.
    char* scratch = ScratchDir;
    // Only the pointer is hidden. It is put back straight after the call, so that the second half
    // and TearDown still have the directory.
    ScratchDir = nullptr;
    EXPECT_EQ(Remove("p1", &outcome), 0);
    ScratchDir = scratch;
    EXPECT_TRUE(Printed("Cannot create a scratch directory; patch `p1' was not removed.\n"));

    // A journal that cannot be made in it.
    TestMakeDirs(Work(".fwrt0/journal"));
    // A directory now stands where the journal would go, so the scratch directory exists but the
    // journal cannot be started.
    EXPECT_EQ(Remove("p1", &outcome), 0);
    EXPECT_TRUE(Printed("Cannot start the change journal in `" + std::string(ScratchDir) +
                        "'; patch `p1' was not removed.\n"));

    EXPECT_EQ(outcome, StopNothingAsService);
    // These two checks see the output of the second call only. The word rollback must be missing
    // because the refusal comes before there is any change to undo.
    EXPECT_FALSE(Printed("Successfully"));
    EXPECT_FALSE(Printed("rollback"));
    EXPECT_NE(HiveGetSectionLiteral(hive, HiveGetSection(hive, nullptr, "/Patches"), "p1"),
              nullptr);
    EXPECT_EQ(TestReadFile(Work("m.hive")), before);
    EXPECT_NE(TestReadFile(Work("patch.log")).find("was not removed."), std::string::npos);
}

TEST_F(PatchRemoval, MatchingWalkDeletesAsItGoesAndSavesEachRemoval) {
    // `x3` does not match the pattern, and `Stray` is a value instead of a patch section. Both
    // must still be in the saved manifest.
    Load(Patches({"p1", "p2", "x3", "p4", "p5", "p6"}) + ".Stray=1\n");
    int report = StopNothingAsService;
    EXPECT_EQ(RemoveMatching("p", &report), 1);
    EXPECT_EQ(report, StopNothingAsService);
    EXPECT_EQ(SavedPatches(), "Stray x3 ");
    // Walk order of the five matching patches.
    std::string order;
    // The searched text is 14 characters long and each patch name here has two, so substr(at + 14,
    // 2) takes the name and adding 14 moves the search past this match.
    for (size_t at = 0; (at = out.find("Uninstalling: ", at)) != std::string::npos; at += 14)
        order += out.substr(at + 14, 2) + " ";
    EXPECT_EQ(order, "p1 p5 p4 p2 p6 ");
    // An ordinary pattern must not switch forcing on, as `*` does.
    EXPECT_EQ(ForceMode, 0);
}

TEST_F(PatchRemoval, EmptyOrAbsentPatternRemovesNothing) {
    Load(Patches({"p1"}));
    int report = StopNothingAsService;
    // Having nothing to match counts as success, so the result is 1 although no patch was removed.
    EXPECT_EQ(RemoveMatching("", &report), 1);
    EXPECT_EQ(RemoveMatching(nullptr, &report), 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(SavedPatches(), "p1 ");
}

TEST_F(PatchRemoval, ThirdFailureStopsTheWalkAfterTwoSavedRemovals) {
    // Walk order p1, p5, p4, p3, p2, p6; the third (p4) uses a component
    // the manifest does not describe, so its check fails.
    Load("Patches\n.p1\n..Uses\n.p2\n..Uses\n.p3\n..Uses\n.p4\n..Uses\n...ghost=3\n.p5\n..Uses\n"
         ".p6\n..Uses\n");
    int report = StopServiceStopped; // never lowered
    // p1 and p5 are removed and saved, then p4 fails. The walk ends there, so p3, p2 and p6 are
    // never tried and p4 stays listed with them. The result is 0 in spite of the two removals that
    // stand.
    EXPECT_EQ(RemoveMatching("p", &report), 0);
    EXPECT_EQ(report, StopServiceStopped);
    EXPECT_EQ(SavedPatches(), "p2 p3 p4 p6 ");
    EXPECT_TRUE(Printed("Failed to remove patch `p4' because one or more components were missing "
                        "backups.\n"));
    EXPECT_FALSE(Printed("Uninstalling: p3"));
}

// The patch uses the same undescribed component that makes p4 fail in the test above. With `*` the
// removal goes through, and the problem is only written to the log.
TEST_F(PatchRemoval, StarForcesPastComponentsThatCannotBeRolledBack) {
    Load("Patches\n.p1\n..Uses\n...ghost=3\n");
    int report = StopNothingAsService;
    EXPECT_EQ(RemoveMatching("*", &report), 1);
    // The call leaves ForceMode set when it returns, which is why SetUp clears it.
    EXPECT_EQ(ForceMode, 1);
    EXPECT_EQ(SavedPatches(), "");
    EXPECT_TRUE(Printed("Successfully removed patch `p1'."));
    EXPECT_NE(TestReadFile(Work("patch.log"))
                  .find("Unexpected error committing removal of component ghost revision 3."),
              std::string::npos);
}

} // namespace
