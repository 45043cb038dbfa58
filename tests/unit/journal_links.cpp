// Files deleted by a removal, kept by the journal as hard links: the
// rollback puts them back byte for byte, attributes and time included,
// whether the link could be made or not, and a link never lets a later
// change of the file reach the journal's copy.
#include "journal/journal.h"
#include "winsys/defer.h"

#include "journal_helpers.h"
#include "platform/posix/fault.h"
#include "platform/posix/machine.h"
#include "platform/posix/reboot.h"
#include "support/log.h"
#include "support/runstate.h"
#include "support/testenv.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

namespace {

// What a restore must give back: bytes, the attributes kept, the time.
std::string Stamp(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return "(missing)";
    char text[64];
    snprintf(text, sizeof text, " attributes %lx time %08lx%08lx",
             (unsigned long)(data.dwFileAttributes & 0x27),
             (unsigned long)data.ftLastWriteTime.dwHighDateTime,
             (unsigned long)data.ftLastWriteTime.dwLowDateTime);
    return Get(path) + text;
}

DWORD Links(const std::string& path) {
    HANDLE file =
        CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    BY_HANDLE_FILE_INFORMATION info;
    DWORD links = GetFileInformationByHandle(file, &info) ? info.nNumberOfLinks : 0;
    CloseHandle(file);
    return links;
}

class JournalLinks : public ::testing::Test {
  protected:
    std::string scratch, install, installLog;
    FILE* logStream = nullptr;

    void SetUp() override {
        SimReboot();
        scratch = TestWorkDir() + "/" + Unique("scratch");
        TestMakeDirs(scratch);
        install = "C:\\" + Unique("Prod");
        TestMakeDirs(HostOf(install + "\\InstallORV"));
        RunSettings.InstallDir = install.c_str();
        installLog = TestWorkDir() + "/" + Unique("install") + ".log";
        logStream = RuntimeFopen(installLog.c_str(), "a");
        LogSetFile(logStream);
        ASSERT_EQ(1, JournalStart(scratch.c_str()));
    }
    void TearDown() override {
        JournalClose();
        SimFaultClear();
        SimSetOlderFamily(0);
        LogSetFile(nullptr);
        fclose(logStream);
        RunSettings.InstallDir = nullptr;
    }
    // A product file with an old time and attributes of its own.
    std::string Make(const std::string& name, const std::string& content) {
        const std::string path = install + "\\" + name;
        Put(path, content);
        HANDLE file =
            CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        FILETIME old = {0x12345678u, 0x01c00000u};
        EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &old));
        CloseHandle(file);
        EXPECT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_HIDDEN));
        return path;
    }
    // The component's way: all remembered in one batch, then each deleted
    // (or its deletion deferred) under its guard, then the step ends.
    void RememberAndDelete(const std::vector<std::string>& paths, size_t deleted) {
        JournalBatchBegin();
        for (const std::string& path : paths)
            ASSERT_EQ(1, JournalRememberForDeletion(path.c_str())) << path;
        ASSERT_EQ(1, JournalBatchEnd());
        for (size_t i = 0; i < deleted; ++i) {
            ASSERT_EQ(1, JournalDeleteBegin(paths[i].c_str()));
            EXPECT_EQ(1, FileDeleteOrDefer(paths[i].c_str()));
            JournalChangeEnd();
        }
        JournalEndDeletions();
    }
    // An extraction's way: in place over whatever is at the path.
    int Extract(const std::string& path, const std::string& content) {
        if (!JournalChangeBegin(path.c_str())) return 0;
        DWORD disposition = Exists(path) ? TRUNCATE_EXISTING : CREATE_NEW;
        HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  disposition, 0, nullptr);
        DWORD written = 0;
        int ok = file != INVALID_HANDLE_VALUE &&
                 WriteFile(file, content.data(), (DWORD)content.size(), &written, nullptr) &&
                 written == content.size();
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        JournalChangeEnd();
        return ok;
    }
    std::string CopyOf(const std::string& path) {
        return CopyListedFor(scratch + "/journal", path.substr(2));
    }
};

