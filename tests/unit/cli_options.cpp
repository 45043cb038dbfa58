/*
 * Feeds argument lists to the option parser and checks three things: the value it returns, the
 * text it prints and the option variables it sets. Parse is the path into the parser for these
 * tests: it clears the option state, keeps the words alive in gWords and captures standard output
 * around the call. Most tests use the program's own table, while the number tests pass a small
 * table of their own. The option variables are globals, so a test must read them before the next
 * Parse call.
 */
#include "cli/options.h"
#include "support/runstate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Parsed {
    int result;
    std::string out;
};

// The option variables point into the arguments, which must outlive the parse.
std::vector<std::string> gWords;

// Returns the parser's result with the text it printed. The table and its row count are separate
// arguments, so a caller that passes its own table must pass the matching count too.
Parsed Parse(std::vector<std::string> words, const OptionSpec* table = OptionTable,
             int count = OptionCount) {
    // The reset comes before gWords is replaced, because the option variables may still point into
    // the words of the previous parse.
    OptionsReset();
    gWords = std::move(words);
    std::vector<char*> argv;
    // The loop takes references into gWords; pointers into copies would dangle once the loop moved
    // on.
    for (std::string& word : gWords)
        argv.push_back(word.data());
    testing::internal::CaptureStdout();
    int result = OptionsParseTable(table, count, (int)argv.size(), argv.data());
    fflush(stdout);
    // Reading the text also ends the capture. Googletest allows one capture of standard output at
    // a time, so one left open would abort the next Parse.
    return {result, testing::internal::GetCapturedStdout()};
}

// Compared as a whole, so a change to an option's text or its column spacing must be made here
// too. The -e entry is split over two literals but prints as one line.
const char kUsage[] =
    "Usage: fixwright <options>\n"
    "Options:\n"
    "    -r <str>  Remove a patch\n"
    "    -l <str>  List patches installed whose names match <str>\n"
    "    -m <str>  Manifest path (only required if autodetection fails)\n"
    "    -p <str>  Product name (used to discover the manifest path)\n"
    "    -h        Show this command line help\n"
    "    -u <str>  Override uninstall entry to call fixwright -r before uninstallation\n"
    "    -U <str>  remove uninstallation override from uninstall entry\n"
    "    -R <str>  Remove patches matching a pattern (or * for all patches)\n"
    "    -f        Forcefully removes the patch (ignores missing backup files)\n"
    "    -e        Exit codes for deployment agents (0, 3010, 1602, 1603, 1605, 1618; see the "
    "guide)\n";

// Result 0 tells the caller not to go on with the run, even though help was asked for properly.
TEST(OptionsParse, HelpPrintsTheUsageTextAndFails) {
    Parsed parsed = Parse({"fixwright", "-h"});
    EXPECT_EQ(parsed.result, 0);
    EXPECT_EQ(parsed.out, kUsage);
}

