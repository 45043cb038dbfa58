// The uninstall entry override (-u), its removal (-U) and the deletion of a
// patch's own entry, on the simulated registry.
#include "winsys/uninstall.h"

#include "platform/posix/fault.h"
#include "platform/win32.h"
#include "support/log.h"
#include "support/runstate.h"
#include "support/testenv.h"

#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <string>

namespace {

// Exercises the override, restore and delete calls on registry entries that the tests seed
// themselves, and compares return codes, the values left behind and the logged text. SetValue and
// SetString write below this key, GetValue and KeyExists read back, and FrontEnd rebuilds the
// command line expected in an overridden entry. The fixture keeps logStart, an offset into one
// growing log, so a step that must see its own lines alone first moves it to the log's end. A
// fault set with SimFaultSet outlives the call it was meant for until it is cleared, so the order
// of steps matters in the failure tests.
const char kUninstall[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

struct Value {
    // Stays false when either the key or the value cannot be read, which tells a missing value
    // from an empty one.
    bool present = false;
    DWORD type = 0;
    std::string text;
};

std::string EntryPath(const std::string& name) {
    return std::string(kUninstall) + "\\" + name;
}

// Stores data byte for byte, so the caller decides whether a terminator is included. A failed
// ASSERT returns from this helper alone: the test is marked failed, but its body runs on.
void SetValue(const std::string& name, const char* value, DWORD type, const std::string& data) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, EntryPath(name).c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, value, 0, type, (const BYTE*)data.data(), (DWORD)data.size()),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// A string value with its terminator counted, as the program writes them.
void SetString(const std::string& name, const char* value, const std::string& text,
               DWORD type = REG_SZ) {
    // The extra byte is the NUL that c_str() guarantees: "x" is stored as 2 bytes.
    SetValue(name, value, type, std::string(text.c_str(), text.size() + 1));
}

Value GetValue(const std::string& name, const char* value) {
    Value result;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, EntryPath(name).c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return result;
    char data[2048] = {};
    DWORD size = sizeof data - 1;
    if (RegQueryValueExA(key, value, nullptr, &result.type, (LPBYTE)data, &size) == ERROR_SUCCESS) {
        result.present = true;
        // Drops one trailing NUL if there is one, so text compares equal however it was stored.
        // The size is tested first because an empty value has no last byte to look at.
        result.text.assign(data, size && data[size - 1] == '\0' ? size - 1 : size);
    }
    RegCloseKey(key);
    return result;
}

// Takes a full path below HKEY_LOCAL_MACHINE, not an entry name, so that the Uninstall key itself
// can be checked too.
bool KeyExists(const std::string& path) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// The front end's command line for an entry name as the program should
// build it: the directory above this test program's own directory.
std::string FrontEndPath() {
    char self[1024] = {};
    // readlink writes no terminator and returns the length, or -1 on failure, so the string is
    // built from the count and a failure gives an empty path.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path(self, n > 0 ? (size_t)n : 0);
    // Each cut drops the last part: /b/unit/tests becomes /b/unit, then /b, and the result is
    // /b\bin\fwunist.exe.
    std::string top = path.substr(0, path.rfind('/'));
    top = top.substr(0, top.rfind('/'));
    return top + "\\bin\\fwunist.exe";
}
// Quotes the program path but not the argument, which the caller passes already quoted and
// escaped.
std::string FrontEnd(const std::string& argument) {
    return "\"" + FrontEndPath() + "\" " + argument;
}
// No front end lies beside this test program: -u says so, and goes on.
std::string FrontEndMissing() {
    return "[U] Warning: the uninstall front end " + FrontEndPath() +
           " does not exist; uninstalling the product will fail until it is there\n";
}

struct UninstallTest : ::testing::Test {
    size_t logStart = 0;
    void SetUp() override {
        // The settings are global, so they are reset before a test adds its own.
        RunSettings = {};
        RunSettings.InstallLog = "patch.log";
        // The log is not emptied between tests; its present length marks where this one begins.
        logStart = Log().size();
    }
    // Runs even after a failed ASSERT, so a fault left set by an aborted test cannot reach the
    // next one.
    void TearDown() override { SimFaultClear(); }
    std::string Log() { return TestReadFile(TestWorkDir() + "/patch.log"); }
    // This test's part of the install log, without the time stamps.
    std::string Lines() {
        std::string text = Log().substr(logStart), lines;
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            // A last line without a newline ends where the text ends; at then passes size() and
            // the loop stops.
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(at, end - at);
            if (!line.empty() && line.back() == '\r') line.pop_back(); // a text-mode log
            size_t tag = line.find("[U] ");
            // Cuts whatever stands before the tag. A line without the tag is kept whole, so
            // unexpected output still breaks an exact comparison.
            lines += (tag == std::string::npos ? line : line.substr(tag)) + "\n";
            at = end + 1;
        }
        return lines;
    }
};

