// The hive tree: path addressing (absolute, relative, escapes, literal keys,
// empty components, the 255-character limit), the typed operations, walks
// and deletion, and what a failure leaves behind.
#include "hive/hive.h"

#include "platform/posix/fault.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each test gets a hive of its own. TearDown disarms any armed allocation fault first, since a
// failed ASSERT can leave a test before its own SimFaultClear, and the fault would then carry over
// into later tests. It also runs when the ASSERT in SetUp fails, and then HiveFree may be handed a
// null root.
struct HiveTest : ::testing::Test {
    Hive root = nullptr;
    void SetUp() override { ASSERT_NE(HiveInit(&root), nullptr); }
    void TearDown() override {
        SimFaultClear();
        HiveFree(root);
    }
};

// Gives the names in walk order, so a comparison with a list checks the order as well as the
// content. Each name is copied into a std::string, so the result stays usable after the nodes are
// deleted.
std::vector<std::string> Children(Section section) {
    std::vector<std::string> names;
    HiveIter iter;
    HiveIterBegin(&iter, section);
    while (HiveNode* node = HiveIterNext(&iter))
        names.push_back(HiveNodeName(node));
    HiveIterEnd(&iter);
    return names;
}

using Names = std::vector<std::string>;

TEST_F(HiveTest, RootAndEmptyNamedChild) {
    EXPECT_EQ(HiveGetSection(root, nullptr, "/"), root);
    EXPECT_EQ(HiveGetString(root, nullptr, "/"), nullptr);
    // "/" as formatted text is the root's child with the empty name.
    HiveSetString(root, nullptr, "blank", "%s", "");
    EXPECT_STREQ(HiveGetString(root, nullptr, "/"), "blank");
    // The shortcut to the root belongs to the literal format "/" of HiveGetSection. The same text
    // arriving through "%s" is an ordinary path to the empty-named child, and that child is a
    // Value here, so no Section is found.
    EXPECT_EQ(HiveGetSection(root, nullptr, "%s", "/"), nullptr);
}

TEST_F(HiveTest, AbsoluteAndRelativePaths) {
    HiveSetInt(root, nullptr, 7, "/Product/Count");
    Section product = HiveGetSection(root, nullptr, "Product");
    ASSERT_NE(product, nullptr);
    // The path starts at product, so this makes /Product/Product/Count and leaves the 7 in
    // /Product/Count alone. The reads below tell the two apart: 7 by "Count" from product, 3 by
    // "Product/Count" from product.
    HiveSetInt(root, product, 3, "Product/Count"); // relative to Product: a new Section
    EXPECT_EQ(HiveGetInt(root, nullptr, -1, "Product/Count"), 7);
    EXPECT_EQ(HiveGetInt(root, nullptr, -1, "/Product/Count"), 7);
    EXPECT_EQ(HiveGetInt(root, product, -1, "/Product/Count"), 7); // absolute ignores start
    EXPECT_EQ(HiveGetInt(root, product, -1, "Count"), 7);
    EXPECT_EQ(HiveGetInt(root, product, -1, "Product/Count"), 3);
    EXPECT_EQ(HiveGetInt(root, nullptr, -1, "/Components/%s/Revisions/%d/RefCount", "c", 2), -1);
    HiveSetInt(root, nullptr, 1, "/Components/%s/Revisions/%d/RefCount", "c", 2);
    EXPECT_EQ(HiveGetInt(root, nullptr, -1, "Components/c/Revisions/2/RefCount"), 1);
}

TEST_F(HiveTest, EmptyComponentsNameTheEmptyChild) {
    // A trailing slash ends with an empty component: the 1 is stored in a child named "" of
    // Patches, not in Patches itself. Likewise "a//b" is three levels: a, then "", then b.
    HiveSetInt(root, nullptr, 1, "Patches/");
    HiveSetInt(root, nullptr, 2, "a//b");
    Section patches = HiveGetSection(root, nullptr, "Patches");
    ASSERT_NE(patches, nullptr);
    EXPECT_EQ(Children(patches), Names{""});
    EXPECT_EQ(HiveGetInt(root, patches, 0, "%s", ""), 1);
    Section empty = HiveGetSection(root, nullptr, "a/");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(HiveGetInt(root, empty, 0, "b"), 2);
    EXPECT_EQ(HiveGetInt(root, nullptr, 0, "a//b"), 2);
}

