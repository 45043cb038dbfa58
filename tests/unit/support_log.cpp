/*
 * Checks the log module from the outside: the tests write through its calls, read the text back
 * and compare tags, lengths and whole lines. The fixture points the log at a temporary stream,
 * while the console test and the two formatting tests do without it. The time stamp changes from
 * run to run, so it is checked for form and stripped before texts are compared. The output stream,
 * the level stack and the thread that owns the console outlast a single call, so the tests pop
 * what they push and the fixture detaches its stream.
 */
#include "support/log.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdio.h>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

namespace {

// The log stream is a temporary file; Lines() reads back what was written.
class LogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        stream = tmpfile();
        ASSERT_NE(stream, nullptr);
        LogSetFile(stream);
    }
    void TearDown() override {
        // The log must let go of the stream before fclose, or a later write would go to a closed
        // FILE.
        LogSetFile(nullptr);
        fclose(stream);
    }
    std::string Written() {
        // Writing and reading share one stream, so C requires a flush or a reposition between the
        // two. Reading on to EOF leaves the position at the end, so a later LogWrite appends and
        // the next call returns old and new text together.
        fflush(stream);
        std::string text;
        rewind(stream);
        int c;
        while ((c = fgetc(stream)) != EOF)
            text += (char)c;
        return text;
    }
    FILE* stream = nullptr;
};

// Covers 20 characters, such as "2024/01/02 03:04:05 ", with the blank at the end.
const char kStamp[] = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";

// Removes the time stamp at the start of a line, checking its form.
std::string Unstamped(const std::string& line, const std::string& prefix = "") {
    std::smatch match;
    // "[^]*" also matches line feeds, which "." would not, so messages with inner line ends pass.
    // The prefix goes into the expression as it is and must hold no special characters.
    std::regex stamped("^" + prefix + kStamp + "([^]*)$");
    // A bad stamp comes back as text, so the caller's comparison fails and shows the offending
    // line.
    if (!std::regex_match(line, match, stamped)) return "<no stamp: " + line + ">";
    return match[1];
}

TEST_F(LogTest, LineEndsAreNormalisedToOneLineFeed) {
    // One line end, LF or CR LF, gives way to one LF. "two line feeds\n\n" therefore loses one and
    // gains one and still ends in two.
    struct {
        const char* message;
        const char* expected;
    } cases[] = {
        {"Uninstall registry patched successfully",
         "[?] Uninstall registry patched successfully\n"},
        {"Rollback complete.\n", "[?] Rollback complete.\n"},
        {"ends in CR LF\r\n", "[?] ends in CR LF\n"},
        {"two line feeds\n\n", "[?] two line feeds\n\n"},
        {"inner\r\nline ends\nstay", "[?] inner\r\nline ends\nstay\n"},
        {"", "[?] \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // The position must go back along with the size: writing at the old offset after the
        // truncation would leave a gap of zero bytes before the text.
        rewind(stream);
        ASSERT_EQ(ftruncate(fileno(stream), 0), 0);
        EXPECT_EQ(LogWrite("%s", c.message), 0);
        EXPECT_EQ(Unstamped(Written()), c.expected);
    }
}

TEST_F(LogTest, TagIsTheTopOfTheLevelStack) {
    LogPopLevel(); // a pop on the empty stack changes nothing
    LogWrite("a");
    // Fills the stack to its 31 places with A to Z and then A to E.
    for (int i = 0; i < 31; ++i)
        LogPushLevel((char)('A' + i % 26));
    LogWrite("b");     // 31st letter: 'E' (index 30)
    LogPushLevel('#'); // the 32nd push is ignored
    LogWrite("c");
    LogPopLevel(); // shows the 30th letter
    LogWrite("d");
    // 30 letters are left here, so the last ten pops meet an empty stack and the tag is "?" again.
    for (int i = 0; i < 40; ++i)
        LogPopLevel();
    LogWrite("e");
    std::string text = Written();
    std::regex line("[^\n]*\n");
    std::string tags;
    // Six characters hold a whole short line: "[?] a\n" is a tag of three, a blank, the letter and
    // the LF.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line);
         it != std::sregex_iterator(); ++it)
        tags += Unstamped(it->str()).substr(0, 6);
    EXPECT_EQ(tags, "[?] a\n[E] b\n[E] c\n[D] d\n[?] e\n");
}

TEST_F(LogTest, LongMessageIsCutBeforeTheLineEnd) {
    std::string message(2000, 'x');
    // The stamp takes 20 characters and the tag with its blank 4, so 998 of the 2000 letters fit
    // before the LF at index 1022.
    LogWrite("%s", message.c_str());
    std::string text = Written();
    ASSERT_EQ(text.size(), 1023u);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\n'), 1022u);
}