const char kSeparator[] = "[U] -------------------------------------------------------\n";

// Takes one entry through the full cycle. The second override must not save the front end's
// command over the product's own, or the original would be lost; the second removal finds no saved
// command and returns 2.
TEST_F(UninstallTest, OverrideThenOverrideAgainThenRestoreThenRestoreAgain) {
    SetString("Prod", "UninstallString", "C:\\Prod\\uninst.exe /x");

    EXPECT_EQ(UninstallOverrideSet("Prod"), 0);
    EXPECT_EQ(GetValue("Prod", "Fixwright_Uninst").text, "C:\\Prod\\uninst.exe /x");
    EXPECT_EQ(GetValue("Prod", "UninstallString").text, FrontEnd("Prod"));
    EXPECT_EQ(GetValue("Prod", "UninstallString").type, REG_SZ);
    EXPECT_EQ(Lines(), std::string(kSeparator) + "[U] Registering uninstall handler for Prod\n" +
                           FrontEndMissing() + "[U] Uninstall registry patched successfully\n");

    logStart = Log().size();
    EXPECT_EQ(UninstallOverrideSet("Prod"), 0);
    EXPECT_EQ(GetValue("Prod", "Fixwright_Uninst").text, "C:\\Prod\\uninst.exe /x")
        << "the product's first command is kept";
    EXPECT_EQ(GetValue("Prod", "UninstallString").text, FrontEnd("Prod"));
    EXPECT_EQ(Lines(), std::string(kSeparator) +
                           "[U] Registering uninstall handler for Prod\n"
                           "[U] It looks like this entry has been patched before. The original "
                           "uninstall command will be preserved\n" +
                           FrontEndMissing() + "[U] Uninstall registry patched successfully\n");

    logStart = Log().size();
    EXPECT_EQ(UninstallOverrideRemove("Prod"), 0);
    EXPECT_EQ(GetValue("Prod", "UninstallString").text, "C:\\Prod\\uninst.exe /x");
    EXPECT_FALSE(GetValue("Prod", "Fixwright_Uninst").present);
    EXPECT_EQ(Lines(), std::string(kSeparator) + "[U] Deregistering uninstall handler for Prod\n"
                                                 "[U] Restoring original uninstall entry\n"
                                                 "[U] Entry restored\n");

    logStart = Log().size();
    EXPECT_EQ(UninstallOverrideRemove("Prod"), 2);
    EXPECT_EQ(Lines(), std::string(kSeparator) + "[U] Deregistering uninstall handler for Prod\n"
                                                 "[U] Couldn't find Fixwright_Uninst entry.\n");
}