TEST_F(HiveTest, BackslashMakesTheNextCharacterOrdinaryAndStays) {
    // The C literal stands for the four characters a, backslash, slash, b. The escaped slash does
    // not separate, so one child is made, and its name keeps the backslash.
    HiveSetInt(root, nullptr, 1, "a\\/b");
    EXPECT_EQ(Children(root), Names{"a\\/b"});
    // Here the first backslash escapes the second, which leaves the slash free to separate. The
    // Section's name is therefore a with both backslashes, and b is its child.
    HiveSetInt(root, nullptr, 2, "a\\\\/b");
    Section twice = HiveGetSectionLiteral(root, nullptr, "a\\\\");
    ASSERT_NE(twice, nullptr);
    EXPECT_EQ(Children(twice), Names{"b"});
    // A final backslash escapes nothing and stays.
    HiveSetInt(root, nullptr, 3, "c/d\\");
    EXPECT_EQ(Children(HiveGetSection(root, nullptr, "c")), Names{"d\\"});
}

TEST_F(HiveTest, LiteralKeysAreTakenWhole) {
    // HiveSetString takes the formatted key as one name, while HiveGetString splits it at slashes.
    // The plain read below thus looks for b under a, which does not exist, and only the Literal
    // read finds the entry.
    HiveSetString(root, nullptr, "text", "a/b");
    EXPECT_EQ(Children(root), Names{"a/b"});
    EXPECT_EQ(HiveGetString(root, nullptr, "a/b"), nullptr);
    EXPECT_STREQ(HiveGetStringLiteral(root, nullptr, "a/b"), "text");

    Section s = HiveMakeSection(root, nullptr, "S");
    // A leading slash in a literal key does not make it absolute: the entry lands under s, not
    // under the root.
    HiveSetString(root, s, "slash", "/x");
    EXPECT_EQ(Children(s), Names{"/x"});
    EXPECT_STREQ(HiveGetStringLiteral(root, s, "/x"), "slash");
    EXPECT_EQ(HiveGetStringLiteral(root, nullptr, "/x"), nullptr);

    // A "%" reaches the name only through an argument.
    HiveSetString(root, nullptr, "pct", "%s", "100%d");
    EXPECT_STREQ(HiveGetStringLiteral(root, nullptr, "%s", "100%d"), "pct");
    HiveDeleteLiteral(root, nullptr, "a/b");
    EXPECT_EQ(HiveGetStringLiteral(root, nullptr, "a/b"), nullptr);
}

TEST_F(HiveTest, GetIntReadsALeadingNumberOrGivesTheDefault) {
    // Leading blanks and a sign are accepted and reading stops at the first character that is no
    // digit, so "12abc" gives 12. Without a single digit the default of -1 comes back, and a
    // number too large is held at INT32_MAX.
    struct Case {
        const char* text;
        int32_t expected;
    } cases[] = {
        {"12abc", 12}, {" 7", 7}, {"-5", -5}, {"+9", 9},
        {"abc", -1},   {"", -1},  {"-", -1},  {"99999999999", INT32_MAX},
    };
    for (const Case& c : cases) {
        // The value comes before the key. Each round overwrites the same "v", so the cases also
        // replace longer texts with shorter ones and the reverse.
        HiveSetString(root, nullptr, c.text, "v");
        EXPECT_EQ(HiveGetInt(root, nullptr, -1, "v"), c.expected) << '"' << c.text << '"';
    }
    HiveMakeSection(root, nullptr, "s");
    EXPECT_EQ(HiveGetInt(root, nullptr, -1, "s"), -1);
    EXPECT_EQ(HiveGetInt(root, nullptr, -1, "missing"), -1);
}

