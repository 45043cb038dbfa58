#include "support/fileutil.h"

#include "platform/posix/fault.h"
#include "platform/win32.h"
#include "support/testenv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <string>

namespace {

// The host directory behind drive C: of the test's machine.
std::string DriveC() {
    FileIsDirectory("C:\\"); // the machine is created on first use
    return TestMachineRoot() + "/drive_c";
}

// Uses the steady clock, so a change of the system time cannot distort the measured wait.
double SecondsOf(const std::function<void()>& action) {
    auto start = std::chrono::steady_clock::now();
    action();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(FileQueries, ExistsSizeAndDirectory) {
    std::string c = DriveC();
    TestWriteFile(c + "/five.txt", "12345");
    TestWriteFile(c + "/empty.txt", "");
    TestMakeDirs(c + "/dir");

    EXPECT_EQ(FileExists("C:\\five.txt"), 1);
    EXPECT_EQ(FileExists("C:/empty.txt"), 1);
    EXPECT_EQ(FileExists((c + "/five.txt").c_str()), 1); // a host path
    EXPECT_EQ(FileExists("C:\\dir"), 0);                 // cannot be opened for reading
    EXPECT_EQ(FileExists("C:\\missing.txt"), 0);
    EXPECT_EQ(FileExists(nullptr), 0);

    // A size of 0 stands for an empty file, a missing one and a null path alike; only FileExists
    // tells them apart.
    EXPECT_EQ(FileSize("C:\\five.txt"), 5);
    EXPECT_EQ(FileSize("C:\\empty.txt"), 0);
    EXPECT_EQ(FileSize("C:\\missing.txt"), 0);
    EXPECT_EQ(FileSize(nullptr), 0);
    // 3 GiB (sparse) does not fit the signed result: the largest count, never a negative one.
    TestWriteFile(c + "/huge.bin", "");
    // Extends the file without writing its data. 3 << 30 is 3221225472, above the largest signed
    // 32-bit value, 2147483647.
    ASSERT_EQ(truncate((c + "/huge.bin").c_str(), 3LL << 30), 0);
    EXPECT_EQ(FileSize("C:\\huge.bin"), INT32_MAX);

    EXPECT_EQ(FileIsDirectory("C:\\dir"), 1);
    EXPECT_EQ(FileIsDirectory("C:\\"), 1);
    EXPECT_EQ(FileIsDirectory("C:\\five.txt"), 0);
    EXPECT_EQ(FileIsDirectory("C:\\missing"), 0);
    EXPECT_EQ(FileIsDirectory(nullptr), 0);
}

TEST(FileQueries, DeleteDoesNotClearReadOnly) {
    std::string c = DriveC();
    TestWriteFile(c + "/ro.txt", "x");
    TestWriteFile(c + "/rw.txt", "x");
    // The attribute is what makes the deletion fail. FileDelete must report that and leave the
    // file, not clear the attribute and try again.
    ASSERT_TRUE(SetFileAttributesA("C:\\ro.txt", FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(FileDelete("C:\\ro.txt"), 0);
    EXPECT_TRUE(TestFileExists(c + "/ro.txt"));
    EXPECT_NE(FileDelete("C:\\rw.txt"), 0);
    EXPECT_FALSE(TestFileExists(c + "/rw.txt"));
}

TEST(FileCopyTest, CopiesEveryByteUntranslated) {
    std::string c = DriveC();
    // Bytes that a text-mode copy could change: lone line feeds and carriage returns at multiples
    // of 7 and 11, and otherwise the low byte of the counter. That includes 26, the old
    // end-of-text mark, and a zero byte at 256.
    std::string content;
    for (int i = 0; i < 1500; ++i)
        content += (char)(i % 7 == 0 ? '\n' : i % 11 == 0 ? '\r' : i);
    TestWriteFile(c + "/src.bin", content);
    // The old content is longer than the 1500 new bytes, so any of it that survived would show at
    // the end.
    TestWriteFile(c + "/dst.bin", std::string(4000, 'z')); // truncated first
    EXPECT_EQ(FileCopy("C:\\src.bin", "C:\\dst.bin"), 1);
    EXPECT_EQ(TestReadFile(c + "/dst.bin"), content);

    TestWriteFile(c + "/empty", "");
    // Copying nothing must still create the destination file.
    EXPECT_EQ(FileCopy("C:\\empty", "C:\\empty.copy"), 1);
    EXPECT_TRUE(TestFileExists(c + "/empty.copy"));
    EXPECT_EQ(TestReadFile(c + "/empty.copy"), "");
}

TEST(FileCopyTest, FailuresLeaveTheSourceAlone) {
    std::string c = DriveC();
    TestWriteFile(c + "/src.txt", "source");
    TestWriteFile(c + "/ro.txt", "old");
    ASSERT_TRUE(SetFileAttributesA("C:\\ro.txt", FILE_ATTRIBUTE_READONLY));

    // A read-only destination must be refused before it is truncated, so the old text has to be
    // intact.
    EXPECT_EQ(FileCopy("C:\\src.txt", "C:\\ro.txt"), 0);
    EXPECT_EQ(TestReadFile(c + "/ro.txt"), "old");
    // With no source to read, an empty destination must not be left behind.
    EXPECT_EQ(FileCopy("C:\\missing.txt", "C:\\new.txt"), 0);
    EXPECT_FALSE(TestFileExists(c + "/new.txt"));
    EXPECT_EQ(FileCopy("C:\\src.txt", "C:\\no\\such\\dir.txt"), 0);
    EXPECT_EQ(FileCopy(nullptr, "C:\\x"), 0);
    EXPECT_EQ(TestReadFile(c + "/src.txt"), "source");
}

TEST(FileCopyTest, ReadErrorFailsTheCopy) {
    // Reading a process's memory at offset 0 fails with EIO at once.
    EXPECT_EQ(FileCopy("/proc/self/mem", "C:\\mem.copy"), 0);
}

TEST(FileCopyTest, LostWritesFailTheCopy) {
    std::string c = DriveC();
    TestWriteFile(c + "/small.txt", "fits in the stream's buffer");
    TestWriteFile(c + "/big.bin", std::string(100000, 'b'));
    // The small file's bytes are lost only when the stream is closed.
    EXPECT_EQ(FileCopy("C:\\small.txt", "/dev/full"), 0);
    // Writes to /dev/full fail for lack of space. Together the two sizes cover an error that shows
    // up on closing and one that shows up while data is still being written.
    EXPECT_EQ(FileCopy("C:\\big.bin", "/dev/full"), 0);
}

// One read-only file cannot be deleted, so its directory and the two above it cannot go either.
// Everything beside them is still deleted, and the result is 0 because the tree remains.
TEST(DirDeleteTreeTest, ReadOnlyFileKeepsEveryDirectoryAboveIt) {
    std::string c = DriveC();
    TestMakeDirs(c + "/t/keep/deep");
    TestMakeDirs(c + "/t/gone/sub");
    TestWriteFile(c + "/t/keep/deep/ro.txt", "x");
    TestWriteFile(c + "/t/keep/other.txt", "x");
    TestWriteFile(c + "/t/gone/sub/a.txt", "x");
    TestWriteFile(c + "/t/top.txt", "x");
    ASSERT_TRUE(SetFileAttributesA("C:\\t\\keep\\deep\\ro.txt", FILE_ATTRIBUTE_READONLY));

    int result = -1;
    // deep, keep and t each fail once, wait two seconds and fail again (the
    // machine may be told to shorten every wait).
    const char* scale = getenv("FIXWRIGHT_SLEEP_SCALE");
    // An unset scale, or one below 1, counts as 1. Three waits of 2 seconds make 6, and with the 5
    // percent allowance at least 5.7 must pass; a scale of 10 brings that down to 0.57.
    double pause = 2.0 / (scale && atoi(scale) >= 1 ? atoi(scale) : 1);
    double seconds = SecondsOf([&] { result = DirDeleteTree("C:\\t"); });
    EXPECT_EQ(result, 0);
    EXPECT_GE(seconds, 3 * pause * 0.95);
    EXPECT_TRUE(TestFileExists(c + "/t/keep/deep/ro.txt"));
    EXPECT_FALSE(TestFileExists(c + "/t/keep/other.txt"));
    EXPECT_FALSE(TestFileExists(c + "/t/gone"));
    EXPECT_FALSE(TestFileExists(c + "/t/top.txt"));
}

TEST(DirDeleteTreeTest, RemovesAWholeTreeAndFailsFastWhenMissing) {
    std::string c = DriveC();
    TestMakeDirs(c + "/w/a/b");
    TestWriteFile(c + "/w/a/b/f", "x");
    TestWriteFile(c + "/w/g", "x");
    EXPECT_EQ(DirDeleteTree("C:/w"), 1);
    EXPECT_FALSE(TestFileExists(c + "/w"));

    int result = -1;
    double seconds = SecondsOf([&] { result = DirDeleteTree("C:\\not-there"); });
    EXPECT_EQ(result, 0);
    // A missing directory must fail without the two-second wait and retry that a directory in use
    // gets.
    EXPECT_LT(seconds, 1.0);
}

TEST(DirDeleteTreeTest, DriveRootsAreNeverListed) {
    std::string c = DriveC();
    TestWriteFile(c + "/sentinel.txt", "x");
    const char* roots[] = {"",
                           "C:",
                           "c:",
                           "C:\\",
                           "C:/",
                           "C:\\\\",
                           "\\",
                           "/",
                           "//",
                           "\\\\server\\share",
                           "\\\\server\\share\\",
                           "//server/share/"};
    // Covers drive roots, bare separators and network shares, with both kinds of slash. An empty
    // path belongs here too, since adding a separator to it would name a root.
    for (const char* root : roots) {
        SCOPED_TRACE(root);
        // If the root were listed, the walk would take the first listing's
        // fault and the probe below would succeed.
        ASSERT_EQ(SimFaultSet("FindFirstFileA@1=5"), 1);
        EXPECT_EQ(DirDeleteTree(root), 0);
        WIN32_FIND_DATAA data;
        // This listing is expected to fail, because it should be the first one since the fault was
        // set and so use it up. The fault therefore has to be set again for each root.
        HANDLE probe = FindFirstFileA("C:\\*", &data);
        EXPECT_EQ(probe, INVALID_HANDLE_VALUE) << "the root was listed";
        if (probe != INVALID_HANDLE_VALUE) FindClose(probe);
    }
    SimFaultClear();
    EXPECT_EQ(DirDeleteTree(nullptr), 0);
    EXPECT_TRUE(TestFileExists(c + "/sentinel.txt"));
}

// A directory whose own path fits the walk buffer but whose entry would not.
struct LongTree {
    std::string hostDir;
    std::string longName = std::string(120, 'n');
    LongTree() {
        hostDir = TestWorkDir() + "/" + std::string(200, 'a');
        EXPECT_LT(hostDir.size() + 2, 259u);
        EXPECT_GT(hostDir.size() + 1 + longName.size(), 259u);
        TestMakeDirs(hostDir);
        TestWriteFile(hostDir + "/" + longName, "long");
        TestWriteFile(hostDir + "/s", "short");
    }
};

TEST(TreeWalkLimits, EntriesBeyondTheWalkBufferAreLeftAlone) {
    LongTree tree;
    std::string copyDir = TestWorkDir() + "/copy";
    TestMakeDirs(copyDir);
    // The copy returns 1 even though the long entry was left out, so the result alone does not say
    // that everything was copied.
    EXPECT_EQ(DirCopyTree(tree.hostDir.c_str(), copyDir.c_str()), 1);
    EXPECT_EQ(TestReadFile(copyDir + "/s"), "short");
    EXPECT_FALSE(TestFileExists(copyDir + "/" + tree.longName));

    // Deleting returns 0, since the skipped entry keeps its directory from being removed. The
    // short file beside it is gone all the same.
    EXPECT_EQ(DirDeleteTree(tree.hostDir.c_str()), 0);
    EXPECT_TRUE(TestFileExists(tree.hostDir + "/" + tree.longName));
    EXPECT_FALSE(TestFileExists(tree.hostDir + "/s"));
}

TEST(DirCopyTreeTest, CopiesIntoExistingDirectoriesOnly) {
    std::string c = DriveC();
    TestMakeDirs(c + "/src/sub");
    TestMakeDirs(c + "/src/other");
    TestWriteFile(c + "/src/a.txt", "new a");
    TestWriteFile(c + "/src/ro.txt", "new ro");
    TestWriteFile(c + "/src/sub/b.txt", "b");
    TestWriteFile(c + "/src/other/c.txt", "c");
    TestMakeDirs(c + "/dst/sub");
    // Longer than the new text, so a copy that failed to truncate would leave a tail.
    TestWriteFile(c + "/dst/a.txt", "old a, longer than the new one");
    TestWriteFile(c + "/dst/ro.txt", "old ro");
    TestWriteFile(c + "/dst/only.txt", "only");
    ASSERT_TRUE(SetFileAttributesA("C:\\dst\\ro.txt", FILE_ATTRIBUTE_READONLY));

    // `other` has no counterpart in the destination, so it is skipped and not created, and the
    // read-only file keeps its old text. Neither makes the result anything but 1, and nor does a
    // missing source below.
    EXPECT_EQ(DirCopyTree("C:/src", "C:\\dst"), 1);
    EXPECT_EQ(TestReadFile(c + "/dst/a.txt"), "new a");
    EXPECT_EQ(TestReadFile(c + "/dst/sub/b.txt"), "b");
    EXPECT_FALSE(TestFileExists(c + "/dst/other"));
    EXPECT_EQ(TestReadFile(c + "/dst/ro.txt"), "old ro");
    EXPECT_EQ(TestReadFile(c + "/dst/only.txt"), "only");

    EXPECT_EQ(DirCopyTree("C:\\missing", "C:\\dst"), 1);
}

TEST(PathIsAbsoluteTest, Table) {
    // A path counts as absolute when it starts with either slash or has a colon as its second
    // character. So `C:x` and `q:` are absolute, while `ab:c`, with the colon third, is not.
    struct {
        const char* path;
        int expected;
    } cases[] = {
        {"/x", 1}, {"\\x", 1},  {"C:x", 1}, {"C:\\x", 1}, {"q:", 1},
        {"", 0},   {"a\\b", 0}, {"x", 0},   {"ab:c", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PathIsAbsolute(c.path), c.expected) << c.path;
}

TEST(PathJoinTest, Table) {
    // Slashes in the relative part become backslashes while those in the directory stay:
    // "C:/Prog/" and "a/b" give "C:/Prog/a\b". An absolute second part replaces the directory. The
    // size includes the terminator, so 8 leaves room for 7 characters: "C:\a" and "bcdefgh" are
    // cut to "C:\a\bc", with 0 as the result.
    struct {
        const char* directory;
        const char* relative;
        int size;
        const char* expected;
        int fitted;
    } cases[] = {
        {"C:\\Prog", "bin/a.dll", 64, "C:\\Prog\\bin\\a.dll", 1},
        {"C:\\Prog\\", "x", 64, "C:\\Prog\\x", 1},
        {"C:/Prog/", "a/b", 64, "C:/Prog/a\\b", 1},
        {"C:\\Prog", "D:/y", 64, "D:\\y", 1},
        {nullptr, "/abs", 64, "\\abs", 1}, // the directory is not read
        {"", "a/b", 64, "a\\b", 1},
        {"C:\\Prog", "", 64, "C:\\Prog\\", 1},
        // Cut results.
        {"C:\\a", "bcdefgh", 8, "C:\\a\\bc", 0},
        {"C:\\a", "bc", 8, "C:\\a\\bc", 1},
        {"C:\\abcd", "x", 8, "C:\\abcd", 0},       // no room for the backslash
        {"C:\\abc\\", "", 8, "C:\\abc\\", 1},      // fits exactly
        {"C:\\abcdefghij", "x", 8, "C:\\abcd", 0}, // directory longer than the buffer
        {"C:\\a", "x", 1, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.directory ? c.directory : "(null)") + " + " + c.relative);
        char out[64];
        // Filled with a marker so that the loop at the end can find any byte written beyond the
        // given size.
        memset(out, '#', sizeof out);
        EXPECT_EQ(PathJoin(c.directory, c.relative, out, c.size), c.fitted);
        EXPECT_STREQ(out, c.expected);
        for (int i = c.size; i < (int)sizeof out; ++i)
            ASSERT_EQ(out[i], '#') << "wrote past " << i;
    }
}

TEST(PathMakeParentsTest, CreatesEveryDirectoryButTheLastPart) {
    std::string c = DriveC();
    EXPECT_EQ(PathMakeParents("C:\\a\\b\\f.txt"), 1);
    EXPECT_TRUE(FileIsDirectory("C:\\a\\b"));
    EXPECT_FALSE(TestFileExists(c + "/a/b/f.txt"));

    // Only what follows the last separator is left out. Here that is nothing, so `n` is created as
    // well.
    EXPECT_EQ(PathMakeParents("C:/m/n/"), 1);
    EXPECT_TRUE(FileIsDirectory("C:\\m\\n"));
    EXPECT_EQ(PathMakeParents("C:\\m\\n\\again.txt"), 1); // existing ones are fine

    std::string host = TestWorkDir() + "/h1/h2/file";
    EXPECT_EQ(PathMakeParents(host.c_str()), 1);
    EXPECT_TRUE(TestFileExists(TestWorkDir() + "/h1/h2"));
    EXPECT_EQ(PathMakeParents("rel\\dir\\f"), 1); // from the current directory
    EXPECT_TRUE(TestFileExists(TestWorkDir() + "/rel/dir"));

    // Without a separator there is no parent to make, and that counts as success.
    EXPECT_EQ(PathMakeParents(""), 1);
    EXPECT_EQ(PathMakeParents("name-only"), 1);
}

TEST(PathMakeParentsTest, StopsAtTheFirstFailure) {
    std::string c = DriveC();
    TestWriteFile(c + "/a", "a file in the way");
    // The file `a` stands where a directory is needed, so nothing can be created below it.
    EXPECT_EQ(PathMakeParents("C:\\a\\b\\f.txt"), 0);

    // Only the creation of `q2` fails. `q1` has been made by then and is not taken back, and `q3`
    // is never reached.
    ASSERT_EQ(SimFaultSet("CreateDirectoryA:q2=5"), 1);
    EXPECT_EQ(PathMakeParents("C:\\q1\\q2\\q3\\f"), 0);
    SimFaultClear();
    EXPECT_TRUE(FileIsDirectory("C:\\q1")); // what was created stays
    EXPECT_FALSE(TestFileExists(c + "/q1/q2"));
}

TEST(PathMakeParentsTest, TooLongPathCreatesNothing) {
    std::string c = DriveC();
    std::string path = "C:\\first\\" + std::string(250, 'x') + "\\f";
    ASSERT_EQ(path.size(), 261u);
    EXPECT_EQ(PathMakeParents(path.c_str()), 0);
    EXPECT_FALSE(TestFileExists(c + "/first"));
    // The longest path Windows takes: its directories are made.
    std::string longest = "C:\\first\\" + std::string(259 - 11, 'y') + "\\f";
    ASSERT_EQ(longest.size(), 259u);
    EXPECT_EQ(PathMakeParents(longest.c_str()), 1);
    EXPECT_TRUE(FileIsDirectory(longest.substr(0, 257).c_str()));
}

TEST(PathDirNameTest, Table) {
    struct {
        const char* path;
        int size;
        const char* expected;
        int length;
    } cases[] = {
        {"C:\\a\\b.txt", 64, "C:\\a", 4},
        {"C:\\b.txt", 64, "C:", 2},
        {"b.txt", 64, "", 0},
        {"\\only", 64, "", 0},
        {"a\\b\\", 64, "a\\b", 3},
        {"C:/x/y", 64, "C:/x", 4},
        // A path that does not fit fails: a directory of its cut copy
        // ("C:\abc" of "C:\abc\def\g.txt") would be another directory.
        {"C:\\abc\\def\\g.txt", 9, "", -1},
        {"C:\\abc\\def\\g.txt", 16, "", -1},
        {"C:\\abc\\def\\g.txt", 17, "C:\\abc\\def", 10},
        {"C:\\abc", 1, "", -1},
        {"", 1, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        char out[64];
        memset(out, '#', sizeof out);
        EXPECT_EQ(PathDirName(c.path, out, c.size), c.length);
        EXPECT_STREQ(out, c.expected);
        for (int i = c.size; i < (int)sizeof out; ++i)
            ASSERT_EQ(out[i], '#') << "wrote past " << i;
    }
}

} // namespace
