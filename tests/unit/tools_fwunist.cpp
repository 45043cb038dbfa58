// The front end expands a REG_EXPAND_SZ uninstall command as Windows does:
// known %NAME%s from the environment, everything else as written, and a
// result that does not fit is refused rather than cut.
#include "fwunist.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

namespace {

TEST(FwunistExpand, KnownNamesAreReplacedTheRestStaysAsWritten) {
    setenv("FWUNIST_DIR", "C:\\Prod", 1);
    setenv("FWUNIST_EMPTY", "", 1);
    unsetenv("FWUNIST_NONE");
    struct Case {
        const char* text;
        const char* expanded;
    } cases[] = {
        {"\"%FWUNIST_DIR%\\uninst.exe\" /S", "\"C:\\Prod\\uninst.exe\" /S"},
        {"%FWUNIST_DIR%%FWUNIST_DIR%", "C:\\ProdC:\\Prod"},
        {"a%FWUNIST_EMPTY%b", "ab"},
        {"%FWUNIST_NONE%\\x.exe", "%FWUNIST_NONE%\\x.exe"},
        {"%FWUNIST_NONE%FWUNIST_DIR%", "%FWUNIST_NONE%FWUNIST_DIR%"},
        {"100%% sure", "100%% sure"},
        {"50% off", "50% off"},
        {"trailing %", "trailing %"},
        {"", ""},
    };
    for (const Case& c : cases) {
        char out[256];
        ASSERT_EQ(1, FwunistExpand(c.text, out, sizeof out)) << c.text;
        EXPECT_EQ(std::string(c.expanded), out) << c.text;
    }
}

TEST(FwunistExpand, AResultThatDoesNotFitIsRefused) {
    setenv("FWUNIST_DIR", "C:\\Program Files\\Prod", 1);
    char out[16];
    EXPECT_EQ(0, FwunistExpand("%FWUNIST_DIR%\\u.exe", out, sizeof out));
    EXPECT_EQ(0, FwunistExpand("0123456789abcdef", out, sizeof out));
    EXPECT_EQ(1, FwunistExpand("0123456789abcde", out, sizeof out));
    EXPECT_STREQ("0123456789abcde", out);
}

} // namespace
