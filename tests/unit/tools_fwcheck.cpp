// fwcheck's command line (fixwright's letters, its own long options) and the
// JSON strings of its documents.
#include "fwcheck.h"
#include "hive/hivefile.h"
#include "support/runstate.h"
#include "support/testenv.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdlib.h>
#include <string>
#include <vector>

namespace {

// The options point into the words, which live as long as the result.
struct Parsed {
    int ok;
    CheckOptions options;
    // Shared ownership keeps the strings in place when a Parsed is copied or moved, so the
    // pointers in options stay good.
    std::shared_ptr<std::vector<std::string>> words;
};

Parsed Parse(std::vector<std::string> given) {
    auto words = std::make_shared<std::vector<std::string>>(std::move(given));
    // The program name takes the place of argv[0]. It must go in before the pointers are taken,
    // because inserting moves the strings.
    words->insert(words->begin(), "fwcheck");
    // This array may go away on return, since the options point at the characters of the words and
    // not at its entries.
    std::vector<char*> argv;
    for (std::string& word : *words)
        argv.push_back(word.data());
    Parsed parsed{0, {}, words};
    parsed.ok = CheckParseOptions((int)argv.size(), argv.data(), &parsed.options);
    return parsed;
}

std::string Text(const char* text) {
    // A std::string must not be built from null, so an option that was not given gets a text of
    // its own.
    return text ? text : "<none>";
}

TEST(FwcheckOptions, ValuesFollowTheirLetterOrComeNext) {
    // The value starts right after the letter, so "-rKB100" gives "KB100"; the other form below
    // takes the whole next word, blanks included.
    Parsed attached = Parse({"-rKB100", "-mC:\\m.hive", "-f", "--json"});
    ASSERT_EQ(1, attached.ok);
    EXPECT_EQ("KB100", Text(attached.options.remove));
    EXPECT_EQ("C:\\m.hive", Text(attached.options.manifest));
    EXPECT_TRUE(attached.options.force);
    EXPECT_TRUE(attached.options.json);

    Parsed next = Parse({"-R", "*", "-p", "Acme Widget", "--list"});
    ASSERT_EQ(1, next.ok);
    EXPECT_EQ("*", Text(next.options.pattern));
    EXPECT_EQ("Acme Widget", Text(next.options.product));
    EXPECT_TRUE(next.options.list);
    EXPECT_FALSE(next.options.force);
    // A value may itself begin with "-", as fixwright allows.
    Parsed odd = Parse({"-r", "-odd"});
    EXPECT_EQ("-odd", Text(odd.options.remove));
}

// Besides unknown names, this refuses a bare word, a lone "-", "-r" with no value after it, and
// "-fv", because "-f" takes no value and letters cannot be combined.
TEST(FwcheckOptions, WhatIsNoOptionIsRefused) {
    for (std::vector<std::string> words : std::vector<std::vector<std::string>>{
             {"-x"}, {"--frob"}, {"KB100"}, {"-r"}, {"-fv"}, {"-"}}) {
        SCOPED_TRACE(words[0]);
        EXPECT_EQ(0, Parse(words).ok);
    }
    EXPECT_TRUE(Parse({"-h"}).options.help);
    EXPECT_TRUE(Parse({"--help"}).options.help);
}

TEST(FwcheckJson, StringsAreEscapedToPlainAscii) {
    struct Case {
        std::string text;
        const char* json;
    };
    const Case cases[] = {
        {"C:\\Program Files\\x.dll", "\"C:\\\\Program Files\\\\x.dll\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"tab\there\nline", "\"tab\\u0009here\\u000aline\""},
        {"caf\xe9 \x80\x7f", "\"caf\\u00e9 \\u0080\\u007f\""},
        {"", "\"\""},
    };
    for (const Case& c : cases) {
        // The escaped form labels the case because it is plain ASCII, unlike some of the texts.
        SCOPED_TRACE(c.json);
        EXPECT_EQ(c.json, CheckJsonString(c.text));
    }
}

// A script's directory and command are planned as the removal makes them,
// the scratch directory included: under a relative TMP it is absolute.
TEST(FwcheckScripts, TheScratchDirectoryIsPlannedWhereTheRemovalMakesIt) {
    std::string work = TestWorkDir();
    TestMakeDirs(work + "/rel");
    TestMakeDirs(work + "/backup");
    TestWriteFile(work + "/backup/c-0.bak", "not read here");
    // The value under Uninstall starts with the directory to run in, and the rest is the command;
    // $TEMPDIR stands in both.
    TestWriteFile(work + "/m.hive", "Components\n.c\n..CurrentRevision=1\n..Revisions\n...1\n"
                                    "....Files\n..Uninstall\n...1=$TEMPDIR run.cmd $TEMPDIR\n");
    // A relative TMP is the point of the test: "rel" has to be resolved against the work
    // directory.
    setenv("TMP", "rel", 1);
    std::string install = work + "\\prod", backup = work + "\\backup";
    RunSettings.InstallDir = install.c_str();
    RunSettings.BackupDir = backup.c_str();
    Hive root = nullptr;
    ASSERT_NE(nullptr, HiveInit(&root));
    ASSERT_EQ(0, HiveLoad(root, "m.hive"));
    CheckWorld world;
    bool checkOk, commitOk;
    ComponentPlan plan = CheckPlanComponent(root, "c", 1, false, &world, &checkOk, &commitOk);
    // Stops here if no script was planned, since the checks below read the first entry.
    ASSERT_EQ(1u, plan.scripts.size());
    // The work directory, the relative TMP and the planned scratch name, joined into one absolute
    // path.
    std::string scratch = work + "\\rel\\.fwrtN";
    EXPECT_EQ(scratch, plan.scripts[0].directory);
    // $TEMPDIR in the command is replaced by the same path as the directory, so the script is told
    // where it runs.
    EXPECT_EQ("run.cmd " + scratch, plan.scripts[0].command);
    HiveFree(root);
}

// A script's program is looked for as the removal starts it: a bare name in
// the system directory, the Windows directory and PATH (never in the
// working directory, unless a token put it there), a path from the working
// directory, ".exe" tried when the name has no extension.
TEST(FwcheckScripts, TheProgramIsLookedForWhereTheRemovalStartsIt) {
    std::string work = TestWorkDir();
    TestMakeDirs(work + "/onpath");
    TestMakeDirs(work + "/prod/bin");
    TestWriteFile(work + "/onpath/tool.exe", "x");
    TestWriteFile(work + "/prod/planted.exe", "x");
    TestWriteFile(work + "/prod/bin/helper.cmd", "x");
    TestWriteFile(work + "/prod/Has Blank.exe", "x");
    std::string sys = TestMachineRoot() + "/drive_c/Windows/System32";
    TestMakeDirs(sys);
    TestWriteFile(sys + "/sysprog.exe", "x");
    TestWriteFile(TestMachineRoot() + "/drive_c/Windows/winprog.exe", "x");
    // A host PATH, ":" between its directories, as a simulated machine has it.
    setenv("PATH", ("/nonexistent:" + work + "/onpath").c_str(), 1);
    std::string prod = work + "/prod";
    struct Case {
        const char* command;
        int bareHere;
        int found;
        const char* program;
    };
    const Case cases[] = {
        {"tool /x", 0, 1, "tool"},                // PATH, with ".exe"
        {"sysprog.exe", 0, 1, "sysprog.exe"},     // the system directory
        {"winprog", 0, 1, "winprog"},             // the Windows directory
        {"planted", 0, 0, "planted"},             // bare: not from the working directory
        {"planted.exe a b", 1, 1, "planted.exe"}, // after "$INSTALLDIR\": from there
        {"bin\\helper.cmd", 0, 1, "bin\\helper.cmd"},
        {"bin\\absent.cmd", 0, 0, "bin\\absent.cmd"},
        {"\"Has Blank.exe\" arg", 1, 1, "Has Blank.exe"},
        {"Has Blank.exe arg", 1, 0, "Has"}, // unquoted: only the first name
        {"", 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        std::string program;
        EXPECT_EQ(c.found, CheckScriptProgram(c.command, prod.c_str(), c.bareHere, &program));
        EXPECT_EQ(c.program, program);
    }
    std::string absolute = work + "/prod/bin/helper.cmd";
    std::string program;
    EXPECT_EQ(1, CheckScriptProgram(absolute.c_str(), nullptr, 0, &program));
}

// The plan's verdict counts warnings wherever they stand, so that "ready"
// alone means nothing was passed over.
TEST(FwcheckVerdict, WarningsAreCountedWhereverTheyStand) {
    RunPlan plan;
    EXPECT_EQ(0u, CheckPlanWarnings(plan));
    plan.blockers.push_back({"dead-removal", Severity::Warning, "", ""});
    PatchPlan patch;
    patch.blockers.push_back({"not-reached", Severity::Note, "", ""});
    ComponentPlan component;
    component.blockers.push_back({"missing-backup", Severity::Warning, "", ""});
    component.blockers.push_back({"script-program-missing", Severity::Warning, "", ""});
    patch.components.push_back(component);
    plan.patches.push_back(patch);
    EXPECT_EQ(3u, CheckPlanWarnings(plan));
    EXPECT_EQ(0, CheckPlanHasErrors(plan));
}

} // namespace
