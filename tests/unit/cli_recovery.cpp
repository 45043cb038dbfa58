// A run that finds a dead removal finishes it with the manifest the
// rollback put back, not the half-saved one it read first.
#include "cli/driver.h"
#include "journal/journal.h"
#include "removal/marker.h"
#include "platform/security.h"
#include "removal_component_support.h"
#include "winsys/product.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

const char kManifest[] = "C:\\Prod\\m.hive";
const char kScratch[] = "C:\\T\\.fwrt9";
const std::string kWhole = "Product\n.InstallDir=C:\\Prod\n.BackupDir=C:\\Backup\n"
                           ".LongName=Fixture Product\n.ServiceName=FixtureSvc\nPatches\n";

// A removal that stopped the service, then died while it saved the
// manifest: the file on disk is empty.
void DieWhileSaving() {
    pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        std::string journalDir = std::string(kScratch) + "\\journal";
        if (MarkerCreate(kManifest, journalDir.c_str(), kScratch) != MarkerHeldHere) _exit(3);
        if (!MarkerNote("restart", "1") || JournalStart(kScratch) != 1) _exit(3);
        JournalRemember(kManifest);
        PutFile(kManifest, "");
        kill(getpid(), SIGKILL);
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
}

TEST(CliRecovery, TheServiceIsRestartedWithTheSettingsOfTheManifestPutBack) {
    PutFile(kManifest, kWhole);
    // A scratch directory as a run makes it, where a run makes it.
    TestMakeDirs(HostPath("C:\\T"));
    setenv("TMP", "C:\\T", 1);
    ASSERT_TRUE(PlatformCreatePrivateDirectory(kScratch));
    DieWhileSaving();
    ProductTiming = {60, 10, 50, 1800};
    std::vector<std::string> words = {"fixwright", "-m", kManifest, "-l"};
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    testing::internal::CaptureStdout();
    int code = DriverRun((int)argv.size(), argv.data());
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 0) << out;
    EXPECT_EQ(GetFile(kManifest), kWhole);
    // The service is not registered here: what matters is that the start
    // was tried for the service the restored manifest names.
    EXPECT_NE(out.find("Restarting Fixture Product service."), std::string::npos) << out;
    // The start failed: the lock stays for the next run, which tries once
    // more, says how to start the product, and lets the lock go.
    EXPECT_NE(out.find("To start Fixture Product, run `net start \"FixtureSvc\"'"),
              std::string::npos)
        << out;
    EXPECT_TRUE(HasFile(std::string(kManifest) + ".lock")) << out;
    testing::internal::CaptureStdout();
    code = DriverRun((int)argv.size(), argv.data());
    fflush(stdout);
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("had ended, but Fixture Product was not started again: starting it now."),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Restarting Fixture Product service."), std::string::npos) << out;
    EXPECT_FALSE(HasFile(std::string(kManifest) + ".lock")) << out;
}

} // namespace