// The registry type has to travel with the command into the saved value and back. Restored as
// REG_SZ, %ProgramFiles% would no longer be marked for expansion.
TEST_F(UninstallTest, ExpandableCommandStaysExpandableAndBlanksAreQuoted) {
    SetString("My Product", "UninstallString", "%ProgramFiles%\\P\\un.exe", REG_EXPAND_SZ);
    EXPECT_EQ(UninstallOverrideSet("My Product"), 0);
    EXPECT_EQ(GetValue("My Product", "UninstallString").text, FrontEnd("\"My Product\""));
    EXPECT_EQ(GetValue("My Product", "Fixwright_Uninst").type, REG_EXPAND_SZ);
    EXPECT_EQ(UninstallOverrideRemove("My Product"), 0);
    Value restored = GetValue("My Product", "UninstallString");
    EXPECT_EQ(restored.text, "%ProgramFiles%\\P\\un.exe");
    EXPECT_EQ(restored.type, REG_EXPAND_SZ);

    SetString("Say \"hi\"", "UninstallString", "x");
    EXPECT_EQ(UninstallOverrideSet("Say \"hi\""), 0);
    // The name is quoted as a whole and its inner quotes get a backslash, so Say "hi" is passed as
    // "Say \"hi\"".
    EXPECT_EQ(GetValue("Say \"hi\"", "UninstallString").text, FrontEnd("\"Say \\\"hi\\\"\""));
}

TEST_F(UninstallTest, MissingEntriesAndValuesFailWithoutWriting) {
    // The 460-character name exceeds the 255 that Windows allows for a key name, and must be
    // reported like any key that cannot be opened.
    struct Case {
        std::string name;
        const char* message;
    } cases[] = {
        {"Absent", "[U] Couldn't open uninstall key for given product.\n"},
        {std::string(460, 'n'), "[U] Couldn't open uninstall key for given product.\n"},
        {"NoString", "[U] Couldn't find UninstallString entry.\n"},
        {"TooLong", "[U] Couldn't find UninstallString entry.\n"},
        {"Unterminated", "[U] Couldn't find UninstallString entry.\n"},
    };
    SetString("NoString", "DisplayName", "No uninstall string");
    SetString("TooLong", "UninstallString", std::string(512, 'x')); // 513 bytes with its end
    // SetValue adds no terminator, so this takes 512 bytes, the same size as the longest accepted
    // value below (511 characters and a NUL), yet it is not a terminated string and must be
    // refused.
    SetValue("Unterminated", "UninstallString", REG_BINARY, std::string(512, 'x'));
    for (const Case& c : cases) {
        // Without this, a message logged for an earlier case could satisfy the search.
        logStart = Log().size();
        EXPECT_EQ(UninstallOverrideSet(c.name.c_str()), 2) << c.name;
        EXPECT_NE(Lines().find(c.message), std::string::npos) << c.name << Lines();
        EXPECT_FALSE(GetValue(c.name, "Fixwright_Uninst").present) << c.name;
    }
    EXPECT_EQ(UninstallOverrideRemove("Absent"), 2);

    // The longest value that fits, 511 characters and the terminator, is used.
    SetString("Longest", "UninstallString", std::string(511, 'y'));
    EXPECT_EQ(UninstallOverrideSet("Longest"), 0);
    EXPECT_EQ(GetValue("Longest", "Fixwright_Uninst").text, std::string(511, 'y'));
}

