// The runtime wrappers' Windows text mode: CR LF on disk, "\n" in the
// program; binary mode untouched.
#include "platform/win32.h"
#include "support/testenv.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <string>

namespace {

// `streamBuffer`: the program gives the stream a buffer of its own, as the
// manifest's reader does; the runtime then reads that much at a time.
std::string ReadAll(const char* path, const char* mode, size_t chunk = 4096,
                    size_t streamBuffer = 0) {
    FILE* file = RuntimeFopen(path, mode);
    if (!file) return "<cannot open>";
    std::string own(streamBuffer, '\0'); // outlives the stream
    if (streamBuffer) setvbuf(file, &own[0], _IOFBF, streamBuffer);
    std::string text;
    std::string buffer(chunk, '\0');
    size_t n;
    while ((n = fread(&buffer[0], 1, chunk, file)) > 0)
        text.append(buffer, 0, n);
    fclose(file);
    return text;
}

TEST(TextMode, WritesCrLfAndReadsItBack) {
    FILE* file = RuntimeFopen("t.txt", "w");
    ASSERT_NE(nullptr, file);
    fprintf(file, "one\ntwo\n\nlone\rcr\n");
    fclose(file);
    EXPECT_EQ("one\r\ntwo\r\n\r\nlone\rcr\r\n", TestReadFile("t.txt"));
    EXPECT_EQ("one\ntwo\n\nlone\rcr\n", ReadAll("t.txt", "r"));
    EXPECT_EQ("one\ntwo\n\nlone\rcr\n", ReadAll("t.txt", "rt"));
    EXPECT_EQ("one\r\ntwo\r\n\r\nlone\rcr\r\n", ReadAll("t.txt", "rb")); // binary: as on disk

    FILE* binary = RuntimeFopen("b.bin", "wb");
    ASSERT_NE(nullptr, binary);
    fputs("a\nb", binary);
    fclose(binary);
    EXPECT_EQ("a\nb", TestReadFile("b.bin"));
}

TEST(TextMode, CrLfSplitAcrossReadsStillPairs) {
    // The runtime's read-ahead is 8192 bytes: put a CR LF across that edge,
    // a lone CR at the very end, and read in awkward chunk sizes.
    std::string disk(8191, 'x');
    disk += "\r\nmiddle\r\n";
    disk += std::string(8192 - 9, 'y') + "\r";
    TestWriteFile("edge.txt", disk);
    std::string expected(8191, 'x');
    expected += "\nmiddle\n" + std::string(8192 - 9, 'y') + "\r";
    for (size_t chunk : {1u, 7u, 4096u, 8192u, 20000u})
        EXPECT_EQ(expected, ReadAll("edge.txt", "r", chunk)) << chunk;

    // Through a 64 KB stream buffer the reads are large and go straight into
    // it: a CR LF across a read's end, CR CR LF, a lone CR before a run of
    // eight, a lone CR at the very end.
    std::string wide = std::string(65535, 'z') + "\r\nr\r\r\nq\rabcdefgh\r\n" +
                       std::string(65536 - 21, 'w') + "\r";
    TestWriteFile("wide.txt", wide);
    std::string wideExpected =
        std::string(65535, 'z') + "\nr\r\nq\rabcdefgh\n" + std::string(65536 - 21, 'w') + "\r";
    for (size_t chunk : {1u, 20000u, 65536u, 131072u})
        EXPECT_EQ(wideExpected, ReadAll("wide.txt", "r", chunk, 65536)) << chunk;

    // Lines of every length up to two words, so that a CR LF and a lone CR
    // fall at every place in a word of eight.
    std::string rows, rowsExpected;
    for (int round = 0; round < 40; ++round)
        for (int length = 0; length <= 16; ++length) {
            std::string text(length, (char)('a' + length));
            rows += text + (length % 5 == 4 ? "\r" : "\r\n");
            rowsExpected += text + (length % 5 == 4 ? "\r" : "\n");
        }
    rows += "end";
    rowsExpected += "end";
    TestWriteFile("rows.txt", rows);
    for (size_t chunk : {20000u, 65536u})
        EXPECT_EQ(rowsExpected, ReadAll("rows.txt", "r", chunk, 65536)) << chunk;

    FILE* file = RuntimeFopen("edge.txt", "r");
    ASSERT_NE(nullptr, file);
    std::string lines;
    char line[16384];
    while (fgets(line, sizeof line, file))
        lines += line;
    fclose(file);
    EXPECT_EQ(expected, lines);
}

TEST(TextMode, CtrlZEndsTheFileUntilASeek) {
    // Every read path: the small reads of the read-ahead, a large read
    // straight into a 64 KB stream buffer, a CR right before the Ctrl-Z
    // (it pairs with nothing), a Ctrl-Z past the first read-ahead.
    struct Case {
        std::string disk, text;
    } cases[] = {
        {"ab\r\ncd\x1a\r\nlost\r\n", "ab\ncd"},
        {"\x1a"
         "all lost",
         ""},
        {"cr\r\x1a\n", "cr\r"},
        {std::string(9000, 'x') + "\r\n\x1a"
                                  "tail",
         std::string(9000, 'x') + "\n"},
        {std::string(70000, 'y') + "\x1a\x1a", std::string(70000, 'y')},
    };
    for (const Case& c : cases) {
        TestWriteFile("z.txt", c.disk);
        for (size_t chunk : {1u, 7u, 8192u, 131072u}) {
            EXPECT_EQ(c.text, ReadAll("z.txt", "r", chunk)) << chunk;
            EXPECT_EQ(c.text, ReadAll("z.txt", "r", chunk, 65536)) << chunk;
        }
        EXPECT_EQ(c.disk, ReadAll("z.txt", "rb")); // binary reads every byte
    }

    TestWriteFile("z.txt", "a\x1a"
                           "b");
    FILE* file = RuntimeFopen("z.txt", "r");
    ASSERT_NE(nullptr, file);
    EXPECT_EQ('a', fgetc(file));
    EXPECT_EQ(EOF, fgetc(file));
    clearerr(file);
    EXPECT_EQ(EOF, fgetc(file)); // still the end
    ASSERT_EQ(0, fseek(file, 2, SEEK_SET));
    EXPECT_EQ('b', fgetc(file)); // a seek moves past it
    fclose(file);
}

TEST(TextMode, SeekTellAndAppend) {
    TestWriteFile("s.txt", "ab\r\ncd\r\n");
    FILE* file = RuntimeFopen("s.txt", "r");
    ASSERT_NE(nullptr, file);
    char buffer[8] = {0};
    ASSERT_EQ(3u, fread(buffer, 1, 3, file)); // "ab\n": four bytes on disk
    EXPECT_STREQ("ab\n", buffer);
    EXPECT_EQ(4, ftell(file));
    ASSERT_EQ(0, fseek(file, 0, SEEK_SET));
    EXPECT_EQ('a', fgetc(file));
    ASSERT_EQ(0, fseek(file, 4, SEEK_SET));
    EXPECT_EQ('c', fgetc(file));
    ASSERT_EQ(0, fseek(file, 0, SEEK_END));
    EXPECT_EQ(8, ftell(file));
    EXPECT_EQ(EOF, fgetc(file));
    fclose(file);

    FILE* append = RuntimeFopen("s.txt", "a");
    ASSERT_NE(nullptr, append);
    EXPECT_EQ(8, ftell(append)); // appends from the end
    fputs("ef\n", append);
    EXPECT_EQ(12, ftell(append)); // disk bytes, CR included
    fclose(append);
    append = RuntimeFopen("s.txt", "a");
    ASSERT_NE(nullptr, append);
    fputs("gh\n", append);
    fclose(append);
    EXPECT_EQ("ab\r\ncd\r\nef\r\ngh\r\n", TestReadFile("s.txt"));

    FILE* update = RuntimeFopen("s.txt", "r+");
    ASSERT_NE(nullptr, update);
    ASSERT_EQ(0, fseek(update, 0, SEEK_SET));
    fputs("AB", update);
    fclose(update);
    EXPECT_EQ("AB\r\ncd\r\nef\r\ngh\r\n", TestReadFile("s.txt"));
}

TEST(TextMode, WrappersTranslatePathsAndReportErrno) {
    EXPECT_EQ(0, RuntimeMkdir("C:\\rt"));
    EXPECT_EQ(-1, RuntimeMkdir("C:\\rt"));
    EXPECT_EQ(EEXIST, errno);
    FILE* file = RuntimeFopen("C:/rt\\f.txt", "w");
    ASSERT_NE(nullptr, file);
    fputs("x\n", file);
    fclose(file);
    RuntimeStatInfo info;
    ASSERT_EQ(0, RuntimeStat("C:\\rt\\f.txt", &info));
    EXPECT_EQ(3, info.size);
    EXPECT_EQ(0, info.isDirectory);
    ASSERT_EQ(0, RuntimeStat("C:\\rt", &info));
    EXPECT_EQ(1, info.isDirectory);
    EXPECT_EQ(-1, RuntimeStat("C:\\rt\\none", &info));
    EXPECT_EQ(ENOENT, errno);

    EXPECT_EQ(nullptr, RuntimeFopen("C:\\rt", "r")); // a directory
    EXPECT_EQ(EACCES, errno);
    EXPECT_EQ(nullptr, RuntimeFopen("C:\\rt\\f.txt", "q"));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(nullptr, RuntimeFopen("C:\\none\\f.txt", "w"));
    EXPECT_EQ(ENOENT, errno);

    file = RuntimeFopen("C:\\rt\\g.txt", "w");
    ASSERT_NE(nullptr, file);
    fclose(file);
    EXPECT_EQ(-1, RuntimeRename("C:\\rt\\f.txt", "C:\\rt\\g.txt")); // never replaces
    EXPECT_EQ(EACCES, errno);
    EXPECT_EQ(0, RuntimeRemove("C:\\rt\\g.txt"));
    EXPECT_EQ(-1, RuntimeRemove("C:\\rt\\g.txt"));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_EQ(0, RuntimeRename("C:\\rt\\f.txt", "C:\\rt\\g.txt"));

    EXPECT_EQ(0, RuntimeChdir("C:\\rt"));
    char cwd[4096];
    ASSERT_NE(nullptr, RuntimeGetcwd(cwd, sizeof cwd));
    EXPECT_EQ(TestMachineRoot() + "/drive_c/rt", std::string(cwd));
    EXPECT_EQ(nullptr, RuntimeGetcwd(cwd, 3));
    EXPECT_EQ(ERANGE, errno);
    EXPECT_EQ(0, RuntimeChdir(TestWorkDir().c_str()));
}

} // namespace
