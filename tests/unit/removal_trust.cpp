// The recovery trusts a dead removal's scratch directory only when it is
// one this program makes, where it makes it, private, with nothing inside
// of another account's and no link.
#include "removal/trust.h"

#include "platform/links.h"
#include "platform/security.h"
#include "removal_component_support.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace {

const char kManifest[] = "C:\\Prod\\m.hive";
const char kScratch[] = "C:\\T\\.fwrt3";
const char kJournal[] = "C:\\T\\.fwrt3\\journal";

void RemoveTree(const std::string& hostPath) {
    std::string command = "rm -rf '" + hostPath + "'";
    ASSERT_EQ(system(command.c_str()), 0);
}

// A scratch directory as a dead run left it: private, its journal holding a
// list and a copy.
void MakeDeadScratch() {
    TestMakeDirs(HostPath("C:\\T"));
    setenv("TMP", "C:\\T", 1);
    ASSERT_TRUE(PlatformCreatePrivateDirectory(kScratch));
    PutFile(std::string(kJournal) + "\\COPIES", "0\tC:\\Prod\\a.dll\n");
    PutFile(std::string(kJournal) + "\\S0\\C\\Prod\\a.dll", "old");
}

MarkerRecord Record(const std::string& scratch = kScratch, const std::string& journal = kJournal) {
    MarkerRecord record;
    record.scratchDir = scratch;
    record.journalDir = journal;
    record.patch = "KB1";
    return record;
}

TEST(TrustDeadRemoval, OnlyAScratchDirectoryAsTheProgramMakesIt) {
    struct {
        const char* name;
        std::function<void()> spoil;
        MarkerRecord record;
        int trusted;
    } cases[] = {
        {"as made", [] {}, Record(), 1},
        {"nothing there", [] { RemoveTree(HostPath(kScratch)); }, Record(), 1},
        {"open to others", [] { chmod(HostPath(kScratch).c_str(), 01777); }, Record(), 0},
        {"owned by another", [] { ASSERT_EQ(chown(HostPath(kScratch).c_str(), 65534, 65534), 0); },
         Record(), 0},
        {"a file of another's inside",
         [] {
             PutFile(std::string(kJournal) + "\\NEWFILES", "0\tC:\\Data\\x\n");
             ASSERT_EQ(chown(HostPath(std::string(kJournal) + "\\NEWFILES").c_str(), 65534, 65534),
                       0);
         },
         Record(), 0},
        {"a link inside",
         [] {
             ASSERT_TRUE(PlatformCreateSymbolicLink((std::string(kJournal) + "\\S1").c_str(),
                                                    "C:\\Data", 1));
         },
         Record(), 0},
        {"the journal outside it", [] { TestMakeDirs(HostPath("C:\\Data")); },
         Record(kScratch, "C:\\Data"), 0},
        {"not a scratch name", [] { TestMakeDirs(HostPath("C:\\T\\Data")); },
         Record("C:\\T\\Data", "C:\\T\\Data\\journal"), 0},
        {"not under TMP", [] { ASSERT_TRUE(PlatformCreatePrivateDirectory("C:\\.fwrt3")); },
         Record("C:\\.fwrt3", "C:\\.fwrt3\\journal"), 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        RemoveTree(HostPath("C:\\T"));
        RemoveTree(HostPath("C:\\Data"));
        RemoveTree(HostPath("C:\\.fwrt3"));
        MakeDeadScratch();
        c.spoil();
        testing::internal::CaptureStdout();
        EXPECT_EQ(TrustDeadRemoval(c.record, kManifest), c.trusted);
        std::string printed = testing::internal::GetCapturedStdout();
        if (!c.trusted)
            EXPECT_NE(printed.find("cannot be trusted"), std::string::npos) << printed;
        else
            EXPECT_EQ(printed, "");
    }
}

} // namespace
