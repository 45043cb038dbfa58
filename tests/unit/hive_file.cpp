// The ".hive" text format: the reader's depth rule, names, values and
// quotes, includes, line pieces and limits, malformed input; the writer's
// order and line ends, and a save that never damages the file it replaces.
#include "hive/hivefile.h"

#include "platform/posix/fault.h"
#include "platform/posix/machine.h"
#include "platform/win32.h"
#include "platform/runtime.h"
#include "support/testenv.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// Everything below the Section, as LF-ended lines of the format.
std::string Dump(Section section) {
    FILE* stream = tmpfile();
    EXPECT_EQ(HiveWriteSection(section, stream, 0), 0);
    std::string text;
    rewind(stream);
    for (int c; (c = fgetc(stream)) != EOF;)
        text += (char)c;
    fclose(stream);
    return text;
}

// Every Value as "path=value" and every Section as "path/", sorted: the
// tree's content without its walk order, which a reload permutes.
void Collect(Section section, const std::string& prefix, std::vector<std::string>* lines) {
    HiveIter iter;
    HiveIterBegin(&iter, section);
    while (HiveNode* node = HiveIterNext(&iter)) {
        std::string path = prefix + HiveNodeName(node);
        if (Section inner = HiveNodeSection(node)) {
            lines->push_back(path + "/");
            Collect(inner, path + "/", lines);
        } else {
            lines->push_back(path + "=" + HiveNodeValue(node));
        }
    }
}