TEST_F(LogTest, SeparatorIsAnOrdinaryLine) {
    LogPushLevel('U');
    LogSeparator();
    LogPopLevel();
    EXPECT_EQ(Unstamped(Written()), "[U] " + std::string(55, '-') + "\n");
}

TEST(LogConsole, PrintShowsTheMessageOnStdoutAndTheLineOnStderr) {
    // Without a file the log line goes to stderr, with "LOG: " ahead of the stamp.
    LogSetFile(nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The text holds a conversion of its own: it must not be read as a format.
    EXPECT_EQ(LogPrint("copying %s", "50%d.dll"), 0);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    // Stdout gets the bare message: no stamp, no tag and no added line feed.
    EXPECT_EQ(out, "copying 50%d.dll");
    EXPECT_EQ(Unstamped(err, "LOG: "), "[O] copying 50%d.dll\n");
}

TEST_F(LogTest, PrintCutsAt1023AndLogsAt1022) {
    std::string message(2000, 'y');
    testing::internal::CaptureStdout();
    LogPrint("%s", message.c_str());
    std::string out = testing::internal::GetCapturedStdout();
    // The console text has no line end to make room for, so it keeps one character more than the
    // log line, whose 1022 include the stamp and the tag.
    EXPECT_EQ(out, std::string(1023, 'y'));
    std::string text = Written();
    ASSERT_EQ(text.size(), 1023u);
    EXPECT_EQ(text.find('\n'), 1022u);
    // The O pushed for the line is popped again.
    LogWrite("after");
    EXPECT_NE(Written().find("[?] after\n"), std::string::npos);
}

TEST_F(LogTest, AfterTheConsoleIsTakenOtherThreadsWriteToTheLogOnlyAndMarked) {
    testing::internal::CaptureStdout();
    LogPrint("before\n");
    // The calling thread keeps the console; what other threads print from here on reaches the log
    // alone.
    LogQuietOtherThreads();
    std::thread other([] {
        LogPrint("Failed to extract archive `a.bak': error 66\n");
        LogWrite("Deleting: C:\\P\\a.dll\n");
    });
    // Joining before the next print fixes the order of the lines, which the comparison below
    // depends on.
    other.join();
    LogPrint("Rollback complete.\n");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "before\nRollback complete.\n");

    std::vector<std::string> lines;
    std::string text = Written();
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(Unstamped(text.substr(at, end - at)));
    std::vector<std::string> expected = {
        "[O] before",
        "[O] (after interrupt) Failed to extract archive `a.bak': error 66",
        "[?] (after interrupt) Deleting: C:\\P\\a.dll",
        "[O] Rollback complete.",
    };
    EXPECT_EQ(lines, expected);
}

TEST(LogFormat, JournalFormIsCutAndEndedByTheSameRules) {
    char line[1024];
    // The parts are joined in argument order, and a null part adds nothing, just like an empty
    // one.
    LogFormatLine(line, nullptr, "2024/01/02 03:04:05: ", nullptr, "Journal Paused");
    EXPECT_STREQ(line, "2024/01/02 03:04:05: Journal Paused\n");
    LogFormatLine(line, "LOG: ", "", "", "Journal: Adding new file x\r\n");
    EXPECT_STREQ(line, "LOG: Journal: Adding new file x\n");
    std::string longPrefix(1500, 'p');
    // The prefix alone fills the 1022 characters, so stamp, tag and message drop out, but the LF
    // still gets its place.
    LogFormatLine(line, longPrefix.c_str(), "stamp", "[?] ", "message");
    EXPECT_EQ(std::string(line), std::string(1022, 'p') + "\n");
    // A CR that lands at the cut still ends the line with a single LF.
    std::string crAtCut = std::string(1021, 'm') + "\r" + "tail";
    // The CR is the 1022nd character, the last to fit. It is dropped as part of a line end, which
    // leaves 1021 letters and the LF.
    LogFormatLine(line, nullptr, nullptr, nullptr, crAtCut.c_str());
    EXPECT_EQ(std::string(line), std::string(1021, 'm') + "\n");
}

TEST(LogFormat, TimeStampUsesTheGivenFormat) {
    char stamp[64];
    ASSERT_EQ(LogTimeStamp(stamp, sizeof stamp, "%Y/%m/%d %X: "), 1);
    EXPECT_TRUE(std::regex_match(
        stamp, std::regex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}: ")))
        << stamp;
    char tiny[4];
    // The date needs 10 characters and a terminator; when it does not fit, the result is 0 and an
    // empty string.
    EXPECT_EQ(LogTimeStamp(tiny, sizeof tiny, "%Y/%m/%d"), 0);
    EXPECT_STREQ(tiny, "");
}

} // namespace
