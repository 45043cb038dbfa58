// The run up to the removal step: discovery, settings, exit codes, listing.
#include "cli/driver.h"
#include "cli/manifest.h"
#include "support/testenv.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

namespace {

struct RunResult {
    int code;
    std::string out;
};

// Runs the whole program in this process and returns its exit code with what it wrote to standard
// output. Relative file names in the arguments are found in the test's work directory, which is
// why tests write files through Work and pass the bare name.
RunResult Drive(std::vector<std::string> words) {
    // The program name goes in before the pointers are taken, since inserting moves the strings
    // and would leave earlier pointers stale.
    words.insert(words.begin(), "fixwright");
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    testing::internal::CaptureStdout();
    int code = DriverRun((int)argv.size(), argv.data());
    fflush(stdout);
    return {code, testing::internal::GetCapturedStdout()};
}

// Leading dots give an entry's depth. Both directories are set here, so a manifest built on this
// text gets past the checks that end with codes 3 and 4.
const std::string kProduct = "Product\n.InstallDir=C:\\Prod\n.BackupDir=C:\\Backup\n";

// A manifest whose patches are made in the order given.
std::string Manifest(const std::vector<std::string>& patches,
                     const std::string& product = kProduct) {
    // For p1 and p2 the part after the product reads Patches, .p1, ..Uses, .p2, ..Uses, one entry
    // to a line.
    std::string text = product + "Patches\n";
    for (const std::string& patch : patches)
        text += "." + patch + "\n..Uses\n";
    return text;
}

std::string Work(const std::string& name) {
    return TestWorkDir() + "/" + name;
}

// Gives the host path of the patch registry file inside the simulated C: drive and makes its
// directory. The file itself is left for the caller to write.
std::string RegistryFile() {
    TestMakeDirs(TestMachineRoot() + "/drive_c/Windows/System32");
    return TestMachineRoot() + "/drive_c/Windows/System32/zelpatches.hive";
}

// Tests that write manifests share the work directory and the simulated machine, so they belong on
// this fixture, which removes the files by name after each test.
class Startup : public testing::Test {
  protected:
    void TearDown() override {
        // A default manifest left behind would be picked up by a later test that expects none or a
        // different one. Names that do not exist are harmless, as the result of remove is ignored.
        // A test that writes a new file name should add it here.
        for (const char* name : {".manifest.hive", "../.manifest.hive", "../patches/.manifest.hive",
                                 "m.hive", "other.hive"})
            remove(Work(name).c_str());
        remove((TestMachineRoot() + "/drive_c/Windows/System32/zelpatches.hive").c_str());
    }
};

TEST_F(Startup, HelpEndsWithCodeOneWithoutReadingTheManifest) {
    RunResult run = Drive({"-h"});
    EXPECT_EQ(run.code, 1);
    // rfind with position 0 can match only at the start of the text, so this checks that the
    // output begins with the usage line.
    EXPECT_EQ(run.out.rfind("Usage: fixwright <options>\n", 0), 0u);
    // No manifest exists at this point, so an attempt to find or load one would have printed a
    // message with this word.
    EXPECT_EQ(run.out.find("Failed"), std::string::npos);
}

TEST_F(Startup, ManifestFailuresEndWithCodeTwo) {
    RunResult none = Drive({});
    EXPECT_EQ(none.code, 2);
    EXPECT_EQ(none.out, "Failed to detect manifest location. Please specify with the -m option.\n");

    RunResult missing = Drive({"-m", "nowhere.hive"});
    EXPECT_EQ(missing.code, 2);
    EXPECT_EQ(missing.out, "Failed to load manifest file `nowhere.hive'.\n"
                           "Manifest `nowhere.hive' does not exist (error 2).\n");

    // A file that breaks the format part-way is not a loaded manifest, and
    // -m does not fall back to the default list.
    TestWriteFile(Work(".manifest.hive"), Manifest({"p1"}));
    TestWriteFile(Work("m.hive"), kProduct + "......TooDeep\n");
    RunResult broken = Drive({"-m", "m.hive"});
    EXPECT_EQ(broken.code, 2);
    EXPECT_EQ(broken.out,
              "Failed to load manifest file `m.hive'.\n"
              "Manifest `m.hive' is damaged at line " +
                  std::to_string(std::count(kProduct.begin(), kProduct.end(), '\n') + 1) +
                  ": that line breaks the manifest's format.\n");

    // The fixture does not remove this directory, so no other test should use the name for a file.
    TestMakeDirs(Work("dir.hive"));
    RunResult directory = Drive({"-m", "dir.hive"});
    EXPECT_EQ(directory.code, 2);
    EXPECT_EQ(directory.out, "Failed to load manifest file `dir.hive'.\n"
                             "Manifest `dir.hive' is a directory.\n");
}

// A directive counts as missing when its entry is absent and also when the entry has no value,
// even if it has children, as InstallDir has in the second case.
TEST_F(Startup, MissingDirectoriesEndWithCodesThreeAndFour) {
    struct Case {
        const char* product;
        int code;
        const char* out;
    } cases[] = {
        {"Product\n.BackupDir=B\n", 3, "Manifest `m.hive' is missing an InstallDir directive.\n"},
        {"Product\n.InstallDir\n..x=1\n.BackupDir=B\n", 3,
         "Manifest `m.hive' is missing an InstallDir directive.\n"},
        {"Product\n.InstallDir=I\n", 4, "Manifest `m.hive' is missing a BackupDir directive.\n"},
        {"Product\n.InstallDir=I\n.BackupDir\n", 4,
         "Manifest `m.hive' is missing a BackupDir directive.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.product);
        TestWriteFile(Work("m.hive"), Manifest({"p1"}, c.product));
        RunResult run = Drive({"-m", "m.hive"});
        EXPECT_EQ(run.code, c.code);
        EXPECT_EQ(run.out, c.out);
    }
}

TEST_F(Startup, ListingFollowsTheWalkOrderAndTheFilter) {
    // The stray entry lands under Patches, after p6, but carries a value; none of the expected
    // listings shows it.
    TestWriteFile(Work("m.hive"),
                  Manifest({"p1", "p2", "p3", "p4", "p5", "p6"}) + ".Stray=value\n");
    // Six patches make the walk order visible: p1, p5, p4, p3, p2, p6 rather than the order in the
    // file. The filter matches part of a name, so -l3 finds p3, and an empty filter lists them
    // all.
    struct Case {
        std::vector<std::string> args;
        const char* out;
    } cases[] = {
        {{}, "p1\np5\np4\np3\np2\np6\n"},
        {{"-l", ""}, "p1\np5\np4\np3\np2\np6\n"},
        {{"-l3"}, "p3\n"},
        {{"-l", "P"}, ""}, // case-sensitive
        // -R alone lists everything first, then says that it takes nothing.
        {{"-R", "zzz"}, "p1\np5\np4\np3\np2\np6\nNo installed patch matches `zzz'.\n"},
        {{"-l", "p2", "-R", "zzz"}, "p2\nNo installed patch matches `zzz'.\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"-m", "m.hive"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(args.size() > 2 ? args[2] : "(none)");
        RunResult run = Drive(args);
        EXPECT_EQ(run.code, 0);
        EXPECT_EQ(run.out, c.out);
    }
}

// The files are added from the last place in the list to the first and stay in place, so each run
// has one more candidate and must prefer the newest.
TEST_F(Startup, DefaultListIsTriedInOrder) {
    TestMakeDirs(Work("../patches"));
    TestWriteFile(Work("../patches/.manifest.hive"), Manifest({"third"}));
    EXPECT_EQ(Drive({}).out, "third\n");
    TestWriteFile(Work("../.manifest.hive"), Manifest({"second"}));
    EXPECT_EQ(Drive({}).out, "second\n");
    TestWriteFile(Work(".manifest.hive"), Manifest({"first"}));
    EXPECT_EQ(Drive({}).out, "first\n");
}

TEST_F(Startup, BrokenCandidateIsDiscardedWhole) {
    // The first candidate's lines before the fault must not leak into the
    // manifest that is found next (nor into a later save of it).
    TestWriteFile(Work(".manifest.hive"), Manifest({"ghost"}) + "......TooDeep\n");
    // The whole output is compared, so a ghost entry left over from the first candidate would show
    // up beside real.
    TestWriteFile(Work("../.manifest.hive"), Manifest({"real"}));
    RunResult run = Drive({});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "real\n");
}

TEST_F(Startup, ProductLookupThroughThePatchRegistryFile) {
    std::string registry = RegistryFile();
    TestWriteFile(Work("other.hive"), Manifest({"from-registry"}));
    TestWriteFile(Work(".manifest.hive"), Manifest({"from-default"}));
    // The second entry names a manifest that does not exist, for the case where the product is
    // known but its file cannot be loaded.
    TestWriteFile(registry, "Acme/Widget=other.hive\nBroken=nowhere.hive\n");

    // The product name is one literal key, "/" and all.
    EXPECT_EQ(Drive({"-p", "Acme/Widget"}).out, "from-registry\n");
    // An unknown product or an unreadable manifest falls back silently.
    EXPECT_EQ(Drive({"-p", "Nobody"}).out, "from-default\n");
    EXPECT_EQ(Drive({"-p", "Broken"}).out, "from-default\n");
    // -m wins over -p, and the -p manifest is not read into the same hive.
    TestWriteFile(Work("m.hive"), Manifest({"from-m"}));
    EXPECT_EQ(Drive({"-m", "m.hive", "-p", "Acme/Widget"}).out, "from-m\n");

    // With the registry file gone, the lookup that succeeded above must fall back to the default
    // list without a message.
    remove(registry.c_str());
    EXPECT_EQ(Drive({"-p", "Acme/Widget"}).out, "from-default\n");
}

TEST_F(Startup, ProductManifestBrokenPartWayIsDiscarded) {
    std::string registry = RegistryFile();
    // The ghost patch is well formed and comes before the damaged line, so it has been read by the
    // time the fault is met.
    TestWriteFile(Work("other.hive"), Manifest({"ghost"}) + "......TooDeep\n");
    TestWriteFile(Work(".manifest.hive"), Manifest({"real"}));
    TestWriteFile(registry, "Acme=other.hive\n");
    RunResult run = Drive({"-p", "Acme"});
    EXPECT_EQ(run.out, "real\n");
}

// The result is a Windows path, while RegistryFile gives the host path of the same file; the two
// must keep naming the same place.
TEST(ManifestRegistryPath, NamesTheFileInTheSystemDirectory) {
    char path[256];
    ASSERT_EQ(ManifestRegistryPath(path, sizeof path), 1);
    EXPECT_STREQ(path, "C:\\Windows\\System32\\zelpatches.hive");
    // The path is 35 characters long and needs 36 bytes with its terminator, so a buffer of 10
    // must give 0 rather than a shortened path.
    char tiny[10];
    EXPECT_EQ(ManifestRegistryPath(tiny, sizeof tiny), 0);
}

} // namespace
