// What a completed removal wrote outlives a power loss right after it: the
// manifest a save replaced, every restored file (by the main thread or by
// a decoding worker), and the journal's verdict while it is being deleted.
#include "archive/extract.h"
#include "archive_fixture.h"
#include "hive/hive.h"
#include "hive/hivefile.h"
#include "journal/journal.h"
#include "journal_helpers.h"
#include "platform/posix/fault.h"
#include "platform/posix/reboot.h"
#include "support/testenv.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

namespace {

// Runs `work` in a child process, then loses power in it at the deletion
// of a file that does not exist: every file is cut back to its last flush.
// Returns 1 when the child died of that power loss.
int PowerLossAfter(const std::function<void()>& work) {
    pid_t child = fork();
    if (child == 0) {
        if (!SimFaultSet("DeleteFileA:power-goes-here=powerloss")) _exit(3);
        work();
        DeleteFileA("power-goes-here");
        _exit(4);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return 0;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

TEST(DurableCommit, ASavedManifestKeepsItsContentThroughAPowerLoss) {
    const std::string target = TestWorkDir() + "/durable.hive";
    TestWriteFile(target, "Old=1\r\n");
    ASSERT_EQ(1, PowerLossAfter([] {
                  Hive root = nullptr;
                  if (!HiveInit(&root)) _exit(5);
                  HiveSetInt(root, nullptr, 2, "New");
                  if (HiveSave(root, "durable.hive") != 0) _exit(6);
              }));
    // Renamed over the old one: the new manifest, whole, never an empty file.
    EXPECT_EQ("New=2\r\n", TestReadFile(target));
    EXPECT_FALSE(TestFileExists(target + ".new"));
}

TEST(DurableCommit, RestoredFilesKeepTheirContentThroughAPowerLoss) {
    const std::string base = TestWorkDir() + "/durable-extract";
    const std::string archive = base + "/backup.bkp";
    const std::string big = TextLike(300000, 3);
    RawArchive raw;
    raw.AddStored("stored.txt", "stored body");
    for (const char* name : {"a.txt", "sub/b.txt", "c.txt"})
        raw.AddBzip2(name, big + name);
    std::filesystem::remove_all(base);
    TestMakeDirs(base);
    TestWriteFile(archive, raw.Bytes());

    // One thread writes what it decodes; with workers the main thread
    // writes what they decoded ahead.
    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(threads);
        const std::string install = base + "/install" + threads;
        TestMakeDirs(install);
        TestWriteFile(install + "/a.txt", "the revision before");
        setenv("FIXWRIGHT_THREADS", threads, 1);
        ASSERT_EQ(1, PowerLossAfter([&] {
                      if (!ArchiveExtractToDir(archive.c_str(), install.c_str())) _exit(5);
                  }));
        unsetenv("FIXWRIGHT_THREADS");
        EXPECT_EQ("stored body", TestReadFile(install + "/stored.txt"));
        for (const char* name : {"a.txt", "sub/b.txt", "c.txt"}) {
            const std::string held = TestReadFile(install + "/" + name);
            EXPECT_TRUE(held == big + name) << name << " holds " << held.size() << " bytes";
        }
    }
}

// A removal past its commit point whose journal is being deleted: wherever
// that is cut short, what is left never reads as a removal to roll back.
TEST(DurableCommit, AJournalBeingDeletedStaysCommittedToItsLastRecord) {
    const std::string dir = "C:\\" + Unique("Committed");
    int cuts = 0;
    for (int at = 1; at < 64; ++at) {
        SCOPED_TRACE(at);
        SimReboot();
        const std::string scratch = TestWorkDir() + "/" + Unique("scratch");
        TestMakeDirs(scratch);
        Put(dir + "\\a.dll", "a before");
        Put(dir + "\\b.dll", "b before");
        const std::string rule = "DeleteFileA@" + std::to_string(at) + "=powerloss";
        pid_t child = fork();
        ASSERT_NE(-1, child);
        if (child == 0) {
            if (JournalStart(scratch.c_str()) != 1) _exit(3);
            JournalRemember((dir + "\\a.dll").c_str());
            Put(dir + "\\a.dll", "a after");
            JournalRemember((dir + "\\b.dll").c_str());
            DeleteFileA((dir + "\\b.dll").c_str());
            if (JournalMarkCommitted() != 1) _exit(5);
            // Only the deletions of the journal's own files count from here.
            if (!SimFaultSet(rule.c_str())) _exit(6);
            JournalClose();
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        if (WIFEXITED(status)) {
            ASSERT_EQ(0, WEXITSTATUS(status));
            EXPECT_FALSE(TestFileExists(scratch + "/journal"));
            break; // the deletion ended before the rule's count
        }
        ++cuts;
        int committed = -1;
        if (TestFileExists(scratch + "/journal")) {
            EXPECT_EQ(1, JournalRecover((scratch + "/journal").c_str(), &committed));
            EXPECT_NE(0, committed);
        }
        EXPECT_EQ("a after", Get(dir + "\\a.dll"));
        EXPECT_FALSE(Exists(dir + "\\b.dll"));
        JournalClose();
    }
    EXPECT_GT(cuts, 2);
}

} // namespace
