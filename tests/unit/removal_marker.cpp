// The removal lock marker: made and held without sharing, noted line by
// line, refused to a second run while held, taken back once its holder is
// gone; and the recovery's handling of what a marker says.
#include "removal/marker.h"

#include "platform/posix/fault.h"
#include "platform/runtime.h"
#include "platform/win32.h"
#include "removal/recovery.h"
#include "removal_component_support.h"
#include "support/runstate.h"

#include <gtest/gtest.h>

#include <stdlib.h>

namespace {

// The retries' waits, shortened as the machine allows (read at the first wait).
const int kShortWaits = setenv("FIXWRIGHT_SLEEP_SCALE", "50", 1);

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
    PutFile("C:\\T\\.fwrt0\\left.txt", "x");
    PutFile(kMarker, "C:\\T\\.fwrt0\\journal\r\nscratch C:\\T\\.fwrt0\r\ndone\r\n");
    EXPECT_EQ(RecoveryRun(kManifest), RecoveryFinished);
    EXPECT_FALSE(HasFile("C:\\T\\.fwrt0"));
    EXPECT_FALSE(HasFile(kMarker));
    // A damaged marker naming a directory its journal is not in.
    PutFile("C:\\Data\\keep.txt", "keep");
    PutFile(kMarker, "C:\\T\\.fwrt1\\journal\r\nscratch C:\\Data\r\ndone\r\n");
    EXPECT_EQ(RecoveryRun(kManifest), RecoveryFinished);
    EXPECT_EQ(GetFile("C:\\Data\\keep.txt"), "keep");
    EXPECT_FALSE(HasFile(kMarker));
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

// A marker whose text cannot be read is not an empty marker: it may name a
// journal still to roll back. A read refused for a moment is tried again;
// one that keeps failing stops the recovery with its reason, and the
// marker, the lock, stays as it was for a later run.
TEST_F(MarkerTest, AMarkerThatCannotBeReadStaysAndStopsTheRecovery) {
    const std::string text =
        "C:\\T\\.fwrt9\\journal\r\nscratch C:\\T\\.fwrt9\r\npatch KB1\r\njournal open\r\n";
    for (int error : {5, 23, 33, 1117}) {
        SCOPED_TRACE(error);
        PutFile(kMarker, text);
        PutFile("C:\\T\\.fwrt9\\journal\\LOG", "");
        ASSERT_EQ(1, SimFaultSet(("ReadFile@1+=" + std::to_string(error)).c_str()));
        testing::internal::CaptureStdout();
        EXPECT_EQ(RecoveryRun(kManifest), RecoveryUnfinished);
        std::string printed = testing::internal::GetCapturedStdout();
        SimFaultClear();
        EXPECT_NE(printed.find("Cannot read the removal lock `C:\\Prod\\m.hive.lock' (error " +
                               std::to_string(error) + ")"),
                  std::string::npos)
            << printed;
        EXPECT_EQ(printed.find("Found an unfinished removal"), std::string::npos) << printed;
        EXPECT_FALSE(MarkerIsHeld());
        EXPECT_EQ(GetFile(kMarker), text);
        EXPECT_TRUE(HasFile("C:\\T\\.fwrt9\\journal"));

        // Once (the marker's read is the first): read again, and the removal is
        // finished.
        ASSERT_EQ(1, SimFaultSet(("ReadFile@1=" + std::to_string(error)).c_str()));
        testing::internal::CaptureStdout();
        EXPECT_EQ(RecoveryRun(kManifest), RecoveryFinished);
        printed = testing::internal::GetCapturedStdout();
        SimFaultClear();
        EXPECT_NE(printed.find("The unfinished removal of patch `KB1' was rolled back."),
                  std::string::npos)
            << printed;
        EXPECT_FALSE(HasFile(kMarker));
        EXPECT_FALSE(HasFile("C:\\T\\.fwrt9"));
    }
}

// A recovery whose deletion of the dead scratch directory fails leaves no
// litter for good: the marker, noted done, stays and names it, and the next
// run deletes it. A second run that cannot delete it either says so and lets
// the marker go, so that removals do not wait on it.
TEST_F(MarkerTest, ARecoveryWhoseTidyFailsLeavesItToTheNextRun) {
    PutFile(kMarker, "C:\\T\\.fwrt8\\journal\r\nscratch C:\\T\\.fwrt8\r\npatch KB1\r\njournal "
                     "open\r\n");
    PutFile("C:\\T\\.fwrt8\\journal\\COPIES", "");
    ASSERT_EQ(1, SimFaultSet("RemoveDirectoryA:.fwrt8@1+=5"));
    testing::internal::CaptureStdout();
    EXPECT_EQ(RecoveryRun(kManifest), RecoveryFinished);
    std::string printed = testing::internal::GetCapturedStdout();
    SimFaultClear();
    EXPECT_NE(printed.find("The unfinished removal of patch `KB1' was rolled back."),
              std::string::npos)
        << printed;
    EXPECT_TRUE(HasFile("C:\\T\\.fwrt8"));
    ASSERT_TRUE(HasFile(kMarker));
    MarkerRecord record;
    MarkerParse(GetFile(kMarker), &record);
    EXPECT_EQ(1, record.done);

    testing::internal::CaptureStdout();
    EXPECT_EQ(RecoveryRun(kManifest), RecoveryFinished);
    printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ("", printed);
    EXPECT_FALSE(HasFile("C:\\T\\.fwrt8"));
    EXPECT_FALSE(HasFile(kMarker));

    // Refused again by the next run: said, and let go.
    PutFile("C:\\T\\.fwrt8\\journal\\COPIES", "");
    PutFile(kMarker, "C:\\T\\.fwrt8\\journal\r\nscratch C:\\T\\.fwrt8\r\ndone\r\n");
    ASSERT_EQ(1, SimFaultSet("RemoveDirectoryA:.fwrt8@1+=5"));
    testing::internal::CaptureStdout();
    EXPECT_EQ(RecoveryRun(kManifest), RecoveryFinished);
    printed = testing::internal::GetCapturedStdout();
    SimFaultClear();
    EXPECT_NE(printed.find("Cannot delete `C:\\T\\.fwrt8', left by an earlier removal; delete it "
                           "by hand."),
              std::string::npos)
        << printed;
    EXPECT_FALSE(HasFile(kMarker));
}

// The marker is let go where it was made, whatever the current directory
// is by then (a maintenance script's run moves it, and the console handler
// lets the marker go meanwhile): for a manifest found by a relative path,
// and by one through "..", where the same name aims at another directory.
TEST_F(MarkerTest, TheMarkerIsLetGoWhereItWasMadeWhateverTheCurrentDirectoryIsThen) {
    struct {
        const char* madeIn;
        const char* manifest;
        const char* marker;
        const char* scriptDir;
        const char* decoy; // what the manifest's name means from scriptDir
    } cases[] = {
        {"C:\\Prod", "m.hive", "C:\\Prod\\m.hive.lock", "C:\\Prod\\Inst",
         "C:\\Prod\\Inst\\m.hive.lock"},
        {"C:\\Prod\\Inst", "..\\.manifest.hive", "C:\\Prod\\.manifest.hive.lock",
         "C:\\Prod\\Inst\\Deep", "C:\\Prod\\Inst\\.manifest.hive.lock"},
    };
    char start[1024];
    ASSERT_NE(nullptr, RuntimeGetcwd(start, sizeof start));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.manifest);
        TestMakeDirs(HostPath(c.scriptDir));
        ASSERT_EQ(0, RuntimeChdir(c.madeIn));
        ASSERT_EQ(MarkerCreate(c.manifest, "C:\\T\\.fwrt0\\journal", "C:\\T\\.fwrt0"),
                  MarkerHeldHere);
        ASSERT_EQ(0, RuntimeChdir(c.scriptDir));
        PutFile(c.decoy, "another directory's file");
        MarkerRelease(1);
        ASSERT_EQ(0, RuntimeChdir(start));
        EXPECT_FALSE(HasFile(c.marker));
        EXPECT_EQ("another directory's file", GetFile(c.decoy));
    }
}