// Beside the specified log line, each failure says on standard error why,
// with the registry's error number when it refused.
TEST_F(UninstallTest, FailuresSayWhyOnStandardError) {
    SetString("NoString", "DisplayName", "No uninstall string");
    SetString("TooLong", "UninstallString", std::string(512, 'x'));
    SetValue("Unterminated", "UninstallString", REG_BINARY, std::string(512, 'x'));
    SetString("Plain", "UninstallString", "orig.exe");
    const std::string entry =
        std::string("fixwright: cannot open the uninstall entry HKLM\\") + kUninstall + "\\";
    // No front end lies beside this test program (error 3: no such path).
    const std::string noFrontEnd = "fixwright: warning: the uninstall front end " + FrontEndPath() +
                                   " does not exist (error 3); uninstalling the product will "
                                   "fail until it is there\n";
    struct Case {
        std::string name;
        int set; // -u, else -U
        const char* faults;
        std::string said;
    } cases[] = {
        {"Absent", 1, nullptr, entry + "Absent: error 2 (not found)\n"},
        {"Absent", 0, nullptr, entry + "Absent: error 2 (not found)\n"},
        {std::string(460, 'n'), 1, nullptr,
         "fixwright: cannot open the uninstall entry " + std::string(460, 'n') +
             ": its key's path does not fit 511 characters\n"},
        {"Plain", 1, "RegOpenKeyExA:Plain=5",
         entry + "Plain: error 5 (access denied; run as an administrator)\n"},
        {"NoString", 1, nullptr,
         "fixwright: the uninstall entry NoString holds no UninstallString (the product's "
         "uninstall command): error 2 (not found)\n"},
        {"TooLong", 1, nullptr,
         "fixwright: the uninstall entry TooLong holds no UninstallString (the product's "
         "uninstall command): error 234 (longer than 511 characters)\n"},
        {"Unterminated", 1, nullptr,
         "fixwright: the uninstall entry Unterminated holds no UninstallString (the product's "
         "uninstall command): its value is not a text of at most 511 characters\n"},
        {"Plain", 0, nullptr,
         "fixwright: the uninstall entry Plain holds no Fixwright_Uninst (kept by -u; the entry "
         "is not redirected): error 2 (not found)\n"},
        {"Plain", 1, "RegSetValueExA:Fixwright_Uninst=5",
         noFrontEnd + "fixwright: cannot write Fixwright_Uninst of the uninstall entry Plain: "
                      "error 5 (access "
                      "denied; run as an administrator)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 20) + (c.set ? " -u" : " -U"));
        ASSERT_TRUE(SimFaultSet(c.faults));
        testing::internal::CaptureStderr();
        int result =
            c.set ? UninstallOverrideSet(c.name.c_str()) : UninstallOverrideRemove(c.name.c_str());
        fflush(stderr);
        EXPECT_EQ(result, 2);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said);
        SimFaultClear();
    }

    // A success says nothing there but that the front end is not in place.
    testing::internal::CaptureStderr();
    EXPECT_EQ(UninstallOverrideSet("Plain"), 0);
    EXPECT_EQ(UninstallOverrideRemove("Plain"), 0);
    fflush(stderr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), noFrontEnd);
}

TEST_F(UninstallTest, CommandLineThatDoesNotFitFailsBeforeWriting) {
    // 240 characters stay within the key name limit, while escaping alone doubles them to 480
    // before the front end's path is added.
    std::string name(240, '"'); // every quote is escaped: far over 511 characters
    SetString(name, "UninstallString", "original");
    EXPECT_EQ(UninstallOverrideSet(name.c_str()), 2);
    EXPECT_NE(Lines().find("does not fit 511 characters"), std::string::npos) << Lines();
    EXPECT_EQ(GetValue(name, "UninstallString").text, "original");
    EXPECT_FALSE(GetValue(name, "Fixwright_Uninst").present);
}

