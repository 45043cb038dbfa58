// A save that keeps its text writes, after any changes, exactly the bytes a
// whole save of the same hive writes: checked against HiveSave after every
// round of changes of every kind the hive's operations make.
#include "hive/hivefile.h"

#include "support/testenv.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::string Path(const std::string& name) {
    return TestWorkDir() + "/" + name;
}

struct HiveKeptTest : ::testing::Test {
    Hive root = nullptr;
    void SetUp() override { ASSERT_NE(HiveInit(&root), nullptr); }
    void TearDown() override { HiveFree(root); }

    // Saves the hive both ways; the two files must hold the same bytes.
    void ExpectSameAsWholeSave(const std::string& when) {
        ASSERT_EQ(HiveSaveKept(root, "kept.hive"), 0) << when;
        ASSERT_EQ(HiveSave(root, "whole.hive"), 0) << when;
        std::string kept = TestReadFile(Path("kept.hive"));
        ASSERT_EQ(kept, TestReadFile(Path("whole.hive"))) << when;
    }
};

const char kManifest[] = "Product\r\n"
                         ".LongName=Widget\r\n"
                         ".InstallDir=C:\\P\r\n"
                         ".BackupDir=C:\\B\r\n";

// A manifest of `patches` patches, each with its own component and files.
std::string Manifest(int patches) {
    std::string text = kManifest;
    text += "Patches\r\n";
    for (int i = 0; i < patches; ++i) {
        text += ".KB" + std::to_string(i) + "\r\n..AddRemoveKey=W-KB" + std::to_string(i) +
                "\r\n..Uses\r\n...c" + std::to_string(i % 9) + "=" + std::to_string(i / 9 + 1) +
                "\r\n";
    }
    text += "Components\r\n";
    for (int c = 0; c < 9; ++c) {
        text += ".c" + std::to_string(c) +
                "\r\n..CurrentRevision=" + std::to_string((patches + 8 - c) / 9) +
                "\r\n..Revisions\r\n";
        for (int r = 1; r <= (patches + 8 - c) / 9; ++r)
            text += "..." + std::to_string(r) + "\r\n....RefCount=1\r\n....Files\r\n.....a=bin\\c" +
                    std::to_string(c) + "_" + std::to_string(r) + ".dll\r\n";
    }
    return text;
}

// A patch removal's changes, as the removal engine makes them: the
// component steps back a revision (its count, its current revision, the
// revision's entry), and the patch leaves /Patches by its literal name.
void RemoveLikeAPatch(Section root, const std::string& patch) {
    Section uses = HiveGetSection(root, nullptr, "/Patches/%s/Uses", patch.c_str());
    ASSERT_NE(uses, nullptr) << patch;
    HiveIter iter;
    HiveIterBegin(&iter, uses);
    std::vector<std::pair<std::string, int>> list;
    while (HiveNode* node = HiveIterNext(&iter))
        list.push_back({HiveNodeName(node), HiveGetInt(root, uses, -1, "%s", HiveNodeName(node))});
    HiveIterEnd(&iter);
    for (const auto& [component, revision] : list) {
        Section revisions =
            HiveGetSection(root, nullptr, "/Components/%s/Revisions", component.c_str());
        ASSERT_NE(revisions, nullptr);
        HiveSetInt(root, revisions, 0, "%d/RefCount", revision);
        HiveSetInt(root, nullptr, revision - 1, "/Components/%s/CurrentRevision",
                   component.c_str());
        HiveDelete(root, revisions, "%d", revision);
    }
    Section patches = HiveGetSection(root, nullptr, "/Patches");
    HiveDeleteLiteral(root, patches, "%s", patch.c_str());
}