TEST_F(JournalLinks, DeletedFilesComeBackByteForByteWithOrWithoutALink) {
    struct Case {
        const char* what;
        const char* faults; // null: none
        bool older;
        DWORD linksWhileHeld; // of the file, between the remember and the deletion
    } cases[] = {
        {"kept by links", nullptr, false, 2},
        {"the link is refused", "CreateHardLinkA=5", false, 1},
        {"a volume without links", "CreateHardLinkA=1", false, 1},
        {"the older family has no links", nullptr, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        JournalClose();
        ASSERT_EQ(1, JournalStart(scratch.c_str()));
        ASSERT_TRUE(SimFaultSet(c.faults ? c.faults : ""));
        ASSERT_TRUE(SimSetOlderFamily(c.older ? 1 : 0));
        const std::string a = Make(Unique("a") + ".dll", "revision 2 of a");
        const std::string b = Make(Unique("b") + ".dll", std::string(100000, 'b'));
        const std::string before[] = {Stamp(a), Stamp(b)};
        JournalBatchBegin();
        ASSERT_EQ(1, JournalRememberForDeletion(a.c_str()));
        ASSERT_EQ(1, JournalRememberForDeletion(b.c_str()));
        ASSERT_EQ(1, JournalBatchEnd());
        EXPECT_EQ(c.linksWhileHeld, Links(a));
        for (const std::string& path : {a, b}) {
            ASSERT_EQ(1, JournalDeleteBegin(path.c_str()));
            EXPECT_EQ(1, FileDeleteOrDefer(path.c_str()));
            JournalChangeEnd();
        }
        JournalEndDeletions();
        EXPECT_FALSE(Exists(a));
        // The older revision comes back in a's place, and b stays deleted.
        ASSERT_EQ(1, Extract(a, "revision 1 of a"));
        SimFaultClear();

        EXPECT_EQ(1, JournalRollback());
        EXPECT_EQ(before[0], Stamp(a));
        EXPECT_EQ(before[1], Stamp(b));
    }
}

TEST_F(JournalLinks, AFileWhoseDeletionIsDeferredGetsARealCopyBeforeItIsWrittenInPlace) {
    const std::string a = Make("held.dll", "revision 2");
    const std::string before = Stamp(a);
    // Not deleted now, not movable aside: its deletion waits for the reboot
    // and the file stays where an extraction writes it in place.
    ASSERT_TRUE(SimFaultSet("DeleteFileA:held.dll=32;MoveFileExA:held.dll@1=32"));
    RememberAndDelete({a}, 1);
    SimFaultClear();
    ASSERT_EQ("delete " + a, PendingOperations().at(0));
    EXPECT_EQ(1u, Links(a)) << "the journal holds a copy of its own";
    ASSERT_EQ(1, Extract(a, "revision 1, written over it"));

    EXPECT_EQ(1, JournalRollback());
    EXPECT_EQ(before, Stamp(a));
    for (const std::string& operation : PendingOperations())
        EXPECT_EQ(std::string::npos, operation.find("held.dll")) << operation;
}

TEST_F(JournalLinks, AFileTheStepDidNotDeleteGetsARealCopy) {
    const std::string a = Make("a.dll", "a2"), b = Make("b.dll", "b2");
    const std::string before = Stamp(b);
    RememberAndDelete({a, b}, 1); // the step stopped before b
    EXPECT_EQ(1u, Links(b));
    // A script run after the failed step rewrites b, unjournalled.
    Put(b, "written by a script");
    EXPECT_EQ(1, JournalRollback());
    EXPECT_EQ(before, Stamp(b));
}

TEST_F(JournalLinks, AFileHeldAgainstDeletionAfterItsLinkIsFrozen) {
    const std::string a = Make("a.dll", "a2");
    const std::string before = Stamp(a);
    JournalBatchBegin();
    ASSERT_EQ(1, JournalRememberForDeletion(a.c_str()));
    ASSERT_EQ(1, JournalBatchEnd());
    ASSERT_EQ(2u, Links(a));
    // Opened since, denying deletion but sharing writes: the deletion is
    // deferred and the link cannot be replaced.
    HANDLE holder = HoldFile(a, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(INVALID_HANDLE_VALUE, holder);
    ASSERT_EQ(1, JournalDeleteBegin(a.c_str()));
    EXPECT_EQ(1, FileDeleteOrDefer(a.c_str()));
    JournalChangeEnd();
    EXPECT_EQ(0, Extract(a, "revision 1")) << "no change may reach the journal's copy";
    EXPECT_EQ(0, JournalRemember(a.c_str()));
    EXPECT_EQ(1, JournalRollback());
    CloseHandle(holder);
    EXPECT_EQ(before, Stamp(a));
}

TEST_F(JournalLinks, OnlyAFileNoOneElseCanWriteIsLinked) {
    struct Case {
        const char* what;
        int hold;    // 0 none, 1 a writer, 2 an image, 3 a second name, 4 read-only
        DWORD links; // of the journal's copy: 2 when it is a link
    } cases[] = {
        {"free", 0, 2},
        {"open for writing elsewhere", 1, 1},
        {"a running program's image", 2, 1},
        {"known by another name too", 3, 1},
        {"read-only", 4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = Make(Unique("f") + ".dll", c.what);
        HANDLE held = nullptr;
        if (c.hold == 1)
            held = CreateFileA(path.c_str(), GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        if (c.hold == 2) held = HoldImage(path);
        bool set = true;
        if (c.hold == 3) set = CreateHardLinkA((path + ".old").c_str(), path.c_str(), nullptr);
        if (c.hold == 4) set = SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY);
        ASSERT_TRUE(set);
        ASSERT_EQ(1, JournalRememberForDeletion(path.c_str()));
        EXPECT_EQ(c.links, Links(CopyOf(path)));
        EXPECT_EQ(c.what, Get(CopyOf(path)));
        if (held) CloseHandle(held);
    }
}

TEST_F(JournalLinks, ARollbackPutsALinkedFileBackOnAFullDisk) {
    const std::string a = Make("a.dll", "revision 2");
    const std::string before = Stamp(a);
    RememberAndDelete({a}, 1);
    ASSERT_EQ(1, Extract(a, "revision 1"));
    ASSERT_TRUE(SimFaultSet("fwrite=28;WriteFile=112"));
    EXPECT_EQ(1, JournalRollback());
    SimFaultClear();
    EXPECT_EQ(before, Stamp(a));
}

} // namespace