std::vector<std::string> Content(Section section) {
    std::vector<std::string> lines;
    Collect(section, "", &lines);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// A literal's bytes, NULs included.
template <size_t N> std::string Bytes(const char (&literal)[N]) {
    return std::string(literal, N - 1);
}

std::string Path(const std::string& name) {
    return TestWorkDir() + "/" + name;
}

struct HiveFileTest : ::testing::Test {
    Hive root = nullptr;
    void SetUp() override { ASSERT_NE(HiveInit(&root), nullptr); }
    void TearDown() override {
        SimFaultClear();
        SimSetOlderFamily(0);
        HiveFree(root);
    }
    int32_t Load(const std::string& content, const std::string& name = "in.hive") {
        TestWriteFile(Path(name), content);
        return HiveLoad(root, name.c_str());
    }
    // The saved file `name` loads into a fresh hive as the tree it was saved from.
    void ExpectReloadsAsRoot(const char* name) {
        Hive again;
        HiveInit(&again);
        ASSERT_EQ(HiveLoad(again, name), 0);
        EXPECT_EQ(Content(again), Content(root));
        HiveFree(again);
    }
};

TEST_F(HiveFileTest, WorkedExample) {
    const std::string file = "Server\n"
                             ".Name = Alpha\n"
                             ".Title=  \"Alpha server\"\n"
                             ".Limits\n"
                             "..Max=10\n"
                             "Notes\n"
                             ". first line\n"
                             "Server\n"
                             ".Extra=1\n";
    ASSERT_EQ(Load(file), 0);
    EXPECT_STREQ(HiveGetString(root, nullptr, "Server/Name"), "Alpha");
    EXPECT_STREQ(HiveGetString(root, nullptr, "Server/Title"), "Alpha server");
    EXPECT_STREQ(HiveGetString(root, nullptr, "Server/Limits/Max"), "10");
    EXPECT_STREQ(HiveGetString(root, nullptr, "Server/Extra"), "1");
    EXPECT_NE(HiveGetSection(root, nullptr, "Notes/first line"), nullptr);

    ASSERT_EQ(HiveSave(root, "out.hive"), 0);
    EXPECT_EQ(TestReadFile(Path("out.hive")), "Server\r\n"
                                              ".Name=Alpha\r\n"
                                              ".Extra=1\r\n"
                                              ".Limits\r\n"
                                              "..Max=10\r\n"
                                              ".Title=Alpha server\r\n"
                                              "Notes\r\n"
                                              ".first line\r\n");
    EXPECT_FALSE(TestFileExists(Path("out.hive.new")));

    Hive other;
    HiveInit(&other);
    std::string deeper = file;
    deeper.replace(deeper.find("..Max"), 2, "...");
    TestWriteFile(Path("deep.hive"), deeper);
    EXPECT_EQ(HiveLoad(other, "deep.hive"), 5);
    EXPECT_EQ(Dump(other), "Server\n.Name=Alpha\n.Limits\n.Title=Alpha server\n");
    HiveFree(other);
}

TEST_F(HiveFileTest, DepthRule) {
    struct Case {
        const char* content;
        int32_t result;
        const char* tree;
    } cases[] = {
        {"", 0, ""},
        {"\n  \n\t\n", 0, ""},
        {".A\n", 1, ""},
        {"P\n.Q\n..R\nT\n..X=1\n", 5, "P\n.Q\n..R\nT\n"},
        {"P\n.Q\n..R\nT\n.X=1\n", 0, "P\n.Q\n..R\nT\n.X=1\n"},
        // A Value line does not move where later lines go.
        {"P\n.Q\nV=5\n..W=1\n", 0, "P\n.Q\n..W=1\nV=5\n"},
        // A line of dots and nothing else still counts its depth.
        {"P\n....\n", 2, "P\n"},
        {"P\n.\n=x\n.=y\n", 0, "P\n"},
        // Blanks after each dot; blanks before the first end the prefix.
        {"A\n. B\n. . C=1\n", 0, "A\n.B\n..C=1\n"},
        // The name ".A" is written back behind its blank.
        {" .A\n", 0, " .A\n"},
    };
    for (const Case& c : cases) {
        Hive hive;
        HiveInit(&hive);
        TestWriteFile(Path("rule.hive"), c.content);
        EXPECT_EQ(HiveLoad(hive, "rule.hive"), c.result) << c.content;
        EXPECT_EQ(Dump(hive), c.tree) << c.content;
        HiveFree(hive);
    }
}

TEST_F(HiveFileTest, NamesValuesAndQuotes) {
    struct Case {
        const char* line;
        const char* name;
        const char* value; // null: a Section
    } cases[] = {
        {"Name = Alpha", "Name", "Alpha"},
        {"N \t=\t x", "N", "x"},
        {"Q=\"quoted\"", "Q", "quoted"},
        {"Q=\"open", "Q", "open"},
        {"Q=\"", "Q", ""},
        {"Q=\"\"", "Q", ""},
        {"Q=x\"y\"", "Q", "x\"y\""},
        {"Q= \"a\" ", "Q", "a\" "},
        {"T=trailing  ", "T", "trailing  "},
        {"E=a=b", "E", "a=b"},
        {"a\\=b=c", "a\\=b", "c"},
        {"back\\\\=v", "back\\\\", "v"},
        {"100%s%d=x", "100%s%d", "x"},
        {"/abs=1", "/abs", "1"},
        {"S p  ", "S p  ", nullptr},
        {"#comment", "#comment", nullptr},
        {"end\\", "end\\", nullptr},
        // Names longer than a machine word, the marks on and across its edges.
        {"bin\\module000123.dll=1123", "bin\\module000123.dll", "1123"},
        {"abcdefgh=v", "abcdefgh", "v"},
        {"abcdefg\\=hijklmnop=v", "abcdefg\\=hijklmnop", "v"},
        {"abcdefghijklmno\\=", "abcdefghijklmno\\=", nullptr},
        {"abcdefghijklmnopqrstuvw\\", "abcdefghijklmnopqrstuvw\\", nullptr},
    };
    for (const Case& c : cases) {
        Hive hive;
        HiveInit(&hive);
        TestWriteFile(Path("line.hive"), std::string(c.line) + "\n");
        EXPECT_EQ(HiveLoad(hive, "line.hive"), 0) << c.line;
        if (c.value)
            EXPECT_STREQ(HiveGetStringLiteral(hive, nullptr, "%s", c.name), c.value) << c.line;
        else
            EXPECT_NE(HiveGetSectionLiteral(hive, nullptr, "%s", c.name), nullptr) << c.line;
        HiveFree(hive);
    }
}

TEST_F(HiveFileTest, LineEndsMeanTheSame) {
    // CR LF (translated by text mode), LF, a stray CR before LF, no final end.
    const char* variants[] = {
        "S\r\n.N=v\r\n.T\r\n",
        "S\n.N=v\n.T\n",
        "S\r\r\n.N=v\r\r\n.T\r\r\n",
        "S\n.N=v\n.T",
    };
    for (const char* content : variants) {
        Hive hive;
        HiveInit(&hive);
        TestWriteFile(Path("ends.hive"), content);
        EXPECT_EQ(HiveLoad(hive, "ends.hive"), 0);
        EXPECT_EQ(Dump(hive), "S\n.N=v\n.T\n");
        HiveFree(hive);
    }
}

TEST_F(HiveFileTest, RepeatedNamesMerge) {
    ASSERT_EQ(Load("A\n.x=1\nB\nA\n.y=2\n.x=3\nv=1\nv=2\n"), 0);
    EXPECT_EQ(Dump(root), "A\n.x=3\n.y=2\nv=2\nB\n");
    // Loading adds to what the hive already holds.
    ASSERT_EQ(Load("A\n.z=4\n", "more.hive"), 0);
    EXPECT_EQ(HiveGetInt(root, nullptr, 0, "A/z"), 4);
    EXPECT_EQ(HiveGetInt(root, nullptr, 0, "A/x"), 3);
}

TEST_F(HiveFileTest, SectionOverAValueFailsBeforeItsLinesGoAstray) {
    // Without the failure, ".B" would land in the last Section opened (P).
    EXPECT_EQ(Load("P\nA=1\nA\n.B=2\n"), 3);
    EXPECT_EQ(Dump(root), "P\nA=1\n");
    // A Value line over a Section has no effect.
    Hive other;
    HiveInit(&other);
    TestWriteFile(Path("v.hive"), "S\n.x=1\nS=2\n");
    EXPECT_EQ(HiveLoad(other, "v.hive"), 0);
    EXPECT_EQ(Dump(other), "S\n.x=1\n");
    HiveFree(other);
}

TEST_F(HiveFileTest, FormatLimits) {
    // Section lines to depth 126, Values to 127.
    std::string nest;
    for (int depth = 0; depth <= 126; ++depth)
        nest += std::string(depth, '.') + "s\n";
    std::string valueAt127 = nest + std::string(127, '.') + "v=1\n";
    EXPECT_EQ(Load(valueAt127), 0);
    Section deepest = root;
    for (int i = 0; i <= 126; ++i)
        deepest = HiveGetSection(root, deepest, "s");
    ASSERT_NE(deepest, nullptr);
    EXPECT_EQ(HiveGetInt(root, deepest, 0, "v"), 1);

    EXPECT_EQ(Load(nest + std::string(127, '.') + "t\n"), 128);

    // Names to 255 characters; longer ones stop the load at their line.
    std::string name255(255, 'n');
    std::string name256(256, 'n');
    EXPECT_EQ(Load("ok\n" + name255 + "\n." + name255 + "=1\n"), 0);
    EXPECT_EQ(HiveGetInt(root, HiveGetSection(root, nullptr, "%s", name255.c_str()), 0, "%s",
                         name255.c_str()),
              1);
    EXPECT_EQ(Load("ok\n" + name256 + "\n"), 2);
    EXPECT_EQ(Load("ok\n" + name256 + "=1\n"), 2);
}

TEST_F(HiveFileTest, LongLinesAreReadInPiecesOf1022) {
    // 1021 characters and LF: one piece. 1102 and LF: a piece of 1022, then
    // the rest as a line of its own (a Section here), then the depth rule
    // fails on line 4, counted in pieces.
    std::string fits = "F=" + std::string(1019, 'f');
    std::string longer = "K=" + std::string(1100, 'x');
    EXPECT_EQ(Load(fits + "\n" + longer + "\n..bad\n"), 4);
    EXPECT_EQ(strlen(HiveGetString(root, nullptr, "F")), 1019u);
    EXPECT_EQ(HiveGetString(root, nullptr, "K"), std::string(1020, 'x'));
    EXPECT_NE(HiveGetSection(root, nullptr, "%s", std::string(80, 'x').c_str()), nullptr);
}

TEST_F(HiveFileTest, Includes) {
    TestWriteFile(Path("inc.hive"), "Top\n.Inner=1\nX=2\n");
    // Under S at depth 1; the include line changes neither the latest
    // Section nor its depth; a missing include is passed over.
    ASSERT_EQ(Load("S\n.#include inc.hive\n.#include  missing.hive\n.After=3\n..bad\n"), 5);
    EXPECT_EQ(Dump(root), "S\n.Top\n..Inner=1\n.After=3\n.X=2\n");
}

TEST_F(HiveFileTest, AnIncludeThatCannotBeReadWholeFailsTheLoadAtItsLine) {
    // Passed over silently, each of these would lose the included part for
    // good at the next save. What was read before the failure stays.
    TestWriteFile(Path("depth.hive"), "Kept=1\n..Lost=2\n");
    TestWriteFile(Path("nul.hive"), Bytes("Kept=1\nLo\0st=2\n"));
    TestWriteFile(Path("value.hive"), "Kept=1\nS=1\nS\n");
    TestWriteFile(Path("ok.hive"), "Kept=1\n");
    std::string nested = "Kept=1\n#include depth.hive\n";
    TestWriteFile(Path("nested.hive"), nested);
    struct Case {
        const char* include;
        const char* faults;
    } cases[] = {
        {"depth.hive", ""},
        {"nul.hive", ""},
        {"value.hive", ""},
        {"nested.hive", ""},
        {"ok.hive", "fopen:ok.hive=13"}, // exists, but will not open
        {"ok.hive", "stat:ok.hive=13"},  // cannot even be looked at
        {"Z:\\proc\\self\\mem", ""},     // a regular file whose reading fails
    };
    for (const Case& c : cases) {
        Hive hive;
        HiveInit(&hive);
        TestWriteFile(Path("main.hive"), std::string("A\n.#include ") + c.include + "\nAfter=1\n");
        ASSERT_TRUE(SimFaultSet(c.faults));
        EXPECT_EQ(HiveLoad(hive, "main.hive"), 2) << c.include << " " << c.faults;
        SimFaultClear();
        EXPECT_EQ(HiveGetString(hive, nullptr, "After"), nullptr) << c.include;
        if (strcmp(c.faults, "") == 0 && c.include[0] != 'Z') {
            EXPECT_STREQ(HiveGetString(hive, nullptr, "A/Kept"), "1") << c.include;
        }
        HiveFree(hive);
    }
}

TEST_F(HiveFileTest, AnIncludeThatNamesNoRegularFileIsPassedOver) {
    ASSERT_EQ(RuntimeMkdir("adir"), 0);
    // A device never ends: reading it would hang the load.
    const char* targets[] = {"missing.hive", "no\\such\\dir\\x.hive", "adir", "Z:\\dev\\zero",
                             "Z:\\dev\\null"};
    for (const char* target : targets) {
        Hive hive;
        HiveInit(&hive);
        TestWriteFile(Path("main.hive"), std::string("A\n.#include ") + target + "\nAfter=1\n");
        EXPECT_EQ(HiveLoad(hive, "main.hive"), 0) << target;
        EXPECT_EQ(Dump(hive), "A\nAfter=1\n") << target;
        HiveFree(hive);
    }
}

TEST_F(HiveFileTest, ANodeThatCannotBeStoredFailsTheLoadAtItsLine) {
    // The heap blocks of the load: the hive's first piece of memory (its
    // texts and entry blocks, enough for all of this file), S's table, T's
    // table.
    struct Case {
        const char* faults;
        int32_t result;
        const char* tree;
    } cases[] = {
        {"HeapAlloc@1=8", 1, ""},
        {"HeapAlloc@2=8", 1, ""},
        {"HeapAlloc@3=8", 5, "S\n.x=1\n.y=2\nV=3\n"},
        {"", 0, "S\n.x=1\n.y=2\nT\n.z=4\nV=3\n"},
    };
    for (const Case& c : cases) {
        Hive hive;
        HiveInit(&hive);
        TestWriteFile(Path("m.hive"), "S\n.x=1\nV=3\n.y=2\nT\n.z=4\n");
        ASSERT_TRUE(SimFaultSet(c.faults));
        EXPECT_EQ(HiveLoad(hive, "m.hive"), c.result) << c.faults;
        SimFaultClear();
        EXPECT_EQ(Dump(hive), c.tree) << c.faults;
        HiveFree(hive);
    }
}

TEST_F(HiveFileTest, IncludeCyclesAndDeepChainsEnd) {
    // A file that includes itself many times over, and two that include
    // each other: each file is read once per chain, and the load ends.
    std::string self = "A\n";
    for (int i = 0; i < 50; ++i)
        self += "#include self.hive\n.#include self.hive\n";
    self += ".B=1\n";
    EXPECT_EQ(Load(self, "self.hive"), 0);
    EXPECT_EQ(Dump(root), "A\n.B=1\n");

    TestWriteFile(Path("one.hive"), "One=1\n#include two.hive\n");
    TestWriteFile(Path("two.hive"), "Two=2\n#include one.hive\n");
    Hive pair;
    HiveInit(&pair);
    EXPECT_EQ(HiveLoad(pair, "one.hive"), 0);
    EXPECT_EQ(Dump(pair), "One=1\nTwo=2\n");
    HiveFree(pair);

    // The same file spelt many ways, each spelling included at every level:
    // every spelling is the file being read, so none is read again.
    std::string spelt = "X=1\n";
    for (int i = 1; i <= 30; ++i)
        spelt += "#include ." + std::string(i, '/') + "spelt.hive\n";
    spelt += "#include SPELT.HIVE\n#include .\\sub\\..\\spelt.hive\n";
    spelt += "#include " + Path("spelt.hive") + "\n";
    ASSERT_EQ(RuntimeMkdir("sub"), 0);
    TestWriteFile(Path("spelt.hive"), spelt);
    Hive spelling;
    HiveInit(&spelling);
    EXPECT_EQ(HiveLoad(spelling, "spelt.hive"), 0);
    EXPECT_EQ(Dump(spelling), "X=1\n");
    HiveFree(spelling);
    Hive viaOther;
    HiveInit(&viaOther);
    TestWriteFile(Path("other.hive"), "Y=1\n#include ./spelt.hive\n");
    spelt += "#include ./OTHER.hive\n";
    TestWriteFile(Path("spelt.hive"), spelt);
    EXPECT_EQ(HiveLoad(viaOther, "other.hive"), 0);
    EXPECT_EQ(Dump(viaOther), "Y=1\nX=1\n");
    HiveFree(viaOther);

    // A chain of 20 files: 16 levels of includes below the first are read,
    // and the deeper rest fails the load rather than go missing.
    for (int i = 0; i < 20; ++i)
        TestWriteFile(Path("chain" + std::to_string(i) + ".hive"),
                      "L" + std::to_string(i) + "=1\n#include chain" + std::to_string(i + 1) +
                          ".hive\n");
    Hive chain;
    HiveInit(&chain);
    EXPECT_EQ(HiveLoad(chain, "chain0.hive"), 2);
    EXPECT_EQ(HiveGetInt(chain, nullptr, 0, "L16"), 1);
    EXPECT_EQ(HiveGetInt(chain, nullptr, 0, "L17"), 0);
    HiveFree(chain);
}

TEST_F(HiveFileTest, OpenAndReadFailures) {
    HiveSetInt(root, nullptr, 1, "keep");
    EXPECT_EQ(HiveLoad(root, "missing.hive"), -1);
    EXPECT_EQ(HiveLoad(root, "/no/such/dir/x.hive"), -1);
    TestWriteFile(Path("x.hive"), "New=1\n");
    ASSERT_TRUE(SimFaultSet("fopen:x.hive=13"));
    EXPECT_EQ(HiveLoad(root, "x.hive"), -1);
    EXPECT_EQ(Dump(root), "keep=1\n");
    // A read that fails is not a clean end of file: its line is reported.
    EXPECT_EQ(HiveLoad(root, "/proc/self/mem"), 1);
}

TEST_F(HiveFileTest, LoadIntoAStartSection) {
    Section s = HiveMakeSection(root, nullptr, "S");
    TestWriteFile(Path("part.hive"), "A=1\nB\n.C=2\n");
    EXPECT_EQ(HiveLoadInto(root, "part.hive", s), 0);
    EXPECT_EQ(Dump(root), "S\n.A=1\n.B\n..C=2\n");
}

TEST_F(HiveFileTest, LoadFromStandardInputLeavesItOpen) {
    TestWriteFile(Path("stdin.hive"), "A\n.B=1\n");
    ASSERT_NE(freopen(Path("stdin.hive").c_str(), "r", stdin), nullptr);
    EXPECT_EQ(HiveLoad(root, nullptr), 0);
    EXPECT_EQ(Dump(root), "A\n.B=1\n");
    EXPECT_EQ(fgetc(stdin), EOF);
    EXPECT_FALSE(ferror(stdin));
    clearerr(stdin);
    rewind(stdin); // still open: it can be read again
    EXPECT_EQ(fgetc(stdin), 'A');
}

TEST_F(HiveFileTest, MalformedInputNeverCrashes) {
    std::mt19937 random(20240601);
    for (int round = 0; round < 200; ++round) {
        std::string garbage;
        size_t size = random() % 4000;
        for (size_t i = 0; i < size; ++i) {
            // Mostly the format's own characters, with NULs and high bytes.
            static const char alphabet[] = ".=\\\"# \t\r\nab%\0\xff";
            garbage +=
                random() % 3 ? alphabet[random() % (sizeof alphabet - 1)] : (char)(random() % 256);
        }
        Hive hive;
        HiveInit(&hive);
        TestWriteFile(Path("garbage.hive"), garbage);
        int32_t result = HiveLoad(hive, "garbage.hive");
        EXPECT_GE(result, 0);
        EXPECT_EQ(HiveSave(hive, "garbage.out"), 0);
        HiveFree(hive);
    }
}

TEST_F(HiveFileTest, ALineHoldingANulFailsTheLoadAtItsLine) {
    // Cut at the NUL, the line would be stored as something else than it says.
    struct Case {
        std::string content;
        int32_t result;
        const char* tree;
    } cases[] = {
        {Bytes("A\0junk\n.B=1\n"), 1, ""},
        {Bytes("A\n.B=1\0x\n..C\n"), 2, "A\n"},
        {Bytes("A\n.B=1\n\0"), 3, "A\n.B=1\n"},
        // In the second piece of a long line: pieces count as lines.
        {"A=" + std::string(1100, 'x') + Bytes("\0\n"), 2, nullptr},
    };
    for (const Case& c : cases) {
        Hive hive;
        HiveInit(&hive);
        TestWriteFile(Path("nul.hive"), c.content);
        EXPECT_EQ(HiveLoad(hive, "nul.hive"), c.result) << c.result;
        if (c.tree) {
            EXPECT_EQ(Dump(hive), c.tree);
        }
        HiveFree(hive);
    }
}

TEST_F(HiveFileTest, SaveAndReloadGiveTheSameTree) {
    Section product = HiveMakeSection(root, nullptr, "Product");
    HiveSetString(root, product, "C:\\Prod", "InstallDir");
    HiveSetString(root, product, "with = sign", "Title");
    HiveSetString(root, product, "", "Empty");
    for (int i = 0; i < 30; ++i) {
        HiveSetInt(root, nullptr, i, "/Patches/P%d/Uses/c%d", i, i % 7);
        HiveSetInt(root, nullptr, i, "/Components/c%d/Revisions/%d/RefCount", i % 7, i);
        Section revision = HiveGetSection(root, nullptr, "/Components/c%d/Revisions/%d", i % 7, i);
        HiveSetString(root, revision, "x.dll", "a\\=b%d", i);
    }
    ASSERT_EQ(HiveSave(root, "first.hive"), 0);
    Hive again;
    HiveInit(&again);
    ASSERT_EQ(HiveLoad(again, "first.hive"), 0);
    EXPECT_EQ(Content(again), Content(root));
    EXPECT_EQ(Content(again).size(),
              200u); // 4 under Product, 91 under Patches, 105 under Components
    HiveFree(again);
}

// A Ctrl-Z is an ordinary byte of a value: a text-mode read would end the
// manifest there, and the next save would write what was left.
TEST_F(HiveFileTest, ACtrlZInAValueSurvivesALoadAndASave) {
    ASSERT_EQ(Load("Components\r\n.core\r\n..Title=a\x1a"
                   "b\r\n..Only=\x1a\r\nPatches\r\n.P1\r\n..Uses\r\n...core=1\r\n"),
              0);
    EXPECT_STREQ(HiveGetString(root, nullptr, "/Components/core/Title"), "a\x1a"
                                                                         "b");
    EXPECT_STREQ(HiveGetString(root, nullptr, "/Components/core/Only"), "\x1a");
    EXPECT_EQ(HiveGetInt(root, nullptr, -1, "/Patches/P1/Uses/core"), 1);
    ASSERT_EQ(HiveSave(root, "z.hive"), 0);
    EXPECT_NE(TestReadFile(Path("z.hive"))
                  .find("Title=a\x1a"
                        "b\r\n"),
              std::string::npos);
    ExpectReloadsAsRoot("z.hive");
}

// The reader reads a file's bytes and makes CR LF one line end itself, in
// reads of 256 KB: a CR LF across the first read's end is still one, so a
// line of 1021 characters and its end stays one piece.
TEST_F(HiveFileTest, ACrLfAcrossAReadIsOneLineEnd) {
    const size_t kFirstRead = 1 << 18;
    const std::string fill(1019, 'f');
    const size_t before = kFirstRead - 1 - 2 - fill.size(); // where "Z=" begins
    std::string text;
    for (int i = 0; before - text.size() > 600; ++i)
        text += "V" + std::to_string(i) + "=x\r\n";
    text += "P=" + std::string(before - text.size() - 4, 'p') + "\r\n";
    text += "Z=" + fill + "\r\nE=e\r\n";
    ASSERT_EQ(text[kFirstRead - 1], '\r');
    ASSERT_EQ(Load(text), 0);
    EXPECT_EQ(HiveGetString(root, nullptr, "Z"), fill);
    EXPECT_STREQ(HiveGetString(root, nullptr, "E"), "e");
}

TEST_F(HiveFileTest, SaveWritesTheBytesOfATextStream) {
    // The save ends its lines itself: its file must hold what the same lines
    // written through a text stream hold, LF inside a text and CR included,
    // across many of the writer's flushes.
    HiveSetString(root, nullptr, "two\nlines", "Lf");
    HiveSetString(root, nullptr, "cr\rmid", "Cr");
    HiveSetString(root, nullptr, "\n", "Only");
    HiveMakeSection(root, nullptr, "Sec\ntion");
    Section wide = HiveMakeSection(root, nullptr, "Wide");
    for (int i = 0; i < 40000; ++i)
        HiveSetInt(root, wide, i, "bin\\module%06d.dll", i);
    ASSERT_EQ(HiveSave(root, "saved.hive"), 0);
    FILE* text = RuntimeFopen("text.hive", "w");
    ASSERT_NE(text, nullptr);
    ASSERT_EQ(HiveWriteSection(root, text, 0), 0);
    fclose(text);
    std::string saved = TestReadFile(Path("saved.hive"));
    EXPECT_GT(saved.size(), 1000000u);
    EXPECT_EQ(saved, TestReadFile(Path("text.hive")));
    EXPECT_NE(saved.find("Lf=two\r\nlines\r\n"), std::string::npos);
}

TEST_F(HiveFileTest, ValuesTheReaderWouldTrimSurviveASaveInQuotes) {
    // Each line is loaded, saved and loaded again: the value must come back
    // exactly, and a second save must write the same bytes as the first.
    struct Case {
        const char* line;
        const char* value;
        const char* saved; // the saved line, without its CR LF
    } cases[] = {
        // A quoted command line: its opening quote used to be lost.
        {"V=\"\"C:\\Prod\\bin\\ui tool.sh\" first\"", "\"C:\\Prod\\bin\\ui tool.sh\" first",
         "V=\"\"C:\\Prod\\bin\\ui tool.sh\" first\""},
        {"V=\"  two blanks\"", "  two blanks", "V=\"  two blanks\""},
        {"V=\"\tx\"", "\tx", "V=\"\tx\""},
        {"V=\"\"\"", "\"", "V=\"\"\""},
        {"V=\"\"\"\"", "\"\"", "V=\"\"\"\""},
        {"V=\"\"quoted\"\"", "\"quoted\"", "V=\"\"quoted\"\""},
        {"V=\" \"", " ", "V=\" \""},
        // Nothing else is quoted.
        {"V=\"plain\"", "plain", "V=plain"},
        {"V=x\"y\"", "x\"y\"", "V=x\"y\""},
        {"V=ends in a quote\"", "ends in a quote\"", "V=ends in a quote\""},
        {"V=trailing  ", "trailing  ", "V=trailing  "},
        {"V=", "", "V="},
        {"V=a=b\\", "a=b\\", "V=a=b\\"},
    };
    for (const Case& c : cases) {
        Hive first;
        HiveInit(&first);
        TestWriteFile(Path("q.hive"), std::string(c.line) + "\n");
        ASSERT_EQ(HiveLoad(first, "q.hive"), 0) << c.line;
        EXPECT_STREQ(HiveGetString(first, nullptr, "V"), c.value) << c.line;
        ASSERT_EQ(HiveSave(first, "q1.hive"), 0);
        std::string saved = TestReadFile(Path("q1.hive"));
        EXPECT_EQ(saved, std::string(c.saved) + "\r\n") << c.line;

        Hive again;
        HiveInit(&again);
        ASSERT_EQ(HiveLoad(again, "q1.hive"), 0) << c.line;
        EXPECT_EQ(Content(again), Content(first)) << c.line;
        ASSERT_EQ(HiveSave(again, "q2.hive"), 0);
        EXPECT_EQ(TestReadFile(Path("q2.hive")), saved) << c.line;
        HiveFree(again);
        HiveFree(first);
    }
}

// A CR that ends a file's last line (no LF after it) stays in the name or
// value; written before a line end, the reader would take it for part of a
// CR LF. A value ending in CR goes in quotes. A Section name has no form the
// reader takes back whole: the save fails and the old file stays, rather than
// write a manifest that loads another tree. A Value's name keeps its CR
// before the "=" and saves as ever.
TEST_F(HiveFileTest, ACrBeforeTheLineEndSurvivesASaveOrFailsIt) {
    TestWriteFile(Path("v.hive"), "Key\r=1\r\nV=cr\r");
    ASSERT_EQ(HiveLoad(root, "v.hive"), 0);
    EXPECT_STREQ(HiveGetString(root, nullptr, "V"), "cr\r");
    ASSERT_EQ(HiveSave(root, "v1.hive"), 0);
    EXPECT_EQ(TestReadFile(Path("v1.hive")), "Key\r=1\r\nV=\"cr\r\"\r\n");
    ExpectReloadsAsRoot("v1.hive");

    TestWriteFile(Path("s.hive"), "Name\r");
    ASSERT_EQ(HiveLoad(root, "s.hive"), 0);
    ASSERT_NE(nullptr, HiveGetSection(root, nullptr, "Name\r"));
    TestWriteFile(Path("m.hive"), "Old=1\r\n");
    EXPECT_EQ(HiveSave(root, "m.hive"), -1);
    EXPECT_EQ(TestReadFile(Path("m.hive")), "Old=1\r\n");
    EXPECT_FALSE(TestFileExists(Path("m.hive.new")));
}

// A top-level name that begins with a dot comes from a line that begins with
// a blank; saved without it, the dots read as depth and the tree changed (or
// the file no longer loaded). Below the top level (where an include at depth
// 1 puts such a line) no line can hold it: the save fails, the old file stays.
TEST_F(HiveFileTest, ANameBeginningWithADotKeepsItsBlankAtTheTopAndFailsTheSaveBelow) {
    TestWriteFile(Path("d.hive"), "A\n .v=1\n ..\n.x=2\n");
    ASSERT_EQ(HiveLoad(root, "d.hive"), 0);
    EXPECT_STREQ(HiveGetString(root, nullptr, ".v"), "1");
    EXPECT_STREQ(HiveGetString(root, nullptr, "../x"), "2");
    ASSERT_EQ(HiveSave(root, "d1.hive"), 0);
    ExpectReloadsAsRoot("d1.hive");
    EXPECT_NE(TestReadFile(Path("d1.hive")).find(" .v=1\r\n"), std::string::npos);

    for (const char* line : {" .s", " .v=1"}) {
        Hive nested;
        HiveInit(&nested);
        TestWriteFile(Path("inc.hive"), line);
        TestWriteFile(Path("n.hive"), "A\n.#include inc.hive\n");
        ASSERT_EQ(HiveLoad(nested, "n.hive"), 0);
        ASSERT_EQ(HiveGetString(nested, nullptr, "A/.v") != nullptr, line[3] == '=');
        TestWriteFile(Path("m.hive"), "Old=1\r\n");
        EXPECT_EQ(HiveSave(nested, "m.hive"), -1) << line;
        EXPECT_EQ(TestReadFile(Path("m.hive")), "Old=1\r\n");
        HiveFree(nested);
    }
}

// The reader takes a line of more than 1022 characters (its line end
// counted as one) in pieces, each a line of its own: a node whose line would
// be longer fails the save (it comes from the program, or from an include
// that puts a file's long lines deeper), and the old file stays.
TEST_F(HiveFileTest, ALineLongerThanTheReaderTakesFailsTheSave) {
    HiveSetString(root, nullptr, std::string(1019, 'x').c_str(), "V");
    ASSERT_EQ(HiveSave(root, "fits.hive"), 0);
    ExpectReloadsAsRoot("fits.hive");

    HiveSetString(root, nullptr, std::string(1020, 'x').c_str(), "V");
    TestWriteFile(Path("m.hive"), "Old=1\r\n");
    EXPECT_EQ(HiveSave(root, "m.hive"), -1);
    EXPECT_EQ(TestReadFile(Path("m.hive")), "Old=1\r\n");
}

TEST_F(HiveFileTest, SaveReplacesTheTargetOnlyWhenComplete) {
    HiveSetInt(root, nullptr, 1, "New");
    const std::string target = Path("m.hive");
    const std::string old = "Old=1\r\n";

    struct Case {
        const char* name;
        const char* faults;
        bool fullDisk;
    } failures[] = {
        {"replacement refused", "MoveFileExA=5", false},
        {"new file not created", "fopen:m.hive.new=13", false},
        {"disk full while writing", "", true},
    };
    for (const Case& c : failures) {
        TestWriteFile(target, old);
        if (c.fullDisk) {
            ASSERT_EQ(symlink("/dev/full", (target + ".new").c_str()), 0);
        }
        ASSERT_TRUE(SimFaultSet(c.faults));
        EXPECT_EQ(HiveSave(root, "m.hive"), -1) << c.name;
        SimFaultClear();
        EXPECT_EQ(TestReadFile(target), old) << c.name;
        EXPECT_FALSE(TestFileExists(target + ".new")) << c.name;
    }

    EXPECT_EQ(HiveSave(root, "m.hive"), 0);
    EXPECT_EQ(TestReadFile(target), "New=1\r\n");
    EXPECT_FALSE(TestFileExists(target + ".new"));
    EXPECT_EQ(HiveSave(root, "no/such/dir/m.hive"), -1);
    EXPECT_EQ(HiveSave(root, ("/" + std::string(600, 'x')).c_str()), -1);
}

TEST_F(HiveFileTest, SaveOnTheOlderFamilyMovesTheOldFileAside) {
    ASSERT_TRUE(SimSetOlderFamily(1));
    HiveSetInt(root, nullptr, 1, "New");
    const std::string target = Path("m.hive");

    // No file yet, then a file to replace, while an aside name is taken.
    EXPECT_EQ(HiveSave(root, "m.hive"), 0);
    EXPECT_EQ(TestReadFile(target), "New=1\r\n");
    TestWriteFile(target + ".old", "someone else's");
    HiveSetInt(root, nullptr, 2, "New");
    EXPECT_EQ(HiveSave(root, "m.hive"), 0);
    EXPECT_EQ(TestReadFile(target), "New=2\r\n");
    EXPECT_EQ(TestReadFile(target + ".old"), "someone else's");
    EXPECT_FALSE(TestFileExists(target + ".old1"));
    EXPECT_FALSE(TestFileExists(target + ".new"));

    // Moving the new file in fails: the old one is put back.
    HiveSetInt(root, nullptr, 3, "New");
    ASSERT_TRUE(SimFaultSet("rename:m.hive.new=13"));
    EXPECT_EQ(HiveSave(root, "m.hive"), -1);
    SimFaultClear();
    EXPECT_EQ(TestReadFile(target), "New=2\r\n");
    EXPECT_FALSE(TestFileExists(target + ".old1"));
    EXPECT_FALSE(TestFileExists(target + ".new"));

    // Moving the old file aside fails: nothing changes.
    ASSERT_TRUE(SimFaultSet("rename@1=13"));
    EXPECT_EQ(HiveSave(root, "m.hive"), -1);
    SimFaultClear();
    EXPECT_EQ(TestReadFile(target), "New=2\r\n");
    EXPECT_FALSE(TestFileExists(target + ".new"));
}

TEST_F(HiveFileTest, SaveWithoutPathWritesStandardOutput) {
    HiveSetInt(root, nullptr, 1, "A/B");
    fflush(stdout);
    int saved = dup(1);
    FILE* capture = fopen(Path("stdout.txt").c_str(), "w");
    ASSERT_NE(capture, nullptr);
    dup2(fileno(capture), 1);
    int32_t result = HiveSave(root, nullptr);
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    fclose(capture);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(TestReadFile(Path("stdout.txt")), "A\n.B=1\n");
}

} // namespace
