// The archive format: primitives, opening, the directory and closing.
#include "archive/archive.h"
#include "archive_fixture.h"
#include "support/testenv.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <string.h>

namespace {

// Each test names its files relative to the work directory that the test support gives it, so
// nothing is written elsewhere except to /dev/full.
std::string Path(const std::string& name) {
    return TestWorkDir() + "/" + name;
}

// Opens a file written with `bytes`; the error is returned through `error`.
ArchiveHandle* OpenBytes(const std::string& name, const std::string& bytes, int* error,
                         uint32_t size = 0) {
    // Tests in a loop reuse one file name, so a handle from an earlier round has to be closed
    // before the bytes are replaced here.
    TestWriteFile(Path(name), bytes);
    return ArchiveOpen(Path(name).c_str(), 2, size, error);
}

// Returns a stream the caller must close. The serial number gives every call a file of its own, so
// a stream still open never sees its content replaced. The mode is read-only, which the short
// write test depends on.
FILE* FileOf(const std::string& bytes) {
    static int serial = 0;
    std::string path = Path("raw" + std::to_string(++serial));
    TestWriteFile(path, bytes);
    return fopen(path.c_str(), "rb");
}

TEST(ArchivePrimitives, IntegersAreLittleEndianTwosComplement) {
    std::string path = Path("ints");
    FILE* file = fopen(path.c_str(), "w+b");
    int error = -1;
    // Four different bytes are used so that any change of byte order shows: 0x01020304 must land
    // as 04 03 02 01. The value -2 is 0xfffffffe and lands as fe ff ff ff.
    ASSERT_TRUE(ArchiveWriteInt(file, 0x01020304, &error));
    EXPECT_EQ(0, error);
    ASSERT_TRUE(ArchiveWriteInt(file, -2, &error));
    // Closing flushes the buffered integers; the file is read back by name on the next line.
    fclose(file);
    EXPECT_EQ(std::string("\x04\x03\x02\x01\xfe\xff\xff\xff", 8), TestReadFile(path));

    file = fopen(path.c_str(), "rb");
    int32_t value = 0;
    ASSERT_TRUE(ArchiveReadInt(file, &value, &error));
    EXPECT_EQ(0x01020304, value);
    ASSERT_TRUE(ArchiveReadInt(file, &value, &error));
    EXPECT_EQ(-2, value);
    // The file holds eight bytes, so two integers use it up and the third read meets the end of
    // the file.
    EXPECT_FALSE(ArchiveReadInt(file, &value, &error));
    EXPECT_EQ(ArchiveErrorRead, error);
    EXPECT_FALSE(ArchiveReadInt(nullptr, &value, &error));
    EXPECT_EQ(ArchiveErrorArgument, error);
    EXPECT_FALSE(ArchiveReadInt(file, nullptr, &error));
    EXPECT_EQ(ArchiveErrorArgument, error);
    fclose(file);
}

TEST(ArchivePrimitives, ReadStringRefusesWhatDoesNotFitAndNeverTouchesTheBufferThen) {
    // One string as it lies on disk, the capacity offered for it and the outcome. A null text
    // means the read must fail.
    struct Case {
        const char* what;
        std::string bytes;
        int32_t capacity;
        int result;
        int error;
        const char* text;
    };
    std::string length4, length8, negative, length0, cut;
    RawPutString(&length4, "abcd");
    RawPutString(&length8, "abcdefgh");
    RawPutInt(&negative, -1);
    // A body follows the negative length, so the refusal can only come from the length and not
    // from missing bytes.
    negative += "abcdefgh";
    RawPutInt(&length0, 0);
    // Six bytes are announced and three follow, so the length passes the capacity check of 8 and
    // the failure comes while reading the body.
    RawPutInt(&cut, 6);
    cut += "abc";
    // The capacity includes the terminating NUL: four characters fit in 8, eight do not, and with
    // capacity 0 not even the empty text fits.
    const Case cases[] = {
        {"fits", length4, 8, 1, 0, "abcd"},
        {"length equals capacity", length8, 8, 0, ArchiveErrorStringLength, nullptr},
        {"negative length", negative, 8, 0, ArchiveErrorStringLength, nullptr},
        {"zero capacity", length0, 0, 0, ArchiveErrorStringLength, nullptr},
        {"empty text", length0, 8, 1, 0, ""},
        {"body cut short", cut, 8, 0, ArchiveErrorRead, nullptr},
        {"no length", "ab", 8, 0, ArchiveErrorRead, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char buffer[16];
        // The filler makes a touched buffer visible. The buffer is also larger than any capacity
        // in the table.
        memset(buffer, '#', sizeof buffer);
        FILE* file = FileOf(c.bytes);
        int error = -1;
        EXPECT_EQ(c.result, ArchiveReadString(file, buffer, c.capacity, &error));
        EXPECT_EQ(c.error, error);
        if (c.text) {
            EXPECT_STREQ(c.text, buffer);
        } else if (c.error == ArchiveErrorStringLength) {
            // Only a refused length promises an untouched buffer. After a body cut short the
            // content is left unchecked, because part of it may have been read by then.
            EXPECT_EQ('#', buffer[0]);
        }
        fclose(file);
    }
    int error = -1;
    char buffer[4];
    EXPECT_FALSE(ArchiveReadString(nullptr, buffer, 4, &error));
    EXPECT_EQ(ArchiveErrorArgument, error);
}

TEST(ArchivePrimitives, WritesReportShortWritesAndMissingArguments) {
    // The stream was opened for reading only, so every write to it fails without needing a full
    // disk.
    FILE* readOnly = FileOf("");
    int error = -1;
    EXPECT_FALSE(ArchiveWriteInt(readOnly, 1, &error));
    EXPECT_EQ(ArchiveErrorWrite, error);
    EXPECT_EQ(0, ArchiveWriteString(readOnly, "abc", &error));
    EXPECT_EQ(ArchiveErrorWrite, error);
    fclose(readOnly);
    EXPECT_FALSE(ArchiveWriteInt(nullptr, 1, &error));
    EXPECT_EQ(ArchiveErrorArgument, error);

    FILE* file = fopen(Path("strings").c_str(), "w+b");
    EXPECT_EQ(0, ArchiveWriteString(file, nullptr, &error));
    EXPECT_EQ(ArchiveErrorArgument, error);
    // The result counts the bytes written, the four of the length included: 4 + 3 = 7 for "abc"
    // and 4 for the empty text. That leaves 0 free to mean failure.
    EXPECT_EQ(7, ArchiveWriteString(file, "abc", &error));
    EXPECT_EQ(4, ArchiveWriteString(file, "", &error));
    EXPECT_EQ(0, error);
    fclose(file);
    // The size is given because the expected bytes contain NULs, at which a plain literal would
    // end: 7 + 4 = 11.
    EXPECT_EQ(std::string("\x03\0\0\0abc\0\0\0\0", 11), TestReadFile(Path("strings")));
}

TEST(ArchiveOpenClose, CreatedArchiveRoundTripsEntriesAndComment) {
    int error = -1;
    ArchiveHandle* created = ArchiveOpen(Path("new.bak").c_str(), ArchiveModeCreate, 0, &error);
    ASSERT_NE(nullptr, created);
    EXPECT_EQ(0u, created->directoryOffset);
    // Bodies go straight through the handle's stream, and the directory is written behind them at
    // closing. Nine bytes here are why the reopened archive must report a directory offset of 9.
    fwrite("bodybytes", 1, 9, created->file);
    ASSERT_TRUE(ArchiveAppendEntry(created, "bin/a.dll", 4, 77, 0, ArchiveFlagStored, &error));
    // The flags carry bits beyond the named one, and the second value is negative, to show that
    // both come back unchanged.
    ASSERT_TRUE(ArchiveAppendEntry(created, "same", 5, -1, 4, ArchiveFlagExcluded | 3, &error));
    ASSERT_TRUE(ArchiveAppendEntry(created, "same", 0, 0, 9, 0, &error));
    created->comment = strdup("made by a test");
    ASSERT_TRUE(ArchiveClose(created, 1, &error));
    EXPECT_EQ(0, error);

    ArchiveHandle* opened = ArchiveOpen(Path("new.bak").c_str(), 2, 0, &error);
    ASSERT_NE(nullptr, opened);
    EXPECT_EQ(9u, opened->directoryOffset);
    EXPECT_STREQ("made by a test", opened->comment);
    ArchiveEntry* first = ArchiveNextEntry(opened, nullptr);
    ASSERT_NE(nullptr, first);
    EXPECT_STREQ("bin/a.dll", first->name);
    EXPECT_EQ(4, first->length);
    EXPECT_EQ(77, first->secondValue);
    EXPECT_EQ(0, first->dataOffset);
    EXPECT_EQ(ArchiveFlagStored, first->flags);
    ArchiveEntry* second = ArchiveNextEntry(opened, first);
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(-1, second->secondValue);
    EXPECT_EQ(ArchiveFlagExcluded | 3, second->flags);
    ArchiveEntry* third = ArchiveNextEntry(opened, second);
    ASSERT_NE(nullptr, third);
    EXPECT_EQ(nullptr, ArchiveNextEntry(opened, third));
    // Two entries are called "same"; the lookup must give the earlier one. A null name gives the
    // first entry of the archive, and letter case counts.
    EXPECT_EQ(second, ArchiveFindEntry(opened, "same"));
    EXPECT_EQ(first, ArchiveFindEntry(opened, nullptr));
    EXPECT_EQ(nullptr, ArchiveFindEntry(opened, "SAME"));

    // An entry of another handle leads nowhere.
    ArchiveHandle* other = ArchiveOpen(Path("new.bak").c_str(), 2, 0, &error);
    ASSERT_NE(nullptr, other);
    EXPECT_EQ(nullptr, ArchiveNextEntry(opened, ArchiveNextEntry(other, nullptr)));
    EXPECT_TRUE(ArchiveClose(other, 0, &error));
    EXPECT_TRUE(ArchiveClose(opened, 0, &error));
}

TEST(ArchiveOpenClose, EmptyCreatedArchiveIsTwelveBytesAndReopensEmpty) {
    int error = -1;
    ArchiveHandle* created = ArchiveOpen(Path("empty.bak").c_str(), ArchiveModeCreate, 0, &error);
    ASSERT_NE(nullptr, created);
    ASSERT_TRUE(ArchiveClose(created, 1, &error));
    // Three integers make up the file: the entry count 0, the comment length 0 and the trailer.
    // The trailer is 12 because it counts its own four bytes along with the directory and comment.
    EXPECT_EQ(std::string("\0\0\0\0\0\0\0\0\x0c\0\0\0", 12), TestReadFile(Path("empty.bak")));
    ArchiveHandle* opened = ArchiveOpen(Path("empty.bak").c_str(), 2, 0, &error);
    ASSERT_NE(nullptr, opened);
    EXPECT_EQ(nullptr, ArchiveNextEntry(opened, nullptr));
    // A comment of length zero is reported as no comment, not as an empty string.
    EXPECT_EQ(nullptr, opened->comment);
    EXPECT_TRUE(ArchiveClose(opened, 0, &error));
}

TEST(ArchiveOpenClose, ClosingAnOpenedArchiveNeverWrites) {
    RawArchive raw;
    raw.AddStored("a", "xyz");
    std::string bytes = raw.Bytes();
    int error = -1;
    ArchiveHandle* opened = OpenBytes("kept.bak", bytes, &error);
    ASSERT_NE(nullptr, opened);
    // The same argument 1 makes a created archive write its directory. On a handle opened from an
    // existing file it must leave every byte alone.
    EXPECT_TRUE(ArchiveClose(opened, 1, &error));
    EXPECT_EQ(bytes, TestReadFile(Path("kept.bak")));
}

TEST(ArchiveOpenClose, DirectoryThatCannotReachTheDiskIsAShortWrite) {
    int error = -1;
    // /dev/full opens normally and refuses data only when it is flushed. An empty directory is
    // small enough to sit in the stream's buffer, so the failure may not appear before the flush
    // or the close, and closing has to report it.
    ArchiveHandle* created = ArchiveOpen("/dev/full", ArchiveModeCreate, 0, &error);
    ASSERT_NE(nullptr, created);
    EXPECT_FALSE(ArchiveClose(created, 1, &error));
    EXPECT_EQ(ArchiveErrorWrite, error);
}

TEST(ArchiveOpenClose, OpenFailuresCarryTheirCodes) {
    // Each of these helpers spoils one field of an otherwise sound archive. With the body "xyz"
    // and the name "a" the file is 36 bytes: 3 of data, 4 of count, 21 of entry, 4 of comment
    // length and 4 of trailer. The sound trailer is therefore 33.
    auto withTrailer = [](int64_t trailer) {
        RawArchive raw;
        raw.AddStored("a", "xyz");
        raw.trailer = trailer;
        return raw.Bytes();
    };
    auto withCount = [](int64_t count) {
        RawArchive raw;
        raw.AddStored("a", "xyz");
        raw.count = count;
        return raw.Bytes();
    };
    auto withName = [](size_t length) {
        RawArchive raw;
        raw.AddStored(std::string(length, 'n'), "xyz");
        return raw.Bytes();
    };
    // Built by hand because the fixture derives name lengths from the names. The trailer comes to
    // 12 + 4 = 16, the size of the whole file, so it is valid and the name length of -3 is what
    // gets refused.
    std::string negativeName;
    RawPutInt(&negativeName, 1);
    RawPutInt(&negativeName, -3);
    RawPutInt(&negativeName, 0);
    RawPutInt(&negativeName, (int32_t)negativeName.size() + 4);

    struct Case {
        const char* what;
        std::string bytes;
        uint32_t size;
        int error;
    };
    // Files shorter than the four-byte trailer fail at the seek. Trailers of 0 and 4 are below the
    // twelve bytes of the smallest directory, and 1000 exceeds the file. With a count of 2, the
    // second entry would start in the comment length and trailer, where the bytes run out. The
    // last row is a sound archive, and only the size passed with it is wrong.
    const Case cases[] = {
        {"empty file", "", 0, ArchiveErrorSeek},
        {"three bytes", "abc", 0, ArchiveErrorSeek},
        {"trailer 0", withTrailer(0), 0, ArchiveErrorBad},
        {"trailer 4", withTrailer(4), 0, ArchiveErrorBad},
        {"trailer beyond the file", withTrailer(1000), 0, ArchiveErrorBad},
        {"negative trailer", withTrailer(-1), 0, ArchiveErrorBad},
        {"count above the entries", withCount(2), 0, ArchiveErrorBad},
        {"name of 256 bytes", withName(256), 0, ArchiveErrorBad},
        {"negative name length", negativeName, 0, ArchiveErrorBad},
        {"given size beyond the file", withCount(1), 4096, ArchiveErrorRead},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int error = -1;
        // A failed open returns no handle, so there is nothing to close before the next case
        // rewrites the file.
        EXPECT_EQ(nullptr, OpenBytes("bad.bak", c.bytes, &error, c.size));
        EXPECT_EQ(c.error, error);
    }
    int error = -1;
    EXPECT_EQ(nullptr, ArchiveOpen(Path("missing.bak").c_str(), 2, 0, &error));
    EXPECT_EQ(ArchiveErrorOpen, error);
    EXPECT_EQ(nullptr, ArchiveOpen(nullptr, 2, 0, &error));
    EXPECT_EQ(ArchiveErrorArgument, error);
    EXPECT_FALSE(ArchiveClose(nullptr, 0, &error));
    EXPECT_EQ(ArchiveErrorArgument, error);
}

TEST(ArchiveOpenClose, TolerableOddities) {
    auto entriesOf = [](ArchiveHandle* handle) {
        int n = 0;
        for (ArchiveEntry* e = ArchiveNextEntry(handle, nullptr); e;
             e = ArchiveNextEntry(handle, e))
            ++n;
        return n;
    };
    // An archive that is unusual but must open, with the number of entries it shows. A null
    // comment means none is kept, "a" is compared literally, and "c" stands for the whole comment
    // put into the image.
    struct Case {
        const char* what;
        RawArchive raw;
        int entries;
        const char* comment;
    };
    RawArchive name255;
    name255.AddStored(std::string(255, 'n'), "x");
    RawArchive countZero;
    countZero.AddStored("a", "x");
    // With no entries to read, the reader takes the next bytes as the comment: the entry's name
    // length 1 becomes the comment length, and its name "a" the text. A negative count ends the
    // same way.
    countZero.count = 0;
    RawArchive countNegative;
    countNegative.AddStored("a", "x");
    countNegative.count = -5;
    RawArchive comment300;
    comment300.AddStored("a", "x");
    // An overlong comment is dropped while the archive still opens with its entry, unlike an
    // overlong name, which fails the open. The limit is the same for both: 255 bytes are kept.
    comment300.comment = std::string(300, 'c');
    RawArchive comment255;
    comment255.comment = std::string(255, 'c');
    std::vector<Case> cases = {
        {"name of 255 bytes", name255, 1, nullptr},
        // The comment is read where the short directory ended: the entry bytes.
        {"count 0", countZero, 0, "a"},
        {"negative count", countNegative, 0, "a"},
        {"comment of 300 bytes", comment300, 1, nullptr},
        {"comment of 255 bytes", comment255, 0, "c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int error = -1;
        ArchiveHandle* handle = OpenBytes("odd.bak", c.raw.Bytes(), &error);
        ASSERT_NE(nullptr, handle);
        EXPECT_EQ(0, error);
        EXPECT_EQ(c.entries, entriesOf(handle));
        if (c.comment && c.comment[0] == 'a') {
            EXPECT_STREQ(c.comment, handle->comment);
        } else if (c.comment) {
            // A missing comment is turned into an empty string, since comparing a std::string with
            // a null pointer is undefined. The check then fails with a readable message.
            EXPECT_EQ(c.raw.comment, handle->comment ? handle->comment : "");
        } else {
            EXPECT_EQ(nullptr, handle->comment);
        }
        EXPECT_TRUE(ArchiveClose(handle, 0, &error));
    }
}

TEST(ArchiveOpenClose, TrailerEqualToTheFileSizePutsTheDirectoryAtZero) {
    RawArchive raw; // no data area: the directory starts the file
    // With no data in front, the trailer is 4 + 21 + 4 + 4 = 33, exactly the file size. This is
    // the largest trailer that can be valid, so a bounds check must not refuse equality.
    raw.entries.push_back({"a", 0, 0, 0, ArchiveFlagStored});
    int error = -1;
    ArchiveHandle* handle = OpenBytes("zero.bak", raw.Bytes(), &error);
    ASSERT_NE(nullptr, handle);
    EXPECT_EQ(0u, handle->directoryOffset);
    EXPECT_STREQ("a", ArchiveNextEntry(handle, nullptr)->name);
    EXPECT_TRUE(ArchiveClose(handle, 0, &error));
}

TEST(ArchiveOpenClose, ReadOnlyArchiveStillOpens) {
    RawArchive raw;
    raw.AddStored("a", "x");
    TestWriteFile(Path("ro.bak"), raw.Bytes());
    // The permission is taken away only after the content is in place. Opening must not depend on
    // being allowed to write.
    chmod(Path("ro.bak").c_str(), 0444);
    int error = -1;
    ArchiveHandle* handle = ArchiveOpen(Path("ro.bak").c_str(), 2, 0, &error);
    ASSERT_NE(nullptr, handle);
    EXPECT_TRUE(ArchiveClose(handle, 0, &error));
}

TEST(ArchiveDirectory, WriterAndReaderAgree) {
    // The second entry is declared first so that the first can point to it. Both live on the stack
    // with literal names, so they must never go to ArchiveFreeEntries.
    ArchiveEntry second = {(char*)"two", 2, 0, 20, 0, nullptr};
    ArchiveEntry first = {(char*)"one", 1, 9, 10, ArchiveFlagStored, &second};
    FILE* file = fopen(Path("dir").c_str(), "w+b");
    int error = -1;
    // Four bytes of count, then for each entry 4 of name length, 3 of name and 16 for its four
    // integers. A null list writes just the count, behind the first directory, where the read
    // below does not reach.
    EXPECT_EQ(4 + 23 + 23, ArchiveWriteDirectory(file, &first, &error));
    EXPECT_EQ(4, ArchiveWriteDirectory(file, nullptr, &error));
    // Besides going back to the start, this is the repositioning C requires between writing and
    // reading on one stream.
    rewind(file);
    ArchiveEntry* head = nullptr;
    ArchiveEntry* tail = nullptr;
    ASSERT_TRUE(ArchiveReadDirectory(file, &head, &tail, &error));
    ASSERT_NE(nullptr, head);
    EXPECT_STREQ("two", tail->name);
    EXPECT_EQ(9, head->secondValue);
    // A list that is not empty is refused.
    EXPECT_FALSE(ArchiveReadDirectory(file, &head, &tail, &error));
    EXPECT_EQ(ArchiveErrorArgument, error);
    // Only the list built by the reader is released here; the refused second read added nothing to
    // it.
    ArchiveFreeEntries(head);
    fclose(file);
}

// A walk that finds each member by its name, as extraction does, looks at
// a bounded number of entries per member: twice the members, twice the
// steps (a list walked from its head each time makes it four times).
uint64_t WalkSteps(int members, const std::vector<std::string>& repeat) {
    RawArchive raw;
    for (int i = 0; i < members; ++i)
        raw.entries.push_back({"dir/m" + std::to_string(i), 0, 0, 0, ArchiveFlagStored});
    // Repeats carry data offset 1 and the originals 0, so the offset tells which of two equal
    // names a lookup returned.
    for (const std::string& name : repeat) // names given twice: the first stays found
        raw.entries.push_back({name, 0, 0, 1, ArchiveFlagStored});
    int error = -1;
    ArchiveHandle* handle =
        OpenBytes("walk" + std::to_string(members) + ".bak", raw.Bytes(), &error);
    EXPECT_NE(nullptr, handle);
    // A result of 0 stops the calling test at its check that steps were counted, before it divides
    // by them.
    if (!handle) return 0;
    int seen = 0;
    for (ArchiveEntry* e = ArchiveNextEntry(handle, nullptr); e; e = ArchiveNextEntry(handle, e)) {
        // Looking up a repeat must lead back to the original, so the offset expected below is 0
        // even when the entry being walked has 1.
        ArchiveEntry* found = ArchiveFindEntry(handle, e->name);
        EXPECT_TRUE(found && strcmp(found->name, e->name) == 0);
        EXPECT_EQ(0, found ? found->dataOffset : -1) << e->name;
        ++seen;
    }
    EXPECT_EQ(members + (int)repeat.size(), seen);
    // The first of a repeated name is the one found, and a stranger leads
    // nowhere, however large the directory.
    EXPECT_EQ(ArchiveNextEntry(handle, nullptr), ArchiveFindEntry(handle, "dir/m0"));
    EXPECT_EQ(nullptr, ArchiveFindEntry(handle, "dir/none"));
    // This entry has the name of a real member but is not in the handle's list. The walk must go
    // by the entry itself, not by its name.
    ArchiveEntry stranger = {(char*)"dir/m1", 0, 0, 0, 0, nullptr};
    EXPECT_EQ(nullptr, ArchiveNextEntry(handle, &stranger));
    // The counter belongs to the handle, so it is read before closing.
    uint64_t steps = handle->lookupSteps;
    EXPECT_TRUE(ArchiveClose(handle, 0, &error));
    return steps;
}

TEST(ArchiveDirectory, LookupsGrowLinearlyWithTheMembers) {
    uint64_t small = WalkSteps(20000, {"dir/m0", "dir/m7"});
    uint64_t large = WalkSteps(40000, {"dir/m0", "dir/m7"});
    ASSERT_GT(small, 0u);
    // Twice the members should give a ratio near 2, while rescanning the list for each would give
    // about 4. The limit of 2.5 separates the two and leaves room for uneven costs.
    EXPECT_LT((double)large / (double)small, 2.5) << small << " then " << large;
}

} // namespace
