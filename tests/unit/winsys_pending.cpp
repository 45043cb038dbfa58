// The pending reboot operations: one parser for every reader of the list
// (damaged tails read one way), and edits that find an operation by any
// spelling of its paths.
#include "winsys/pending.h"

#include "journal_helpers.h"
#include "platform/posix/fault.h"
#include "platform/posix/machine.h"
#include "platform/posix/reboot.h"
#include "support/testenv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

Lines Shown(const std::vector<PendingOperation>& operations) {
    Lines lines;
    for (const PendingOperation& operation : operations)
        lines.push_back(operation.to.empty() ? "delete " + operation.from
                                             : "rename " + operation.from + " -> " + operation.to);
    return lines;
}

// A list written with "|" for each NUL.
std::string Data(std::string text) {
    for (char& c : text)
        if (c == '|') c = '\0';
    return text;
}

TEST(PendingParse, ReadsPairsAndTreatsADamagedTailAsADeletion) {
    struct Case {
        const char* data;
        Lines operations;
    } cases[] = {
        {"", {}},
        {"|", {}},
        {"a|||", {"delete a"}},
        {"a|b||", {"rename a -> b"}},
        {"a|b|c|||", {"rename a -> b", "delete c"}},
        // The terminator missing.
        {"a||", {"delete a"}},
        {"a|b|c||", {"rename a -> b", "delete c"}},
        // A last string without its pair, or without its NUL.
        {"a|b|c|", {"rename a -> b", "delete c"}},
        {"a||c", {"delete a", "delete c"}},
        {"a|b", {"rename a -> b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        std::string data = Data(c.data);
        EXPECT_EQ(c.operations, Shown(PendingParse(data.data(), data.size())));
    }
    EXPECT_TRUE(PendingParse(nullptr, 4).empty());
}

TEST(PendingParse, PathOfDropsTheRecordedPrefixes) {
    EXPECT_EQ("C:\\a", PendingPathOf("\\??\\C:\\a"));
    EXPECT_EQ("C:\\a", PendingPathOf("!\\??\\C:\\a"));
    EXPECT_EQ("C:\\a", PendingPathOf("\\\\?\\C:\\a"));
    EXPECT_EQ("C:\\a", PendingPathOf("C:\\a"));
    EXPECT_EQ("", PendingPathOf(""));
}

void SetList(const std::string& data) {
    HKEY key;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                              "SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "PendingFileRenameOperations", 0, REG_MULTI_SZ,
                                            (const BYTE*)data.data(), (DWORD)data.size()));
    RegCloseKey(key);
}

// Windows compares names without case: a withdrawal by another case or
// separator finds the operation; a damaged tail stays a deletion when the
// rest is written back.
TEST(PendingWithdraw, FindsAnyCaseAndKeepsADamagedTailAsADeletion) {
    SetList(Data("\\??\\C:\\Prod\\A.dll||\\??\\C:\\Prod\\tail|"));
    EXPECT_EQ(1, PendingWithdraw("c:/PROD/a.DLL", nullptr));
    EXPECT_EQ(Lines{"delete C:\\Prod\\tail"}, PendingOperations());
    SimReboot();
}

