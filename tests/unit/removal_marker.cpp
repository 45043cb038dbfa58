// The removal lock marker: made and held without sharing, noted line by
// line, refused to a second run while held, taken back once its holder is
// gone; and the recovery's handling of what a marker says.
#include "removal/marker.h"

#include "platform/posix/fault.h"
#include "platform/security.h"
#include "platform/win32.h"
#include "removal/recovery.h"
#include "removal_component_support.h"
#include "support/runstate.h"

#include <gtest/gtest.h>

namespace {

const char kManifest[] = "C:\\Prod\\m.hive";
const char kMarker[] = "C:\\Prod\\m.hive.lock";

class MarkerTest : public testing::Test {
  protected:
    void SetUp() override {
        TestMakeDirs(HostPath("C:\\Prod"));
        RunSettings = ProductSettings{"C:\\Prod\\patch.log", nullptr, "C:\\Prod", nullptr, nullptr,
                                      "C:\\Backup"};
    }
    void TearDown() override {
        MarkerRelease(0);
        RunSettings = ProductSettings{};
    }
    // Another run: the marker opened without sharing, as a holder would.
    static HANDLE HoldAsAnotherRun() {
        return CreateFileA(kMarker, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    }
};

TEST_F(MarkerTest, MadeBesideTheManifestHeldAndNotedLineByLine) {
    ASSERT_EQ(MarkerCreate(kManifest, "C:\\T\\.fwrt0\\journal", "C:\\T\\.fwrt0"), MarkerHeldHere);
    EXPECT_TRUE(MarkerIsHeld());
    EXPECT_EQ(MarkerNote("patch", "KB 1"), 1);
    EXPECT_EQ(MarkerNote("key", ""), 1);
    EXPECT_EQ(MarkerNote("restart", "1"), 1);
    EXPECT_EQ(MarkerNote("patch", "two\nlines"), 0) << "a line end would split the record";
    EXPECT_EQ(GetFile(kMarker), "C:\\T\\.fwrt0\\journal\r\nscratch C:\\T\\.fwrt0\r\npatch KB "
                                "1\r\nkey \r\nrestart 1\r\n");

    // While held, every other opener is refused, and so is a second lock.
    EXPECT_EQ(HoldAsAnotherRun(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(DeleteFileA(kMarker));

    MarkerRelease(1);
    EXPECT_FALSE(MarkerIsHeld());
    EXPECT_FALSE(HasFile(kMarker));
    EXPECT_EQ(MarkerNote("patch", "x"), 1) << "no marker held: nothing to note";
}

TEST_F(MarkerTest, AReleaseWhoseDeletionFailsOnceStillDeletesTheMarker) {
    ASSERT_EQ(MarkerCreate(kManifest, "C:\\T\\.fwrt0\\journal", "C:\\T\\.fwrt0"), MarkerHeldHere);
    ASSERT_EQ(1, SimFaultSet("DeleteFileA@1=32"));
    MarkerRelease(1);
    SimFaultClear();
    EXPECT_FALSE(HasFile(kMarker));
}

TEST_F(MarkerTest, ASecondRunIsRefusedWhileAnotherHoldsIt) {
    PutFile(kMarker, "C:\\T\\.fwrt3\\journal\r\n");
    HANDLE other = HoldAsAnotherRun();
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    MarkerRecord record;
    EXPECT_EQ(MarkerCreate(kManifest, "C:\\T\\.fwrt4\\journal", "C:\\T\\.fwrt4"), MarkerBusy);
    EXPECT_EQ(MarkerTakeDead(kManifest, &record), MarkerBusy);
    EXPECT_EQ(RecoveryRun(kManifest), RecoveryNothing);
    EXPECT_FALSE(MarkerIsHeld());
    CloseHandle(other);
    // Present but not held: its removal died, and it can be taken.
    EXPECT_EQ(MarkerCreate(kManifest, "C:\\T\\.fwrt4\\journal", "C:\\T\\.fwrt4"), MarkerBusy);
    EXPECT_EQ(MarkerTakeDead(kManifest, &record), MarkerHeldHere);
    EXPECT_EQ(record.journalDir, "C:\\T\\.fwrt3\\journal");
    EXPECT_EQ(MarkerTakeDead("C:\\Prod\\none.hive", &record), MarkerError) << "one held at a time";
    MarkerRelease(0);
    EXPECT_EQ(MarkerTakeDead("C:\\Prod\\none.hive", &record), MarkerNone);
}

TEST_F(MarkerTest, ARecordReadsItsLastWholeLines) {
    struct {
        const char* text;
        const char* journal;
        const char* patch;
        const char* key;
        int restart;
        int done;
    } cases[] = {
        {"C:\\J\r\nscratch C:\\S\r\npatch A\r\nkey KA\r\n", "C:\\J", "A", "KA", 0, 0},
        // The last line of a word counts; a last line without its end was
        // cut short by the death and does not.
        {"C:\\J\r\npatch A\r\nkey KA\r\npatch B\r\nkey KB\r\nrestart 1\r\nrestart 0", "C:\\J", "B",
         "KB", 1, 0},
        {"C:\\J\r\npatch A\r\nrestart 1\r\ndone\r\n", "C:\\J", "A", "", 1, 1},
        {"C:\\J", "", "", "", 0, 0},
        {"", "", "", "", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        PutFile(kMarker, c.text);
        MarkerRecord record;
        ASSERT_EQ(MarkerTakeDead(kManifest, &record), MarkerHeldHere);
        MarkerRelease(0);
        EXPECT_EQ(record.journalDir, c.journal);
        EXPECT_EQ(record.patch, c.patch);
        EXPECT_EQ(record.addRemoveKey, c.key);
        EXPECT_EQ(record.restart, c.restart);
        EXPECT_EQ(record.done, c.done);
    }
}

TEST_F(MarkerTest, RecoveryDeletesOnlyTheScratchDirectoryThatHoldsTheMarkersJournal) {
    // A finished removal whose marker was left: nothing to do but tidy up.
    setenv("TMP", "C:\\T", 1);
    PutFile("C:\\T\\other.txt", "x");
    ASSERT_TRUE(PlatformCreatePrivateDirectory("C:\\T\\.fwrt0"));
    PutFile("C:\\T\\.fwrt0\\left.txt", "x");
    PutFile(kMarker, "C:\\T\\.fwrt0\\journal\r\nscratch C:\\T\\.fwrt0\r\ndone\r\n");
    EXPECT_EQ(RecoveryRun(kManifest), RecoveryFinished);
    EXPECT_FALSE(HasFile("C:\\T\\.fwrt0"));
    EXPECT_FALSE(HasFile(kMarker));
    // A damaged marker naming a directory its journal is not in: refused,
    // and kept.
    PutFile("C:\\Data\\keep.txt", "keep");
    PutFile(kMarker, "C:\\T\\.fwrt1\\journal\r\nscratch C:\\Data\r\ndone\r\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(RecoveryRun(kManifest), RecoveryUnfinished);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("`C:\\Data' being not a scratch directory this program makes"),
              std::string::npos)
        << printed;
    EXPECT_EQ(GetFile("C:\\Data\\keep.txt"), "keep");
    EXPECT_TRUE(HasFile(kMarker));
}

// A marker without its journal: fine when none was open (the removal died
// before its journal began, or after it was finished and deleted); when one
// was open, something else deleted it, and no run may go on as if the
// product were whole.
TEST_F(MarkerTest, AJournalThatWasOpenAndIsMissingStopsTheRecovery) {
    struct {
        const char* lines;
        int result;
    } cases[] = {
        {"patch KB1\r\n", RecoveryFinished},
        {"patch KB1\r\njournal open\r\njournal closed\r\n", RecoveryFinished},
        {"patch KB1\r\njournal closed\r\npatch KB2\r\n", RecoveryFinished},
        {"patch KB1\r\njournal open\r\n", RecoveryUnfinished},
        {"patch KB1\r\njournal closed\r\npatch KB2\r\njournal open\r\n", RecoveryUnfinished},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        PutFile(kMarker,
                std::string("C:\\T\\.fwrt7\\journal\r\nscratch C:\\T\\.fwrt7\r\n") + c.lines);
        testing::internal::CaptureStdout();
        EXPECT_EQ(RecoveryRun(kManifest), c.result);
        std::string printed = testing::internal::GetCapturedStdout();
        if (c.result == RecoveryUnfinished) {
            EXPECT_NE(printed.find("is missing (`C:\\T\\.fwrt7\\journal'): its changes cannot be "
                                   "undone. Check the product's files, then delete "
                                   "`C:\\Prod\\m.hive.lock' to allow removals again."),
                      std::string::npos)
                << printed;
            EXPECT_TRUE(HasFile(kMarker)) << "the lock stays until the administrator has looked";
        } else {
            EXPECT_FALSE(HasFile(kMarker));
        }
    }
}

} // namespace
