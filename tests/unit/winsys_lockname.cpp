// The concrete lock name: numbered directories and the token matcher.
#include "winsys/product.h"

#include "support/testenv.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks how a configured lock name with a number token becomes a concrete one. LockNameMatches is
// plain string work, with the token passed in; LockNameResolve looks at the simulated machine, so
// its tests first build files and directories under drive_c/Prod, which stands for C:\Prod.
TEST(LockNameMatches, TokenStandsForARunOfDigitsWhereCharactersDiffer) {
    struct Case {
        const char* candidate;
        const char* pattern;
        int matches;
    } cases[] = {
        {"AB", "A$NUMB", 1},
        {"A123B", "A$NUMB", 1},
        {"A12xB", "A$NUMB", 0},
        {"C:\\Prod\\Server_10", "C:\\Prod\\Server_$NUM", 1},
        {"C:\\Prod\\Server_", "C:\\Prod\\Server_$NUM", 0}, // a trailing token needs a digit
        {"C:\\Prod\\Server_1a", "C:\\Prod\\Server_$NUM", 0},
        {"A$NUMB", "A$NUMB", 1}, // a literal "$" meets the token's "$" as a plain character
        {"a1b", "A$NUMB", 0},    // case-sensitive
        {"A1B22", "A$NUMB$NUM", 1},
        {"AB", "AB", 1},
        {"ABC", "AB", 0},
        {"", "", 1},
    };
    for (const Case& c : cases) {
        // For "A123B" against "A$NUMB", A meets A, the token takes 123 and B meets B. "AB" matches
        // too, because a token inside the pattern may stand for no digits at all.
        EXPECT_EQ(LockNameMatches(c.candidate, c.pattern, "$NUM"), c.matches)
            << c.candidate << " against " << c.pattern;
    }
    EXPECT_EQ(LockNameMatches("A1B", "A$NUMB", ""), 0) << "an empty token matches nothing";
    EXPECT_EQ(LockNameMatches(nullptr, "A", "$NUM"), 0);
}

struct LockNameResolveTest : ::testing::Test {
    std::string prod = TestMachineRoot() + "/drive_c/Prod";
    void SetUp() override { TestMakeDirs(prod); }
    std::string Resolve(const char* configured) {
        // The filled buffer shows that an expected "" was really written by LockNameResolve and
        // not left over.
        char out[256] = "unchanged";
        LockNameResolve(configured, out);
        return out;
    }
};

TEST_F(LockNameResolveTest, NumberedDirectoryIsFoundBesideTheName) {
    // Three entries must be passed over: one without digits, one with a letter after them, and a
    // plain file. The token $_NUM covers the underscore as well as the digits, so Server$_NUM
    // gives Server_10.
    TestMakeDirs(prod + "/Server_");
    TestMakeDirs(prod + "/Server_1a");
    TestWriteFile(prod + "/Server_7", "a file, not a directory");
    TestMakeDirs(prod + "/Server_10");
    EXPECT_EQ(Resolve("C:\\Prod\\Server$_NUM"), "C:\\Prod\\Server_10");
}

TEST_F(LockNameResolveTest, ExistingBaseFileWinsAndNoMatchKeepsTheTokens) {
    TestWriteFile(prod + "/Base", "lock");
    // Base5 would fit the token, so the result Base proves that the name without its token is
    // tried first.
    TestMakeDirs(prod + "/Base5");
    EXPECT_EQ(Resolve("C:\\Prod\\Base$NUM"), "C:\\Prod\\Base");
    EXPECT_EQ(Resolve("C:\\Prod\\None$_NUM"), "C:\\Prod\\None$_NUM");
    EXPECT_EQ(Resolve("C:\\Missing\\Server$_NUM"), "C:\\Missing\\Server$_NUM");
    EXPECT_EQ(Resolve("ProdLock$NUM"), "ProdLock$NUM") << "a bare event name stays as configured";
}

TEST_F(LockNameResolveTest, AbsentOrOverLongNamesResolveToNothing) {
    EXPECT_EQ(Resolve(nullptr), "");
    EXPECT_EQ(Resolve(""), "");
    // 3 + 252 characters make 255, which fills the 256-byte buffer with its terminator; one more
    // must give an empty name.
    std::string longest = "C:\\" + std::string(252, 'x');
    EXPECT_EQ(Resolve(longest.c_str()), longest);
    std::string overLong = longest + "y";
    EXPECT_EQ(Resolve(overLong.c_str()), "") << "never a cut name";
}

} // namespace