// Whether a withdrawal would find something: by key, and -1 only when the
// list cannot be read.
TEST(PendingHolds, TellsAMissingOperationFromAListThatCannotBeRead) {
    SimReboot();
    EXPECT_EQ(0, PendingHolds("C:\\Prod\\h.dll", nullptr));
    Put("C:\\Prod\\h.dll", "h");
    ASSERT_TRUE(MoveFileExA("C:\\Prod\\h.dll", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_EQ(1, PendingHolds("c:/prod/./H.DLL", nullptr));
    EXPECT_EQ(0, PendingHolds("C:\\Prod\\h.dll", "C:\\Prod\\g.dll"));
    ASSERT_EQ(1, SimFaultSet("RegQueryValueExA:PendingFileRenameOperations=5"));
    EXPECT_EQ(-1, PendingHolds("C:\\Prod\\h.dll", nullptr));
    SimFaultClear();
    SimReboot();
}

// What the reboot leaves at a path: the latest operation on it decides.
TEST(PendingIsReplacing, OnlyWhenTheLatestOperationOnTheTargetIsTheMove) {
    const std::string t = "C:\\Prod\\t.dll", x = t + "X", y = t + "XX";
    struct Case {
        const char* what;
        std::vector<PendingOperation> scheduled; // as MoveFileExA is called
        const char* from;
        int replacing;
    } cases[] = {
        {"deleted, then replaced", {{t, ""}, {x, t}}, "c:\\prod\\T.DLLx", 1},
        {"replaced by another file", {{t, ""}, {x, t}}, y.c_str(), 0},
        {"deleted after the replacement", {{t, ""}, {x, t}, {t, ""}}, x.c_str(), 0},
        {"moved away after the replacement", {{t, ""}, {x, t}, {t, y}}, x.c_str(), 0},
        {"replaced twice, the later wins", {{t, ""}, {x, t}, {t, ""}, {y, t}}, y.c_str(), 1},
        {"a later operation on another file", {{t, ""}, {x, t}, {y, ""}}, x.c_str(), 1},
        {"nothing pending", {}, x.c_str(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimReboot();
        Put("C:\\Prod\\keep", "");
        for (const PendingOperation& operation : c.scheduled)
            ASSERT_TRUE(MoveFileExA(operation.from.c_str(),
                                    operation.to.empty() ? nullptr : operation.to.c_str(),
                                    MOVEFILE_DELAY_UNTIL_REBOOT));
        EXPECT_EQ(c.replacing, PendingIsReplacing(c.from, "C:/prod/t.dll"));
    }
    ASSERT_EQ(1, SimFaultSet("RegQueryValueExA:PendingFileRenameOperations=5"));
    EXPECT_EQ(-1, PendingIsReplacing(x.c_str(), t.c_str()));
    SimFaultClear();
    SimReboot();
}

// The older family has no delayed MoveFileExA: its operations go to
// WININIT.INI's [rename] section ("NUL=PATH", "TO=FROM"), which every edit
// finds by any spelling; a file emptied by the withdrawals goes, as it was
// not there before.
TEST(PendingSchedule, OnTheOlderFamilyWritesWininitAndTheEditsFindIt) {
    SimReboot();
    const std::string wininit = HostOf("C:\\Windows\\WININIT.INI");
    remove(wininit.c_str());
    ASSERT_TRUE(SimSetOlderFamily(1));
    Put("C:\\Prod9\\a.dll", "a");
    Put("C:\\Prod9\\t.dll", "t");
    Put("C:\\Prod9\\t.new", "n");
    EXPECT_EQ(1, PendingSchedule("C:\\Prod9\\a.dll", nullptr));
    EXPECT_EQ(1, PendingSchedule("C:\\Prod9\\t.dll", nullptr));
    EXPECT_EQ(1, PendingSchedule("C:/Prod9/./t.new", "C:\\Prod9\\t.dll"));
    EXPECT_EQ("[rename]\r\nNUL=C:\\Prod9\\a.dll\r\nNUL=C:\\Prod9\\t.dll\r\n"
              "C:\\Prod9\\t.dll=C:\\Prod9\\t.new\r\n",
              Get("C:\\Windows\\WININIT.INI"));
    EXPECT_EQ(Lines{}, PendingOperations()); // the NT list is not touched
    std::vector<PendingOperation> all;
    ASSERT_EQ(1, PendingRead(&all));
    EXPECT_EQ((Lines{"delete C:\\Prod9\\a.dll", "delete C:\\Prod9\\t.dll",
                     "rename C:\\Prod9\\t.new -> C:\\Prod9\\t.dll"}),
              Shown(all));
    EXPECT_EQ(1, PendingHolds("c:\\prod9\\A.DLL", nullptr));
    EXPECT_EQ(1, PendingIsReplacing("c:/prod9/T.NEW", "C:\\Prod9\\t.dll"));
    EXPECT_EQ(1, PendingWithdraw("c:\\prod9\\a.dll", nullptr));
    EXPECT_EQ(0, PendingHolds("C:\\Prod9\\a.dll", nullptr));
    EXPECT_EQ(1, PendingWithdraw("C:\\Prod9\\t.new", "C:\\Prod9\\T.DLL"));
    EXPECT_EQ(1, PendingWithdraw("C:\\Prod9\\t.dll", nullptr));
    EXPECT_FALSE(Exists("C:\\Windows\\WININIT.INI"));
    ASSERT_TRUE(SimSetOlderFamily(0));
}

} // namespace