TEST_F(HiveTest, SetIntMakesThePathAndLeavesOtherKindsAlone) {
    HiveSetInt(root, nullptr, -1, "a/b/c");
    EXPECT_STREQ(HiveGetString(root, nullptr, "a/b/c"), "-1");
    HiveSetInt(root, nullptr, INT32_MIN, "a/b/c");
    EXPECT_STREQ(HiveGetString(root, nullptr, "a/b/c"), "-2147483648");

    HiveSetInt(root, nullptr, 5, "a/b"); // b is a Section: unchanged
    EXPECT_NE(HiveGetSection(root, nullptr, "a/b"), nullptr);
    HiveSetInt(root, nullptr, 5, "a/b/c/d"); // c is a Value: nothing made
    EXPECT_STREQ(HiveGetString(root, nullptr, "a/b/c"), "-2147483648");
    EXPECT_EQ(Children(HiveGetSection(root, nullptr, "a/b")), Names{"c"});

    // The conflict is tried in both directions: a Value is not turned into a Section, and a
    // Section is not overwritten by a string.
    HiveSetString(root, nullptr, "v", "val");
    EXPECT_EQ(HiveMakeSection(root, nullptr, "val"), nullptr);
    EXPECT_STREQ(HiveGetString(root, nullptr, "val"), "v");
    Section s = HiveMakeSection(root, nullptr, "sec");
    HiveSetString(root, nullptr, "x", "sec");
    EXPECT_EQ(HiveGetSection(root, nullptr, "sec"), s);
    EXPECT_EQ(HiveMakeSection(root, nullptr, "sec"), s); // found, not made again
}

TEST_F(HiveTest, PathsOverTheLimitFindAndMakeNothing) {
    std::string fits(255, 'x');
    std::string over(256, 'x');
    HiveSetInt(root, nullptr, 1, "%s", fits.c_str());
    EXPECT_EQ(HiveGetInt(root, nullptr, 0, "%s", fits.c_str()), 1);

    HiveSetInt(root, nullptr, 2, "%s", over.c_str());
    // The limit counts the whole formatted path, here 2 + 256 = 258 characters. It has to be
    // checked before the first component is made, or an empty "a" would show up among the root's
    // children below.
    HiveSetInt(root, nullptr, 2, "a/%s", over.c_str()); // nor the Section on the way
    HiveSetString(root, nullptr, "t", "%s", over.c_str());
    EXPECT_EQ(HiveMakeSection(root, nullptr, "%s", over.c_str()), nullptr);
    // Cut to 255 it would name the existing Value; it must not.
    HiveSetInt(root, nullptr, 3, "%s%s", fits.c_str(), "x");
    EXPECT_EQ(Children(root), Names{fits});
    EXPECT_EQ(HiveGetInt(root, nullptr, 0, "%s", fits.c_str()), 1);
    EXPECT_EQ(HiveGetString(root, nullptr, "%s", over.c_str()), nullptr);
}

TEST_F(HiveTest, WalkOrderAndHandlesSurviveGrowth) {
    Section s = HiveMakeSection(root, nullptr, "S");
    for (int i = 1; i <= 6; ++i)
        HiveSetInt(root, s, i, "%d", i);
    // Entries lie in blocks of 1, 4 and 16, each walked newest first: 1, then 5 to 2, then 6.
    EXPECT_EQ(Children(s), (Names{"1", "5", "4", "3", "2", "6"}));

    const char* text = HiveGetString(root, s, "1");
    Section inner = HiveMakeSection(root, s, "inner");
    HiveSetInt(root, inner, 1, "x");
    for (int i = 7; i <= 500; ++i)
        HiveSetInt(root, s, i, "%d", i);
    // EXPECT_EQ compares the addresses, not the characters, so a text that was moved but kept its
    // content would fail here.
    EXPECT_EQ(HiveGetString(root, s, "1"), text); // nodes never move
    EXPECT_EQ(HiveGetSection(root, s, "inner"), inner);
    EXPECT_EQ(HiveGetInt(root, inner, 0, "x"), 1);

    int values = 0;
    int sections = 0;
    HiveIter iter;
    HiveIterBegin(&iter, s);
    while (HiveNode* node = HiveIterNext(&iter)) {
        if (node->kind == HiveValue) {
            ++values;
            // Each number was stored under its own decimal text, so name and value must match for
            // all 500 Values.
            EXPECT_STREQ(HiveNodeValue(node), HiveNodeName(node));
            EXPECT_EQ(HiveNodeSection(node), nullptr);
        } else {
            ++sections;
            EXPECT_EQ(HiveNodeValue(node), nullptr);
            EXPECT_EQ(HiveNodeSection(node), inner);
        }
    }
    EXPECT_EQ(values, 500);
    EXPECT_EQ(sections, 1);
}

