// Two-token substitution: script command lines and lock names.
#include "removal/scripts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct SubstituteCase {
    const char* source;
    int size;
    const char* tokenA;
    const char* tokenB;
    const char* valueA;
    const char* valueB;
    const char* expected;
    int fits;
};

const SubstituteCase kSubstituteCases[] = {
    // Both script tokens, in either order, each replaced once.
    {"tool.exe $INSTALLDIR\\a $TEMPDIR\\b", 260, "$TEMPDIR", "$INSTALLDIR", "T:\\tmp", "C:\\Prod",
     "tool.exe C:\\Prod\\a T:\\tmp\\b", 1},
    // A token at the very start cuts the destination to nothing first.
    {"$TEMPDIR\\x", 260, "$TEMPDIR", "$INSTALLDIR", "T:", "C:", "T:\\x", 1},
    // Repeated tokens are all replaced.
    {"$TEMPDIR $TEMPDIR", 260, "$TEMPDIR", "$INSTALLDIR", "t", "i", "t t", 1},
    // A value is never searched: it may hold either token, or be its own token.
    {"a $INSTALLDIR b", 260, "$TEMPDIR", "$INSTALLDIR", "T", "$TEMPDIR$INSTALLDIR",
     "a $TEMPDIR$INSTALLDIR b", 1},
    {"x$NUMy$NUM", 260, "$NUM", "$_NUM", "$NUM", "_$NUM", "x$NUMy$NUM", 1},
    // Lock names: both tokens dropped, then the underscore form swapped.
    {"Prod$NUM.$_NUM", 260, "$NUM", "$_NUM", "", "", "Prod.", 1},
    {"Prod$_NUM", 260, "$NUM", "$_NUM", "$NUM", "_$NUM", "Prod_$NUM", 1},
    // When both start at the same place, token B wins.
    {"abc", 260, "ab", "a", "X", "Y", "Ybc", 1},
    // A value that would reach the size is left out; the rest still follows.
    {"a$Xb", 10, "$X", "$Y", "123456789", "", "ab", 0},
    // The value fits, the rest then would not: the rest is left out.
    {"a$Xb", 10, "$X", "$Y", "12345678", "", "a12345678", 0},
    // Exactly size - 1 characters fit.
    {"a$Xb", 10, "$X", "$Y", "1234567", "", "a1234567b", 1},
    // A left-out value leaves the search at the cut: a later token is still found.
    {"$X$Y", 5, "$X", "$Y", "longer", "z", "z", 0},
    // No tokens: copied unchanged; a source longer than the buffer is cut.
    {"plain text", 260, "$TEMPDIR", "$INSTALLDIR", "t", "i", "plain text", 1},
    {"0123456789", 5, "$TEMPDIR", "$INSTALLDIR", "t", "i", "0123", 0},
    // An empty token never matches (it would otherwise loop for ever).
    {"a$Xb", 260, "", "$X", "v", "", "ab", 1},
};

TEST(PlaceholderSubstitute, CasesTable) {
    for (const SubstituteCase& c : kSubstituteCases) {
        SCOPED_TRACE(std::string(c.source) + " size " + std::to_string(c.size));
        char out[260];
        memset(out, '#', sizeof out);
        int fits = PlaceholderSubstituteFits(c.source, out, c.size, c.tokenA, c.tokenB, c.valueA,
                                             c.valueB);
        EXPECT_STREQ(c.expected, out);
        EXPECT_EQ(c.fits, fits);
        char plain[260];
        PlaceholderSubstitute(c.source, plain, c.size, c.tokenA, c.tokenB, c.valueA, c.valueB);
        EXPECT_STREQ(c.expected, plain);
    }
}

TEST(PlaceholderSubstitute, CommandLineValuesWithABlankStayOneArgument) {
    struct {
        const char* source;
        const char* value;
        const char* expected;
    } cases[] = {
        {"$I\\helper.exe /q", "C:\\My App", "\"C:\\My App\"\\helper.exe /q"},
        {"run --dir=$I", "C:\\My App", "run --dir=\"C:\\My App\""},
        // Already quoted, or no blank: as it stands.
        {"\"$I\\helper.exe\" \"$I\"", "C:\\My App", "\"C:\\My App\\helper.exe\" \"C:\\My App\""},
        {"$I\\helper.exe", "C:\\Tools", "C:\\Tools\\helper.exe"},
        // A closing backslash is doubled so that the quote still closes.
        {"x $I", "C:\\My App\\", "x \"C:\\My App\\\\\""},
        // An escaped quote opens nothing.
        {"x \\\" $I", "a b", "x \\\" \"a b\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        char out[260];
        EXPECT_EQ(1,
                  PlaceholderSubstituteQuoted(c.source, out, sizeof out, "$T", "$I", "", c.value));
        EXPECT_STREQ(c.expected, out);
    }
    // Lock names and the plain form never gain quotes.
    char plain[64];
    PlaceholderSubstitute("$I\\x", plain, sizeof plain, "$T", "$I", "", "C:\\My App");
    EXPECT_STREQ("C:\\My App\\x", plain);
}

TEST(PlaceholderSubstitute, NeverWritesPastTheDestination) {
    char buffer[16];
    memset(buffer, '#', sizeof buffer);
    PlaceholderSubstitute("$A$A$A$A$A$A", buffer, 8, "$A", "$B", "wide value", "");
    EXPECT_EQ('#', buffer[8]);
    EXPECT_LT(strlen(buffer), 8u);
}

TEST(PlaceholderSubstitute, RestLongerThanItsBufferIsCutAndReported) {
    // The text after a token is held in 256 characters: 255 survive.
    std::string rest(300, 'r');
    std::string source = "$A" + rest;
    std::string out(600, '\0');
    int fits = PlaceholderSubstituteFits(source.c_str(), out.data(), 600, "$A", "$B", "v", "");
    EXPECT_EQ(0, fits);
    EXPECT_EQ("v" + std::string(255, 'r'), std::string(out.c_str()));
}

TEST(PlaceholderSubstitute, NullValueIsEmptyAndBadBuffersAreRefused) {
    char out[32];
    EXPECT_EQ(1, PlaceholderSubstituteFits("x$Ay", out, 32, "$A", "$B", nullptr, nullptr));
    EXPECT_STREQ("xy", out);
    EXPECT_EQ(0, PlaceholderSubstituteFits("x", nullptr, 32, "$A", "$B", "", ""));
    out[0] = '#';
    EXPECT_EQ(0, PlaceholderSubstituteFits("x", out, 0, "$A", "$B", "", ""));
    EXPECT_EQ('#', out[0]);
}

} // namespace