// Pins the order of writes: the saved copy first, then UninstallString. Whichever write fails, the
// original command is still in one of the two values.
TEST_F(UninstallTest, WriteFailuresLeaveARestorableEntry) {
    SetString("Faulty", "UninstallString", "orig.exe");
    ASSERT_TRUE(SimFaultSet("RegSetValueExA:Fixwright_Uninst=5"));
    EXPECT_EQ(UninstallOverrideSet("Faulty"), 2);
    EXPECT_NE(Lines().find("[U] Failed to write 'Fixwright_Uninst'=orig.exe\n"), std::string::npos);
    SimFaultClear();
    EXPECT_EQ(GetValue("Faulty", "UninstallString").text, "orig.exe");

    logStart = Log().size();
    // The fault names one value, so the saved copy is still written. It stays set through the
    // removal below, whose write of UninstallString must fail as well.
    ASSERT_TRUE(SimFaultSet("RegSetValueExA:UninstallString=5"));
    EXPECT_EQ(UninstallOverrideSet("Faulty"), 2);
    EXPECT_NE(Lines().find("[U] Failed to write 'UninstallString'=" + FrontEnd("Faulty") + "\n"),
              std::string::npos)
        << Lines();
    EXPECT_EQ(GetValue("Faulty", "Fixwright_Uninst").text, "orig.exe") << "written first";

    logStart = Log().size();
    // The saved command may be deleted only once the restore has succeeded; here the restore
    // fails, so it must remain.
    EXPECT_EQ(UninstallOverrideRemove("Faulty"), 2);
    EXPECT_NE(Lines().find("[U] Failed to write 'UninstallString'=orig.exe\n"), std::string::npos);
    EXPECT_TRUE(GetValue("Faulty", "Fixwright_Uninst").present) << "kept for the next try";
    SimFaultClear();
    EXPECT_EQ(UninstallOverrideRemove("Faulty"), 0);
    EXPECT_EQ(GetValue("Faulty", "UninstallString").text, "orig.exe");

    ASSERT_TRUE(SimFaultSet("RegOpenKeyExA:Faulty=5"));
    EXPECT_EQ(UninstallOverrideSet("Faulty"), 2);
}

TEST_F(UninstallTest, PatchEntryIsDeletedAndOnlyARefusalIsReported) {
    std::string logPath = TestWorkDir() + "/keys.log";
    FILE* log = fopen(logPath.c_str(), "w");
    LogSetFile(log);
    SetString("Patch-7", "DisplayName", "Patch 7");
    // Creating the child creates Parent as well, which gives the table a key with a subkey.
    SetString("Parent\\Child", "DisplayName", "child");
    SetString("Guarded", "DisplayName", "guarded");
    // One text serves both the injected refusals and Parent, since Windows also answers error 5
    // (access denied) for a key that has subkeys.
    const char* kRefused = "Couldn't remove Win32 Uninstall key `%s' (error 5).\n";
    // A result of 1 means nothing is left to do, including a key already gone or no name at all; 0
    // goes with a message on standard output.
    struct {
        const char* name;
        const char* faults;
        int result;
        bool reported;
    } cases[] = {
        {"Patch-7", nullptr, 1, false},
        {"Patch-7", nullptr, 1, false}, // already gone
        {"Parent", nullptr, 0, true},   // Windows deletes only leaf keys
        {"Guarded", "RegDeleteKeyA:Guarded=5", 0, true},
        {"Guarded", "RegOpenKeyExA=5", 0, true},
        {"", nullptr, 1, false}, // would name the Uninstall key itself
        {nullptr, nullptr, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        ASSERT_TRUE(SimFaultSet(c.faults));
        testing::internal::CaptureStdout();
        EXPECT_EQ(UninstallKeyDelete(c.name), c.result);
        std::string out = testing::internal::GetCapturedStdout();
        char expected[256];
        snprintf(expected, sizeof expected, kRefused, c.name ? c.name : "");
        EXPECT_EQ(out, c.reported ? expected : "");
    }
    // KeyExists uses RegOpenKeyExA, a call faulted in the table, so a fault still set could make
    // existing keys look deleted.
    SimFaultClear();
    EXPECT_FALSE(KeyExists(EntryPath("Patch-7")));
    EXPECT_TRUE(KeyExists(EntryPath("Parent\\Child")));
    EXPECT_TRUE(KeyExists(EntryPath("Guarded")));
    EXPECT_TRUE(KeyExists(kUninstall)) << "an empty name never deletes the Uninstall key";
    // The logger must let go of the file before it is closed, and closing flushes the lines read
    // back below.
    LogSetFile(nullptr);
    fclose(log);
    std::string lines = TestReadFile(logPath);
    EXPECT_NE(lines.find("Removing Win32 Uninstall key: Patch-7\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("[O] Couldn't remove Win32 Uninstall key `Guarded' (error 5).\n"),
              std::string::npos)
        << lines;
}

} // namespace
