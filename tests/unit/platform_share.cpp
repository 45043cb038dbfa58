// Files in use: CreateFileA share modes against every other simulated call,
// within one process and across processes, and mapped images.
#include "platform/posix/share.h"
#include "platform/win32.h"
#include "support/testenv.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Pits the simulated Win32 file calls against one another: a test takes hold of a file by handle,
// runtime stream, mapped image or forked child, then checks which opens, deletions, renames and
// writes are refused. Win32 calls report through GetLastError and the Runtime wrappers through
// errno, so a code is read right after the call that set it, before another call can replace it.
// Access and share mode are matched in both directions: a newcomer must be allowed by the holder
// and must itself allow what the holder does. Once the holder closes, unmaps, frees or dies, the
// same operations are expected to succeed.
const DWORD kAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The default disposition is OPEN_EXISTING, so a check that expects a refusal cannot create the
// file by accident.
HANDLE Open(const char* path, DWORD access, DWORD share, DWORD disposition = OPEN_EXISTING) {
    return CreateFileA(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

struct Share : ::testing::Test {
    void SetUp() override { TestWriteFile("held.txt", "content"); }
};

TEST_F(Share, RuntimeOpensHonourReadAndWriteSharing) {
    // The holder shares reading only. All four modes in the loop ask for write access, "r+"
    // included, so they are refused, while "rb" below gets in.
    HANDLE held = Open("held.txt", GENERIC_READ, FILE_SHARE_READ);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    for (const char* mode : {"w", "a", "r+", "wb"}) {
        // Cleared each round, or the EACCES of the previous mode would satisfy the check below.
        errno = 0;
        EXPECT_EQ(nullptr, RuntimeFopen("held.txt", mode)) << mode;
        EXPECT_EQ(EACCES, errno) << mode;
    }
    EXPECT_EQ("content", TestReadFile("held.txt")); // "w" did not truncate
    FILE* reading = RuntimeFopen("held.txt", "rb");
    ASSERT_NE(nullptr, reading);
    fclose(reading);
    CloseHandle(held);

    // The reverse case: the holder writes and shares only writing, so "r" is refused and "ab" is
    // allowed.
    held = Open("held.txt", GENERIC_WRITE, FILE_SHARE_WRITE);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    EXPECT_EQ(nullptr, RuntimeFopen("held.txt", "r"));
    EXPECT_EQ(EACCES, errno);
    FILE* writing = RuntimeFopen("held.txt", "ab");
    EXPECT_NE(nullptr, writing);
    if (writing) fclose(writing);
    CloseHandle(held);
}

TEST_F(Share, ARuntimeStreamSharesReadAndWriteButNotDelete) {
    for (const char* mode : {"r", "rb", "w", "a", "r+b"}) {
        // Written anew each round: "w" empties the file, and the end of the round deletes it.
        TestWriteFile("held.txt", "content");
        FILE* stream = RuntimeFopen("held.txt", mode);
        ASSERT_NE(nullptr, stream) << mode;
        EXPECT_FALSE(DeleteFileA("held.txt")) << mode;
        EXPECT_EQ((DWORD)ERROR_SHARING_VIOLATION, GetLastError()) << mode;
        EXPECT_FALSE(MoveFileExA("held.txt", "moved.txt", 0)) << mode;
        EXPECT_EQ((DWORD)ERROR_SHARING_VIOLATION, GetLastError()) << mode;
        errno = 0;
        EXPECT_EQ(-1, RuntimeRename("held.txt", "moved.txt")) << mode;
        EXPECT_EQ(EACCES, errno) << mode;
        EXPECT_EQ(-1, RuntimeRemove("held.txt")) << mode;
        EXPECT_EQ(EACCES, errno) << mode;

        // Reading and writing are shared, both ways.
        FILE* second = RuntimeFopen("held.txt", "r+b");
        EXPECT_NE(nullptr, second) << mode;
        if (second) fclose(second);
        // Compatible in both directions: the stream shares reading and writing, which is all this
        // handle asks for, and the handle shares both with the stream.
        HANDLE handle =
            Open("held.txt", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
        EXPECT_NE(INVALID_HANDLE_VALUE, handle) << mode;
        CloseHandle(handle);
        // A handle that would not share what the stream does cannot open.
        bool writes = mode[0] != 'r' || strchr(mode, '+');
        // The share mode leaves out something the stream already does. For "w", "a" and "r+b" it
        // shares only reading, which excludes the stream's writing; for "r" and "rb" it shares
        // only writing, which excludes the stream's reading.
        handle = Open("held.txt", GENERIC_READ, writes ? FILE_SHARE_READ : FILE_SHARE_WRITE);
        EXPECT_EQ(INVALID_HANDLE_VALUE, handle) << mode;

        EXPECT_EQ(0, fclose(stream));
        // With the stream closed, the rename refused above goes through. Deleting moved.txt
        // afterwards keeps the next round's rename from meeting an existing target, which flags of
        // 0 do not allow it to replace.
        EXPECT_TRUE(MoveFileExA("held.txt", "moved.txt", 0)) << mode;
        EXPECT_TRUE(DeleteFileA("moved.txt")) << mode;
    }
}

TEST_F(Share, AnotherProcessesStreamKeepsTheFile) {
    // `ready` carries the child's one-byte answer. `release` never carries data: its end of file
    // tells the child to exit.
    int ready[2], release[2];
    ASSERT_EQ(0, pipe(ready));
    ASSERT_EQ(0, pipe(release));
    pid_t pid = fork();
    if (pid == 0) {
        // While the child kept its own copy of this write end, its read below could never see end
        // of file.
        close(release[1]);
        close(ready[0]);
        FILE* stream = RuntimeFopen("held.txt", "ab");
        char c = stream ? 'y' : 'n';
        // _exit leaves the child without running the rest of the test program or flushing stdio
        // buffers inherited from the parent.
        if (write(ready[1], &c, 1) != 1) _exit(2);
        if (read(release[0], &c, 1) < 0) _exit(3);
        _exit(0); // the stream goes with the process
    }
    // With the parent's copy closed, a child that dies before answering gives the read below an
    // end of file instead of blocking it forever.
    close(ready[1]);
    close(release[0]);
    char c = 0;
    // Blocks until the child has tried to open the file, so the checks below cannot run ahead of
    // it.
    ASSERT_EQ(1, read(ready[0], &c, 1));
    ASSERT_EQ('y', c);
    EXPECT_FALSE(DeleteFileA("held.txt"));
    EXPECT_EQ((DWORD)ERROR_SHARING_VIOLATION, GetLastError());
    EXPECT_EQ(-1, RuntimeRename("held.txt", "moved.txt"));
    close(release[1]);
    // The stream is released when the child exits, so the deletion has to wait until the child is
    // reaped.
    waitpid(pid, nullptr, 0);
    EXPECT_TRUE(DeleteFileA("held.txt")) << GetLastError();
    close(ready[0]);
}

TEST_F(Share, DispositionsAndHandleIo) {
    SetLastError(0);
    HANDLE file = Open("fresh.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    DWORD done = 0;
    EXPECT_TRUE(WriteFile(file, "abc\n", 4, &done, nullptr));
    EXPECT_EQ(4u, done);
    CloseHandle(file);
    EXPECT_EQ("abc\n", TestReadFile("fresh.bin")); // no text-mode translation

    EXPECT_EQ(INVALID_HANDLE_VALUE, Open("fresh.bin", GENERIC_READ, kAll, CREATE_NEW));
    EXPECT_EQ((DWORD)ERROR_FILE_EXISTS, GetLastError());
    EXPECT_EQ(INVALID_HANDLE_VALUE, Open("none.bin", GENERIC_READ, kAll, OPEN_EXISTING));
    EXPECT_EQ((DWORD)ERROR_FILE_NOT_FOUND, GetLastError());
    // When the directory itself does not exist the error is ERROR_PATH_NOT_FOUND, distinct from
    // the ERROR_FILE_NOT_FOUND of a file absent from an existing directory.
    EXPECT_EQ(INVALID_HANDLE_VALUE, Open("nodir/none.bin", GENERIC_READ, kAll, OPEN_EXISTING));
    EXPECT_EQ((DWORD)ERROR_PATH_NOT_FOUND, GetLastError());
    EXPECT_EQ(INVALID_HANDLE_VALUE, Open(".", GENERIC_READ, kAll, OPEN_EXISTING));
    EXPECT_EQ((DWORD)ERROR_ACCESS_DENIED, GetLastError());
    EXPECT_EQ(INVALID_HANDLE_VALUE, Open("fresh.bin", GENERIC_READ, kAll, 99));
    EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, GetLastError());

    file = Open("fresh.bin", GENERIC_READ, kAll, OPEN_ALWAYS);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    EXPECT_EQ((DWORD)ERROR_ALREADY_EXISTS, GetLastError()); // found it there
    char buffer[8] = {0};
    // Asks for 8 bytes and gets 4. The zeroed rest of the buffer terminates the string for the
    // comparison below.
    EXPECT_TRUE(ReadFile(file, buffer, sizeof buffer, &done, nullptr));
    EXPECT_EQ(4u, done);
    EXPECT_STREQ("abc\n", buffer);
    // At the end of the file the read still succeeds, with a count of 0; that is how a caller
    // tells the end from a failure.
    EXPECT_TRUE(ReadFile(file, buffer, sizeof buffer, &done, nullptr));
    EXPECT_EQ(0u, done); // end of file
    // The handle was opened with GENERIC_READ alone, so the write is refused even though the share
    // mode allowed other writers.
    EXPECT_FALSE(WriteFile(file, "x", 1, &done, nullptr));
    EXPECT_EQ((DWORD)ERROR_ACCESS_DENIED, GetLastError());
    CloseHandle(file);

    // A conflicting CREATE_ALWAYS must not have truncated the holder's file.
    HANDLE held = Open("fresh.bin", GENERIC_READ, FILE_SHARE_READ);
    EXPECT_EQ(INVALID_HANDLE_VALUE, Open("fresh.bin", GENERIC_WRITE, kAll, CREATE_ALWAYS));
    EXPECT_EQ((DWORD)ERROR_SHARING_VIOLATION, GetLastError());
    EXPECT_EQ("abc\n", TestReadFile("fresh.bin"));
    CloseHandle(held);
    file = Open("fresh.bin", GENERIC_WRITE, kAll, TRUNCATE_EXISTING);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    CloseHandle(file);
    EXPECT_EQ("", TestReadFile("fresh.bin"));

    // The read-only attribute holds for handles too.
    ASSERT_TRUE(SetFileAttributesA("fresh.bin", FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(INVALID_HANDLE_VALUE, Open("fresh.bin", GENERIC_WRITE, kAll));
    EXPECT_EQ((DWORD)ERROR_ACCESS_DENIED, GetLastError());
    // Only reading is asked for, but CREATE_ALWAYS would empty the file, so the read-only
    // attribute refuses it as well.
    EXPECT_EQ(INVALID_HANDLE_VALUE, Open("fresh.bin", GENERIC_READ, kAll, CREATE_ALWAYS));
    EXPECT_EQ((DWORD)ERROR_ACCESS_DENIED, GetLastError());

    EXPECT_FALSE(CloseHandle(file)); // closed already
    EXPECT_EQ((DWORD)ERROR_INVALID_HANDLE, GetLastError());
    EXPECT_FALSE(ReadFile(file, buffer, 1, &done, nullptr));
}

TEST_F(Share, MappedImageCannotBeDeletedOrWrittenButCanBeRenamed) {
    HANDLE file = Open("held.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY | SEC_IMAGE, 0, 0, nullptr);
    ASSERT_NE(nullptr, mapping);
    // A length of 0 maps the whole file.
    const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    ASSERT_NE(nullptr, view);
    EXPECT_EQ(0, memcmp(view, "content", 7));
    // As the loader does: only the mapping keeps the file now.
    ASSERT_TRUE(CloseHandle(file));
    ASSERT_TRUE(CloseHandle(mapping));

    // An image refuses deletion with ERROR_ACCESS_DENIED, not with the sharing violation that an
    // open handle or stream causes. Opening it for writing, below, does give the sharing
    // violation.
    EXPECT_FALSE(DeleteFileA("held.txt"));
    EXPECT_EQ((DWORD)ERROR_ACCESS_DENIED, GetLastError());
    EXPECT_EQ(nullptr, RuntimeFopen("held.txt", "a"));
    EXPECT_EQ(EACCES, errno);
    EXPECT_EQ(INVALID_HANDLE_VALUE, Open("held.txt", GENERIC_WRITE, kAll));
    EXPECT_EQ((DWORD)ERROR_SHARING_VIOLATION, GetLastError());
    HANDLE reader = Open("held.txt", GENERIC_READ, kAll);
    EXPECT_NE(INVALID_HANDLE_VALUE, reader);
    CloseHandle(reader);
    TestWriteFile("other.txt", "o");
    // Replacing held.txt would delete the image's file, so it fails with the same error as the
    // deletion above.
    EXPECT_FALSE(MoveFileExA("other.txt", "held.txt", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ((DWORD)ERROR_ACCESS_DENIED, GetLastError());

    EXPECT_TRUE(MoveFileExA("held.txt", "aside.txt", 0)); // the image moves along
    // The hold follows the file and not its name: under the new name it still cannot be deleted.
    EXPECT_FALSE(DeleteFileA("aside.txt"));
    EXPECT_EQ((DWORD)ERROR_ACCESS_DENIED, GetLastError());

    ASSERT_TRUE(UnmapViewOfFile(view));
    // The first call already removed the view, so its address no longer names one.
    EXPECT_FALSE(UnmapViewOfFile(view));
    EXPECT_TRUE(DeleteFileA("aside.txt"));
}

TEST_F(Share, LoadedLibraryIsAnImageUntilFreed) {
    HMODULE module = LoadLibraryExA("held.txt", nullptr, DONT_RESOLVE_DLL_REFERENCES);
    ASSERT_NE(nullptr, module);
    EXPECT_FALSE(DeleteFileA("held.txt"));
    EXPECT_EQ((DWORD)ERROR_ACCESS_DENIED, GetLastError());
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_TRUE(DeleteFileA("held.txt"));
    // The file is gone by now, and the loader reports that as a module not found, not as a file
    // not found.
    EXPECT_EQ(nullptr, LoadLibraryExA("held.txt", nullptr, 0));
    EXPECT_EQ((DWORD)ERROR_MOD_NOT_FOUND, GetLastError());
}

// A child process holds the file; the parent sees its locks, and they go
// when the child dies, however it dies.
TEST_F(Share, HoldsReachOtherProcessesAndDieWithThem) {
    // 0 stands for a child that exits by itself when released. SIGKILL ends it with no chance to
    // clean up, so its hold has to vanish with the process.
    for (int signal : {0, SIGKILL}) {
        int ready[2], release[2];
        ASSERT_EQ(0, pipe(ready));
        ASSERT_EQ(0, pipe(release));
        pid_t pid = fork();
        if (pid == 0) {
            close(release[1]); // so the parent's close is our end of file
            close(ready[0]);
            // Sharing nothing shuts out readers too, which is why even the "r" stream below is
            // refused.
            HANDLE held = Open("held.txt", GENERIC_READ, 0);
            char c = held == INVALID_HANDLE_VALUE ? 'n' : 'y';
            if (write(ready[1], &c, 1) != 1) _exit(2);
            if (read(release[0], &c, 1) < 0) _exit(3); // until the parent closes it
            _exit(0);
        }
        char c = 0;
        ASSERT_EQ(1, read(ready[0], &c, 1));
        ASSERT_EQ('y', c);
        EXPECT_FALSE(DeleteFileA("held.txt"));
        EXPECT_EQ((DWORD)ERROR_SHARING_VIOLATION, GetLastError());
        EXPECT_EQ(nullptr, RuntimeFopen("held.txt", "r"));
        if (signal) {
            // release[1] is still open here, so the child is blocked in its read and dies of the
            // signal, not of an end of file.
            kill(pid, signal);
        } else {
            close(release[1]);
        }
        // Only after the child is reaped is its hold certain to be gone. The open below shares
        // nothing, so a leftover hold would make it fail.
        waitpid(pid, nullptr, 0);
        HANDLE mine = Open("held.txt", GENERIC_READ, 0);
        EXPECT_NE(INVALID_HANDLE_VALUE, mine) << "after signal " << signal;
        CloseHandle(mine);
        close(ready[0]);
        close(ready[1]);
        close(release[0]);
        // The round without a signal closed this end already; a second close could hit a
        // descriptor number that has since been reused.
        if (signal) close(release[1]);
    }
}

} // namespace
