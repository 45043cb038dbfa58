// fwmachine explains itself: failure lines with the meaning of their Windows
// error number, help for one command, the exit codes in --help.
#include "support/toolrun.h"
#include "win32text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs the fwmachine program with one argument string and checks the exit status, standard error
// and output that TestRunTool hands back. The tests of failure lines and help go through this
// helper and pin the text a user sees. The test of single phrases calls Win32ErrorText directly,
// so a wrong phrase shows up apart from a wrong failure line.
ToolRun Fwmachine(const std::string& arguments) {
    return TestRunTool(FWMACHINE_PATH, arguments);
}

TEST(FwmachineText, FailureLinesGoOnWithTheMeaningOfTheirNumber) {
    struct Case {
        const char* arguments;
        const char* err;
    };
    const Case cases[] = {
        {"service status Nope",
         "fwmachine: service status Nope: cannot open the service: error 1060 (the service does "
         "not exist)\n"},
        {"service start Nope",
         "fwmachine: service start Nope: cannot open the service: error 1060 (the service does "
         "not exist)\n"},
        {"reg get 'HKLM\\SOFTWARE\\Nope' x",
         "fwmachine: reg get: HKLM\\SOFTWARE\\Nope: error 2 (the file, key or value does not "
         "exist)\n"},
        {"hold 'C:\\nowhere\\x.dll'",
         "fwmachine: hold: cannot open C:\\nowhere\\x.dll: error 3 (the path does not exist)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        ToolRun run = Fwmachine(c.arguments);
        EXPECT_EQ(1, run.status);
        // The whole of standard error is compared, so a changed phrase, an extra diagnostic or a
        // lost newline fails the case.
        EXPECT_EQ(c.err, run.err);
    }
}

TEST(FwmachineText, EveryPhraseIsItsOwnAndUnknownCodesSaySo) {
    EXPECT_STREQ("the service does not exist", Win32ErrorText(1060));
    EXPECT_STREQ("the file is in use by another process", Win32ErrorText(32));
    EXPECT_STREQ("not supported on this Windows family", Win32ErrorText(120));
    for (unsigned long code : {1ul, 4ul, 99999ul})
        EXPECT_STREQ("unknown error", Win32ErrorText(code));
}

TEST(FwmachineHelp, OneCommandsLinesAndTheExitCodes) {
    ToolRun all = Fwmachine("--help");
    EXPECT_EQ(0, all.status);
    // Position 0 pins the usage line to the very start of the output, with "reg get" as the first
    // command listed.
    EXPECT_EQ(0u, all.out.find("Usage: fwmachine COMMAND ...\n  reg get KEY NAME"));
    EXPECT_NE(std::string::npos, all.out.find("\nExit codes: 0 success, 1 failure"));
    EXPECT_EQ(all.out, Fwmachine("help").out);
    struct Case {
        const char* command;
        const char* has;
        const char* lacks;
    };
    // `has` is text from the command's own help and `lacks` is text of another command, so
    // printing the full help for each name would fail. The product case looks for an indented
    // option line: lines that continue a command must be printed with it.
    const Case cases[] = {
        {"reg", "  reg list KEY ", "  hold"},
        {"hold", "                                   hold files open", "  pending"},
        {"service", "  service create NAME COMMAND", "  reg"},
        {"product", "          [--ignore-stop]", "  service"},
        {"reboot", "  reboot ", "  pending"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        ToolRun help = Fwmachine(std::string("help ") + c.command);
        EXPECT_EQ(0, help.status);
        EXPECT_NE(std::string::npos, help.out.find(c.has)) << help.out;
        EXPECT_EQ(std::string::npos, help.out.find(c.lacks)) << help.out;
    }
    ToolRun unknown = Fwmachine("help frobnicate");
    EXPECT_EQ(1, unknown.status);
    EXPECT_EQ("fwmachine: help: unknown command 'frobnicate' (see --help)\n", unknown.err);
}

} // namespace