TEST_F(HiveKeptTest, RemovingPatchesOneByOneSavesWhatAWholeSaveWrites) {
    TestWriteFile(Path("m.hive"), Manifest(60));
    ASSERT_EQ(HiveLoad(root, "m.hive"), 0);
    ExpectSameAsWholeSave("loaded");
    // In walk order, as -R "*" takes them, each saved at once.
    std::vector<std::string> order;
    HiveIter iter;
    HiveIterBegin(&iter, HiveGetSection(root, nullptr, "/Patches"));
    while (HiveNode* node = HiveIterNext(&iter))
        order.push_back(HiveNodeName(node));
    HiveIterEnd(&iter);
    for (const std::string& patch : order) {
        RemoveLikeAPatch(root, patch);
        ExpectSameAsWholeSave("after " + patch);
    }
    EXPECT_EQ(TestReadFile(Path("kept.hive")).find("KB"), std::string::npos);
}

// Random rounds of every change: Values set anew and made, Sections made on
// the way, nodes deleted (a Section with all below it), names deleted and
// made again (they take freed places, which changes the walk order), and
// rounds that change nothing.
TEST_F(HiveKeptTest, RandomChangesSaveWhatAWholeSaveWrites) {
    std::mt19937 random(20270105);
    auto pick = [&](int n) { return (int)(random() % (unsigned)n); };
    for (int round = 0; round < 300; ++round) {
        int changes = pick(6);
        for (int i = 0; i < changes; ++i) {
            int a = pick(5), b = pick(6), c = pick(4);
            switch (pick(8)) {
            case 0:
                HiveSetInt(root, nullptr, round, "/S%d/T%d/V%d", a, b, c);
                break;
            case 1:
                HiveSetString(root, HiveGetSection(root, nullptr, "/S%d", a), "text", "L%d", b);
                break;
            case 2:
                HiveDelete(root, nullptr, "/S%d/T%d", a, b);
                break;
            case 3:
                HiveDelete(root, nullptr, "/S%d/T%d/V%d", a, b, c);
                break;
            case 4:
                HiveMakeSection(root, HiveGetSection(root, nullptr, "/S%d/T%d", a, b), "M%d", c);
                break;
            case 5:
                HiveDeleteLiteral(root, HiveGetSection(root, nullptr, "/S%d", a), "L%d", b);
                break;
            case 6:
                HiveSetInt(root, nullptr, round, "/S%d/T%d/M%d/Deep%d/V", a, b, c, b);
                break;
            default:
                if (pick(10) == 0) HiveDelete(root, nullptr, "/S%d", a);
                break;
            }
        }
        ExpectSameAsWholeSave("round " + std::to_string(round));
    }
}

// What a load adds, a failed save, and another hive saved in between: the
// next kept save still writes the whole save's bytes.
TEST_F(HiveKeptTest, LoadsFailuresAndOtherHivesLeaveNoStaleText) {
    HiveSetInt(root, nullptr, 1, "/A/B/V");
    HiveSetInt(root, nullptr, 2, "/C/D");
    ExpectSameAsWholeSave("first");

    TestWriteFile(Path("more.hive"), "E\r\n.F=3\r\n");
    ASSERT_EQ(HiveLoadInto(root, "more.hive", HiveGetSection(root, nullptr, "/A/B")), 0);
    ExpectSameAsWholeSave("after a load into a Section");

    // A line the reader would take in pieces fails the save; the old file stays.
    HiveSetString(root, HiveGetSection(root, nullptr, "/C"), std::string(1030, 'x').c_str(), "D");
    std::string before = TestReadFile(Path("kept.hive"));
    EXPECT_EQ(HiveSaveKept(root, "kept.hive"), -1);
    EXPECT_EQ(TestReadFile(Path("kept.hive")), before);
    HiveSetString(root, HiveGetSection(root, nullptr, "/C"), "short", "D");
    ExpectSameAsWholeSave("after a failed save");

    Hive other = nullptr;
    HiveInit(&other);
    HiveSetInt(other, nullptr, 9, "/A/B/V");
    ASSERT_EQ(HiveSaveKept(other, "other.hive"), 0);
    EXPECT_EQ(TestReadFile(Path("other.hive")), "A\r\n.B\r\n..V=9\r\n");
    HiveFree(other);
    HiveSetInt(root, nullptr, 4, "/A/B/W");
    ExpectSameAsWholeSave("after another hive's save");
}

} // namespace