// A journal directory that cannot be looked at for the moment is not a
// missing one: the run must not tell the administrator to delete the lock
// of a removal the next run can still roll back.
TEST_F(MarkerTest, AJournalThatCannotBeLookedAtIsNotMissing) {
    const std::string text =
        "C:\\T\\.fwrt6\\journal\r\nscratch C:\\T\\.fwrt6\r\npatch KB1\r\njournal open\r\n";
    PutFile(kMarker, text);
    PutFile("C:\\T\\.fwrt6\\journal\\COPIES", "");
    ASSERT_EQ(1, SimFaultSet("stat:.fwrt6=13;GetFileAttributesA:.fwrt6=5"));
    testing::internal::CaptureStdout();
    EXPECT_EQ(RecoveryRun(kManifest), RecoveryUnfinished);
    std::string printed = testing::internal::GetCapturedStdout();
    SimFaultClear();
    EXPECT_NE(printed.find("Cannot look at the journal `C:\\T\\.fwrt6\\journal' of the unfinished "
                           "removal of patch `KB1' (error 5)"),
              std::string::npos)
        << printed;
    EXPECT_EQ(printed.find("is missing"), std::string::npos) << printed;
    EXPECT_TRUE(HasFile("C:\\T\\.fwrt6\\journal"));
    ASSERT_TRUE(HasFile(kMarker));

    EXPECT_EQ(RecoveryRun(kManifest), RecoveryFinished);
    EXPECT_FALSE(HasFile(kMarker));
}

} // namespace
