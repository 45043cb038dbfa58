// fwarc's member names: paths made absolute by Windows rules (every root
// form, "." and ".." never above the root) and compared without case.
#include "fwarc.h"

#include <gtest/gtest.h>

namespace {

TEST(FwarcPaths, AbsolutePathsKeepTheirRoot) {
    struct Case {
        const char* path;
        const char* absolute;
    } cases[] = {
        {"C:\\Prod\\.\\bin\\..\\a.dll", "C:/Prod/a.dll"},
        {"C:/Prod/bin/", "C:/Prod/bin"},
        {"C:\\..\\a", "C:/a"},
        {"C:\\", "C:/"},
        {"\\\\server\\share\\..\\x", "//server/share/x"},
        {"//server/share/a//b", "//server/share/a/b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.absolute, FwarcAbsolutePath(c.path)) << c.path;
}

TEST(FwarcPaths, RelativeToTheBaseInAnyCase) {
    struct Case {
        const char* base;
        const char* path;
        const char* relative; // "" when not below the base
    } cases[] = {
        {"C:/Prod", "C:/Prod/bin/a.dll", "bin/a.dll"},
        {"C:/Prod", "c:/PROD/Bin/a.dll", "Bin/a.dll"},
        {"C:/", "c:/a", "a"},
        {"//server/share/", "//SERVER/share/a", "a"},
        {"C:/Prod", "C:/Product/a", ""},
        {"C:/Prod", "C:/Prod", ""},
        {"C:/Prod", "D:/Prod/a", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.relative, FwarcRelativePath(c.base, c.path)) << c.base << " " << c.path;
}

} // namespace