// The long spellings end the run: cleanly alone, as a failure beside a bad
// argument (which the usage follows).
TEST(OptionsParse, LongHelpAndVersion) {
    struct Case {
        std::vector<std::string> args;
        // Both kinds of ending return 0 from the parse; endClean tells them apart. It is 1 for
        // --help alone and 0 for --help beside -x, or for the short -h.
        int endClean;
        std::string out;
    } cases[] = {
        {{"--help"}, 1, kUsage},
        {{"-rKB1", "--help"}, 1, kUsage},
        {{"--version"}, 1, std::string("fixwright ") + FW_VERSION + "\n"},
        {{"--version", "--help"}, 1, kUsage},
        {{"--help", "-x"}, 0, std::string("Invalid parameter: -x\n") + kUsage},
        {{"-h"}, 0, kUsage},
        {{"--helps"}, 0, std::string("Invalid parameter: --helps\n") + kUsage},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words{"fixwright"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(words[1]);
        Parsed parsed = Parse(words);
        EXPECT_EQ(parsed.result, 0);
        EXPECT_EQ(Options.endClean, c.endClean);
        EXPECT_EQ(parsed.out, c.out);
    }
}

TEST(OptionsParse, InvalidParameterShowsUsageAndStopsReading) {
    // Besides an unknown letter, these cover a bare word, a lone dash, an empty argument and a
    // double dash before a letter that is valid with one.
    const char* cases[] = {"-x", "remove", "-", "", "--r"};
    for (const char* bad : cases) {
        SCOPED_TRACE(bad);
        Parsed parsed = Parse({"fixwright", "-rA", bad, "-rB", "-f"});
        EXPECT_EQ(parsed.result, 0);
        EXPECT_EQ(parsed.out, std::string("Invalid parameter: ") + bad + "\n" + kUsage);
        EXPECT_STREQ(Options.remove, "A"); // the later -rB was never read
        EXPECT_EQ(ForceMode, 0);
    }
}

TEST(OptionsParse, StringValues) {
    // In the expected columns a null pointer means the option was not given, while "" means it was
    // given with an empty value.
    struct Case {
        std::vector<std::string> args;
        const char* remove;
        const char* list;
        const char* pattern;
    } cases[] = {
        {{"-rKB1"}, "KB1", nullptr, nullptr},
        {{"-r", "KB1"}, "KB1", nullptr, nullptr},
        {{"-r"}, "", nullptr, nullptr},              // last argument: the empty text
        {{"-r", "-l"}, "-l", nullptr, nullptr},      // the next argument is used up whole
        {{"-rA", "-r", "B"}, "B", nullptr, nullptr}, // the later value wins
        {{"-l", "", "-R*"}, nullptr, "", "*"},       // an empty value is still given
        {{"-lab c", "-R", "a b"}, nullptr, "ab c", "a b"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words{"fixwright"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(words[1]);
        Parsed parsed = Parse(words);
        EXPECT_EQ(parsed.result, 1);
        EXPECT_EQ(parsed.out, "");
        // Null matches only null, so an option that was never given cannot pass for one given as
        // the empty text.
        auto same = [](const char* got, const char* want) {
            return (!got && !want) || (got && want && std::string(got) == want);
        };
        EXPECT_TRUE(same(Options.remove, c.remove));
        EXPECT_TRUE(same(Options.list, c.list));
        EXPECT_TRUE(same(Options.removeMatching, c.pattern));
    }
}

// Case matters: -uU1 and -UU2 land in different variables. In -fignored the text after the flag's
// letter is dropped and the flag still becomes 1.
TEST(OptionsParse, EveryLetterReachesItsVariable) {
    Parsed parsed = Parse({"fixwright", "-mM", "-pP", "-uU1", "-UU2", "-fignored", "-lL"});
    EXPECT_EQ(parsed.result, 1);
    EXPECT_STREQ(Options.manifest, "M");
    EXPECT_STREQ(Options.product, "P");
    EXPECT_STREQ(Options.uninstallSet, "U1");
    EXPECT_STREQ(Options.uninstallRemove, "U2");
    EXPECT_STREQ(Options.list, "L");
    EXPECT_EQ(ForceMode, 1);
    EXPECT_EQ(Options.help, 0);
}

// No row of the program's table takes a number; the parser supports them.
int gNumber;
int gFlag;
// The two numbers in a row are the lowest and highest values accepted, here -5 to 10. The row with
// letter 0 stands for an option that must not show up in the usage text.
const OptionSpec kNumberTable[] = {
    {'n', OptionNumber, -5, 10, "A number", &gNumber},
    {0, OptionFlag, 0, 0, "Hidden", &gFlag},
    {'h', OptionFlag, 0, 0, "Help", &Options.help},
};

TEST(OptionsParse, NumberValues) {
    struct Case {
        std::vector<std::string> args;
        int result;
        int number;
        const char* out;
    } cases[] = {
        {{"-n7"}, 1, 7, ""},
        {{"-n", "  -5tail"}, 1, -5, ""},
        {{"-n", "10"}, 1, 10, ""},
        {{"-n", "abc"}, 0, 99, "Invalid value \"abc\"\n"},
        {{"-n"}, 0, 99, "Invalid value \"\"\n"},
        {{"-n11"}, 0, 99, "Value 11 out of range (-5..10)\n"},
        {{"-n", "99999999999"}, 0, 99, "Value 99999999999 out of range (-5..10)\n"},
        // A bad value does not stop the reading.
        {{"-nx", "-n3"}, 0, 3, "Invalid value \"x\"\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words{"prog"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(words[1]);
        // 99 lies outside -5..10, so finding it afterwards proves that a refused value was not
        // stored. With -nx -n3 the variable ends as 3, yet the result stays 0 because of the first
        // value.
        gNumber = 99;
        Parsed parsed = Parse(words, kNumberTable, 3);
        EXPECT_EQ(parsed.result, c.result);
        EXPECT_EQ(gNumber, c.number);
        EXPECT_EQ(parsed.out, c.out);
    }
}

// The usage takes the program's name from the first argument, here prog, and adds a range to the
// number row but not to the flag row.
TEST(OptionsParse, UsageShowsRangesAndLeavesOutLetterZero) {
    Parsed parsed = Parse({"prog", "-h"}, kNumberTable, 3);
    EXPECT_EQ(parsed.out, "Usage: prog <options>\nOptions:\n"
                          "    -n <num>  A number (-5..10)\n"
                          "    -h        Help\n");
}

} // namespace
