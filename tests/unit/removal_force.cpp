// Force mode over a component that fails part-way, with real archives: the
// component is put back whole before it is passed over, and the patch stays
// listed with it, so nothing of the product is lost and a later run can
// finish the removal.
#include "cli/scratch.h"
#include "hive/hivefile.h"
#include "platform/posix/fault.h"
#include "removal/patch.h"
#include "removal_component_support.h"
#include "support/runstate.h"
#include "winsys/product.h"

#include <gtest/gtest.h>

namespace {

typedef std::map<std::string, std::string> Files;

const char kManifest[] = "Product\n"
                         ".InstallDir=C:\\Prod\n"
                         ".BackupDir=C:\\Backup\n"
                         "Patches\n"
                         ".P1\n..Uses\n...a=3\n...b=5\n"
                         ".P2\n..Uses\n...b=2\n"
                         "Components\n"
                         ".a\n..CurrentRevision=3\n..Revisions\n...3\n....Files\n.....f1=a.dll\n"
                         ".b\n..CurrentRevision=5\n..Revisions\n"
                         "...2\n....Files\n.....f1=b1.dll\n"
                         "...5\n....Files\n.....f1=b1.dll\n.....f2=b2.dll\n";

class ForceRemoval : public testing::Test {
  protected:
    Hive hive = nullptr;
    std::string out;
    int archives = 0;

    void SetUp() override {
        unsetenv("TMP");
        for (const char* dir : {"C:\\Prod", "C:\\Backup"})
            TestMakeDirs(HostPath(dir));
        PutFile("C:\\Prod\\a.dll", "a3");
        PutFile("C:\\Prod\\b1.dll", "b1-5");
        PutFile("C:\\Prod\\b2.dll", "b2-5");
        Backup("a-0.bak", {{"a.dll", "a0"}});
        Backup("b-0.bak", {{"b1.dll", "b1-0"}, {"b2.dll", "b2-0"}});
        Backup("b-2.bak", {{"b1.dll", "b1-2"}});
        TestWriteFile(Work("m.hive"), kManifest);
        RunSettings =
            ProductSettings{"patch.log", nullptr, "C:\\Prod", nullptr, nullptr, "C:\\Backup"};
        ForceMode = 0;
        ASSERT_EQ(ScratchDirCreate(".fwrt"), 1);
        Reload();
    }
    void TearDown() override {
        SimFaultClear();
        ScratchDirDelete();
        RunSettings = ProductSettings{};
        ForceMode = 0;
        HiveFree(hive);
    }

    static std::string Work(const std::string& name) { return TestWorkDir() + "/" + name; }
    void Reload() {
        HiveFree(hive);
        hive = nullptr;
        HiveInit(&hive);
        ASSERT_EQ(HiveLoad(hive, "m.hive"), 0);
    }
    void Backup(const std::string& name, const Files& files) {
        std::string stage = Work("stage" + std::to_string(++archives));
        TestMakeDirs(stage);
        std::string command = std::string("'") + FWARC_PATH + "' create '" +
                              HostPath("C:\\Backup\\" + name) + "' --base '" + stage + "'";
        for (const auto& [member, content] : files) {
            TestWriteFile(stage + "/" + member, content);
            command += " '" + stage + "/" + member + "'";
        }
        ASSERT_EQ(0, system(command.c_str())) << command;
    }
    // The journal cannot copy b2.dll: component b fails after deleting b1.dll.
    void HoldBackB2() { ASSERT_TRUE(SimFaultSet("fopen:b2.dll=13")); }
    // -r NAME, or -R PATTERN when `matching`; stdout goes to `out`.
    int Remove(const char* name, bool matching = false) {
        testing::internal::CaptureStdout();
        int stop = StopNothingAsService;
        int result = matching ? PatchRemoveMatching(&stop, hive, name, "m.hive")
                              : PatchRemove(hive, name, &stop, "m.hive");
        fflush(stdout);
        out = testing::internal::GetCapturedStdout();
        return result;
    }
    std::string Saved(const char* path) {
        Hive saved = nullptr;
        HiveInit(&saved);
        std::string text =
            HiveLoad(saved, "m.hive") == 0 && HiveGetString(saved, nullptr, "%s", path)
                ? HiveGetString(saved, nullptr, "%s", path)
                : "(none)";
        HiveFree(saved);
        return text;
    }
    bool SavedHas(const char* path) {
        Hive saved = nullptr;
        HiveInit(&saved);
        bool found = HiveLoad(saved, "m.hive") == 0 && HiveGetSection(saved, nullptr, "%s", path);
        HiveFree(saved);
        return found;
    }
};

TEST_F(ForceRemoval, WithoutForceTheWholeRemovalRollsBack) {
    const Files install = Snapshot("C:\\Prod");
    const Files backup = Snapshot("C:\\Backup");
    const std::string manifest = TestReadFile(Work("m.hive"));
    HoldBackB2();
    EXPECT_EQ(Remove("P1"), 0);
    EXPECT_NE(out.find("Rollback complete."), std::string::npos) << out;
    EXPECT_EQ(install, Snapshot("C:\\Prod"));
    EXPECT_EQ(backup, Snapshot("C:\\Backup"));
    EXPECT_EQ(manifest, TestReadFile(Work("m.hive")));
}

TEST_F(ForceRemoval, AComponentThatFailsPartWayIsPutBackWholeAndKeepsItsPatch) {
    HoldBackB2();
    EXPECT_EQ(Remove("*", true), 1);
    SimFaultClear();
    // a was removed; b, which lost b1.dll on the way, has it back, and its
    // backups are as they were until P2's own removal dropped revision 2.
    Files install = {{"a.dll", "a0"}, {"b1.dll", "b1-5"}, {"b2.dll", "b2-5"}};
    EXPECT_EQ(install, Snapshot("C:\\Prod"));
    EXPECT_TRUE(HasFile("C:\\Backup\\b-0.bak"));
    EXPECT_FALSE(HasFile("C:\\Backup\\b-2.bak"));
    EXPECT_FALSE(HasFile("C:\\Backup\\a-0.bak"));
    EXPECT_NE(out.find("Component `b' could not be removed and was put back as it was.\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Patch `P1' was removed but for 1 component(s) put back as they were; it "
                       "stays listed with them.\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Successfully removed patch `P2'."), std::string::npos) << out;
    EXPECT_EQ(out.find("Successfully removed patch `P1'."), std::string::npos) << out;
    // The manifest agrees with the disk: P1 still uses b at revision 5.
    EXPECT_EQ(Saved("/Patches/P1/Uses/b"), "5");
    EXPECT_EQ(Saved("/Patches/P1/Uses/a"), "(none)");
    EXPECT_FALSE(SavedHas("/Patches/P2"));
    EXPECT_EQ(Saved("/Components/b/CurrentRevision"), "5");
    EXPECT_TRUE(SavedHas("/Components/b/Revisions/5/Files"));
    EXPECT_FALSE(SavedHas("/Components/a"));

    // Once the cause is gone, a later run finishes: b goes back to before
    // both patches, from the backup that was kept for it.
    Reload();
    EXPECT_EQ(Remove("P1"), 1);
    install = {{"a.dll", "a0"}, {"b1.dll", "b1-0"}, {"b2.dll", "b2-0"}};
    EXPECT_EQ(install, Snapshot("C:\\Prod"));
    EXPECT_TRUE(Snapshot("C:\\Backup").empty());
    EXPECT_FALSE(SavedHas("/Patches/P1"));
    EXPECT_FALSE(SavedHas("/Components/b"));
}

} // namespace