TEST_F(HiveTest, DeleteRemovesTheSubtree) {
    HiveSetInt(root, nullptr, 1, "/P/a/x");
    HiveSetInt(root, nullptr, 2, "/P/a/y/z");
    HiveSetInt(root, nullptr, 3, "/P/b");
    HiveDelete(root, nullptr, "/P/%s", "a");
    EXPECT_EQ(HiveGetSection(root, nullptr, "P/a"), nullptr);
    EXPECT_EQ(Children(HiveGetSection(root, nullptr, "P")), Names{"b"});
    HiveDelete(root, nullptr, "P/missing");
    // b is a Value, so the path cannot go on below it. The delete must then do nothing rather than
    // remove b, the last node it reached.
    HiveDelete(root, nullptr, "P/b/deeper");
    EXPECT_EQ(HiveGetInt(root, nullptr, 0, "P/b"), 3);
    // The name can be made again, fresh.
    HiveSetInt(root, nullptr, 4, "P/a");
    EXPECT_EQ(HiveGetInt(root, nullptr, 0, "P/a"), 4);
}

TEST_F(HiveTest, DeletingEachChildRightAfterTheWalkHandsItOut) {
    Section patches = HiveMakeSection(root, nullptr, "Patches");
    // 25 children fill the blocks of 1, 4 and 16 and put 4 more in the next, so the deletions
    // below empty whole blocks while the walk is still inside them. Each child also has a subtree
    // to be released.
    for (int i = 1; i <= 25; ++i)
        HiveSetInt(root, nullptr, i, "/Patches/p%d/Uses/c%d", i, i);
    Names expected = Children(patches);

    Names seen;
    HiveIter iter;
    HiveIterBegin(&iter, patches);
    while (HiveNode* node = HiveIterNext(&iter)) {
        seen.push_back(HiveNodeName(node));
        // The name passed is the copy held in seen, not text owned by the node being deleted.
        // Going through "%s" keeps a percent sign in a name from being read as a format.
        HiveDelete(root, patches, "%s", seen.back().c_str());
    }
    HiveIterEnd(&iter);
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(Children(patches).empty());
}

TEST_F(HiveTest, NoMemoryLeavesNoUntypedNodeBehind) {
    // Heap blocks for "a/b/c": the hive's first piece of memory (which then
    // holds the entry blocks), a's table, b's table. The third fails: b
    // cannot become a Section.
    ASSERT_TRUE(SimFaultSet("HeapAlloc@3=8"));
    HiveSetInt(root, nullptr, 1, "a/b/c");
    SimFaultClear();
    Section a = HiveGetSection(root, nullptr, "a");
    ASSERT_NE(a, nullptr); // made before the failure, so it stays
    // No child b may remain: a node that is neither Value nor Section has to be taken out again
    // when its table cannot be had.
    EXPECT_TRUE(Children(a).empty());

    // Only s's table needs a heap block of its own.
    ASSERT_TRUE(SimFaultSet("HeapAlloc@1=8"));
    EXPECT_EQ(HiveMakeSection(root, nullptr, "s"), nullptr);
    SimFaultClear();
    EXPECT_EQ(Children(root), Names{"a"});
    // The same name works once memory is back, which shows that the failed attempt left nothing in
    // its way.
    EXPECT_NE(HiveMakeSection(root, nullptr, "s"), nullptr);
}

// Needs no fixture, as no hive is made. The read returns the caller's default, 4, and the calls
// without a result only have to return.
TEST(Hive, NullRootYieldsNothing) {
    EXPECT_EQ(HiveGetString(nullptr, nullptr, "a"), nullptr);
    EXPECT_EQ(HiveGetInt(nullptr, nullptr, 4, "a"), 4);
    EXPECT_EQ(HiveMakeSection(nullptr, nullptr, "a"), nullptr);
    HiveSetInt(nullptr, nullptr, 1, "a");
    HiveDelete(nullptr, nullptr, "a");
    HiveFree(nullptr);
}

} // namespace
