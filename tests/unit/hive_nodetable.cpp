// The node table: hashing, block growth, walk order, removal (also during a
// walk, also when it releases the walked block) and text buffers.
#include "hive/nodetable.h"

#include "platform/posix/fault.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include <string>
#include <vector>

namespace {

// A table whose entries refer to the caller's key text, as the hive's do.
struct Table {
    NodeTable* table = NodeTableCreate(0, 0, 0);
    std::vector<std::string> keys; // stable storage: reserved up front
    Table() { keys.reserve(4096); }
    ~Table() { NodeTableDestroy(table); }

    NodeTableEntry* Insert(const std::string& key) {
        keys.push_back(key);
        const std::string& stored = keys.back();
        return NodeTableInsert(table, stored.c_str(), (uint32_t)stored.size(), nullptr, 0);
    }
    NodeTableEntry* Find(const std::string& key) {
        return NodeTableFind(table, key.c_str(), (uint32_t)key.size());
    }
    void Remove(const std::string& key) { NodeTableRemove(table, Find(key)); }
};

std::string KeyOf(const NodeTable* table, const NodeTableEntry* entry) {
    return std::string((const char*)NodeTableKey(table, entry), NodeTableKeyLength(table, entry));
}

std::vector<std::string> Walk(NodeTable* table) {
    std::vector<std::string> order;
    NodeTableIter iter;
    NodeTableIterBegin(&iter, table);
    while (NodeTableEntry* entry = NodeTableIterNext(&iter))
        order.push_back(KeyOf(table, entry));
    return order;
}

std::vector<uint32_t> Capacities(const NodeTable* table) {
    std::vector<uint32_t> capacities;
    for (const NodeTable* block = table; block; block = block->nextBlock)
        capacities.push_back(block->capacity);
    return capacities;
}

using Keys = std::vector<std::string>;

std::vector<std::string> Numbers(int from, int to) {
    std::vector<std::string> keys;
    for (int i = from; from <= to ? i <= to : i >= to; from <= to ? ++i : --i)
        keys.push_back(std::to_string(i));
    return keys;
}

TEST(NodeHash, KnownValuesAndSignedBytes) {
    struct Case {
        const char* bytes;
        uint32_t length;
        uint32_t hash;
    } cases[] = {
        {"abc", 3, 0x18000c41u},
        {"", 0, 0u},
        {"", 1, 0u}, // the empty name keyed as its NUL
        // A byte of 0xFF counts as -1: every bit set, and it stays so when rotated.
        {"\xff", 1, 0xffffffffu},
        // 0x80 counts as -128 (0xFFFFFF80), rotated right by 5.
        {"\x80", 1, 0x07fffffcu},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NodeHash(c.bytes, c.length), c.hash) << "length " << c.length;
}

TEST(NodeHash, EveryLengthAndOffsetHashesAsByteByByte) {
    // The hash folds several bytes at a time; it must equal the byte at a
    // time definition for every length, tail and alignment, of ASCII text
    // and of bytes with high bits.
    auto reference = [](const unsigned char* p, uint32_t length) {
        uint32_t h = 0;
        for (uint32_t i = 0; i < length; ++i) {
            h = (h << 5) | (h >> 27);
            h ^= (uint32_t)(int32_t)(signed char)p[i];
        }
        return (h >> 5) | (h << 27);
    };
    for (unsigned char mask : {0xff, 0x7f}) {
        unsigned char bytes[80];
        uint32_t seed = 12345;
        for (unsigned char& b : bytes) {
            seed = seed * 1103515245u + 12345u;
            b = (unsigned char)(seed >> 16) & mask;
        }
        for (uint32_t from = 0; from < 4; ++from)
            for (uint32_t length = 0; length + from <= sizeof bytes; ++length)
                ASSERT_EQ(NodeHash(bytes + from, length), reference(bytes + from, length))
                    << "mask " << (int)mask << ", from " << from << ", length " << length;
    }
}

TEST(NodeTable, FreshTableFindsAndWalksNothing) {
    Table t;
    EXPECT_EQ(Capacities(t.table), std::vector<uint32_t>{0});
    EXPECT_EQ(t.Find("a"), nullptr);
    EXPECT_TRUE(Walk(t.table).empty());
}

TEST(NodeTable, WalkIsBlockByBlockNewestFirst) {
    Table t;
    for (const char* key : {"a", "b", "c", "d", "e"})
        ASSERT_NE(t.Insert(key), nullptr);
    EXPECT_EQ(Walk(t.table), (Keys{"a", "e", "d", "c", "b"}));
    t.Insert("f");
    EXPECT_EQ(Walk(t.table), (Keys{"a", "e", "d", "c", "b", "f"}));
    EXPECT_EQ(Capacities(t.table), (std::vector<uint32_t>{0, 1, 4, 16}));

    // Groups of 1, 4, 16, 64, ..., each newest first.
    Table many;
    for (int i = 1; i <= 90; ++i)
        many.Insert(std::to_string(i));
    Keys expected = {"1"};
    for (auto group : {Numbers(5, 2), Numbers(21, 6), Numbers(85, 22), Numbers(90, 86)})
        expected.insert(expected.end(), group.begin(), group.end());
    EXPECT_EQ(Walk(many.table), expected);
}

TEST(NodeTable, FindsEveryKeyAcrossBlocksAndBuckets) {
    Table t;
    for (int i = 0; i < 3000; ++i)
        ASSERT_NE(t.Insert("key" + std::to_string(i)), nullptr);
    for (int i = 0; i < 3000; ++i) {
        NodeTableEntry* entry = t.Find("key" + std::to_string(i));
        ASSERT_NE(entry, nullptr) << i;
        EXPECT_EQ(KeyOf(t.table, entry), "key" + std::to_string(i));
    }
    EXPECT_EQ(t.Find("key3000"), nullptr);
    // Names are bytes: case matters, and so does length.
    t.Insert("Patches");
    EXPECT_EQ(t.Find("patches"), nullptr);
    EXPECT_EQ(t.Find("Patche"), nullptr);
    EXPECT_NE(t.Find("Patches"), nullptr);
    // Every other key removed: the rest are still found, the removed are not.
    for (int i = 0; i < 3000; i += 2)
        t.Remove("key" + std::to_string(i));
    for (int i = 0; i < 3000; ++i)
        EXPECT_EQ(t.Find("key" + std::to_string(i)) != nullptr, i % 2 == 1) << i;
}

// The longest bucket chain of any block of at least `from` entries.
size_t LongestChain(NodeTable* table, uint32_t from) {
    size_t longest = 0;
    for (NodeTable* block = table; block; block = block->nextBlock) {
        if (block->capacity < from) continue;
        for (uint32_t b = 0; b < block->bucketCount; ++b) {
            size_t length = 0;
            for (uint32_t at = block->buckets[b]; at != kNodeTableNone; ++length)
                at = NodeTableEntryAt(block, at)->bucketNext;
            longest = std::max(longest, length);
        }
    }
    return longest;
}

TEST(NodeTable, NamesThatDifferInTheirMiddleSpreadOverTheBuckets) {
    // Taken modulo the capacity, the hash of these names puts every entry
    // of a block into one bucket.
    Table t;
    char name[32];
    for (int i = 0; i < 4000; ++i) {
        snprintf(name, sizeof name, "bin\\module%06d.dll", i);
        ASSERT_NE(t.Insert(name), nullptr);
    }
    EXPECT_LE(LongestChain(t.table, 64), 8u);
    for (int i = 0; i < 4000; i += 3) {
        snprintf(name, sizeof name, "bin\\module%06d.dll", i);
        ASSERT_NE(t.Find(name), nullptr) << name;
    }
}

TEST(NodeTable, ALargeTableFindsTheFirstOfAKeyInsertedTwice) {
    // The table itself does not refuse a second entry of a key: a find then
    // yields the one in the earliest block, however large the table.
    Table t;
    NodeTableEntry* first = t.Insert("twice");
    for (int i = 0; i < 2000; ++i)
        t.Insert("k" + std::to_string(i));
    NodeTableEntry* second = t.Insert("twice");
    ASSERT_NE(second, first);
    EXPECT_EQ(t.Find("twice"), first);
    NodeTableRemove(t.table, first);
    EXPECT_EQ(t.Find("twice"), second);
    // Removals and reuse keep every other key found, in a walk of the same
    // order as before.
    for (int i = 0; i < 2000; i += 2)
        t.Remove("k" + std::to_string(i));
    for (int i = 0; i < 2000; i += 2)
        t.Insert("k" + std::to_string(i));
    for (int i = 0; i < 2000; ++i)
        ASSERT_NE(t.Find("k" + std::to_string(i)), nullptr) << i;
    EXPECT_EQ(Walk(t.table).size(), 2001u);
}

TEST(NodeTable, EmptyKeyIsTheSingleNulByte) {
    Table t;
    NodeTableEntry* entry = NodeTableInsert(t.table, "", 0, nullptr, 0);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(NodeTableKeyLength(t.table, entry), 1u);
    EXPECT_EQ(NodeTableFind(t.table, "", 0), entry);
    EXPECT_EQ(NodeTableFind(t.table, "\0", 1), entry);
    EXPECT_EQ(NodeTableFind(t.table, "x", 1), nullptr);
}

TEST(NodeTable, RemovedEntryIsReusedAsNewestOfItsBlock) {
    Table t;
    for (const char* key : {"a", "b", "c", "d", "e", "f"})
        t.Insert(key);
    NodeTableEntry* c = t.Find("c");
    t.Remove("c");
    EXPECT_EQ(t.Find("c"), nullptr);
    NodeTableEntry* g = t.Insert("g");
    EXPECT_EQ(g, c); // the same slot in the block of capacity 4
    EXPECT_EQ(Walk(t.table), (Keys{"a", "g", "e", "d", "b", "f"}));
    EXPECT_EQ(Capacities(t.table), (std::vector<uint32_t>{0, 1, 4, 16}));
}

TEST(NodeTable, EmptiedBlockIsReleasedAndGrowthSizesFromTheLast) {
    Table t;
    for (const char* key : {"a", "b", "c", "d", "e"})
        t.Insert(key);
    t.Remove("a");
    EXPECT_EQ(Capacities(t.table), (std::vector<uint32_t>{0, 4}));
    t.Insert("h");
    EXPECT_EQ(Capacities(t.table), (std::vector<uint32_t>{0, 4, 16}));
    EXPECT_EQ(Walk(t.table), (Keys{"e", "d", "c", "b", "h"}));
    // Emptying the table releases every block but the first.
    for (const char* key : {"b", "c", "d", "e", "h"})
        t.Remove(key);
    EXPECT_EQ(Capacities(t.table), std::vector<uint32_t>{0});
    EXPECT_TRUE(Walk(t.table).empty());
}

TEST(NodeTable, RemovingEachEntryRightAfterItIsHandedOut) {
    // 26 keys fill blocks 1 and 4 and 16 and start a 64: every kind of block
    // end is crossed, and each block is released while the walk is in it.
    Table t;
    for (int i = 1; i <= 26; ++i)
        t.Insert(std::to_string(i));
    Keys expected = Walk(t.table);

    Keys seen;
    NodeTableIter iter;
    NodeTableIterBegin(&iter, t.table);
    while (NodeTableEntry* entry = NodeTableIterNext(&iter)) {
        seen.push_back(KeyOf(t.table, entry));
        NodeTableRemove(t.table, entry);
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(Capacities(t.table), std::vector<uint32_t>{0});

    // Removing only some of them leaves the order of the rest untouched.
    Table u;
    for (int i = 1; i <= 10; ++i)
        u.Insert(std::to_string(i));
    seen.clear();
    NodeTableIterBegin(&iter, u.table);
    while (NodeTableEntry* entry = NodeTableIterNext(&iter)) {
        seen.push_back(KeyOf(u.table, entry));
        if (KeyOf(u.table, entry) == "1" || KeyOf(u.table, entry) == "2" ||
            KeyOf(u.table, entry) == "10")
            NodeTableRemove(u.table, entry);
    }
    EXPECT_EQ(seen, (Keys{"1", "5", "4", "3", "2", "10", "9", "8", "7", "6"}));
    EXPECT_EQ(Walk(u.table), (Keys{"5", "4", "3", "9", "8", "7", "6"}));
}

TEST(NodeTable, RemovingAnEntryOfNoBlockIsIgnored) {
    Table t;
    Table other;
    t.Insert("a");
    NodeTableEntry* foreign = other.Insert("a");
    NodeTableRemove(t.table, foreign);
    NodeTableRemove(t.table, nullptr);
    EXPECT_EQ(Walk(t.table), Keys{"a"});
    EXPECT_EQ(Walk(other.table), Keys{"a"});
}

TEST(NodeTable, SlotsCopyKeysAndValuesAndRefuseWhatDoesNotFit) {
    NodeTable* table = NodeTableCreate(2, 8, 4);
    char key[] = "abcd";
    int value = 42;
    NodeTableEntry* entry = NodeTableInsert(table, key, 4, &value, sizeof value);
    ASSERT_NE(entry, nullptr);
    memcpy(key, "zzzz", 4); // the copy does not follow the caller's bytes
    value = 0;
    EXPECT_EQ(NodeTableFind(table, "abcd", 4), entry);
    EXPECT_EQ(*(int*)NodeTableValue(table, entry), 42);
    EXPECT_EQ(NodeTableValueLength(table, entry), sizeof value);
    // A table without value slots hands back the caller's own value.
    NodeTable* referring = NodeTableCreate(0, 0, 0);
    NodeTableEntry* referred = NodeTableInsert(referring, "k", 1, &value, sizeof value);
    ASSERT_NE(referred, nullptr);
    EXPECT_EQ(NodeTableValue(referring, referred), &value);
    NodeTableDestroy(referring);

    // Too long: refused before any block is appended.
    NodeTableInsert(table, "x", 1, nullptr, 0);
    EXPECT_EQ(NodeTableInsert(table, "abcde", 5, nullptr, 0), nullptr);
    EXPECT_EQ(NodeTableInsert(table, "y", 1, "123456789", 9), nullptr);
    EXPECT_EQ(Capacities(table), std::vector<uint32_t>{2});
    NodeTableDestroy(table);
}

TEST(NodeTable, NoMemoryForABlockLeavesTheTableUnchanged) {
    Table t;
    t.Insert("a");
    ASSERT_TRUE(SimFaultSet("HeapAlloc=8"));
    EXPECT_EQ(t.Insert("b"), nullptr);
    SimFaultClear();
    EXPECT_EQ(Capacities(t.table), (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(Walk(t.table), Keys{"a"});
    EXPECT_NE(t.Insert("c"), nullptr);
    EXPECT_EQ(Walk(t.table), (Keys{"a", "c"}));
}

TEST(NodeTable, NoMemoryForALargerIndexLeavesEveryKeyFound) {
    // A large table finds through its index, and its blocks' buckets are
    // not kept meanwhile; without memory for a larger index the buckets
    // answer again, removals made while the index stood included.
    Table t;
    auto key = [](int i) { return "key" + std::to_string(i); };
    for (int i = 0; i < 2048; ++i)
        ASSERT_NE(t.Insert(key(i)), nullptr);
    for (int i = 0; i < 2048; i += 100)
        t.Remove(key(i));
    // The 2049th entry grows the index; every entry here lies in memory
    // the blocks already hold, so only the index asks for more.
    ASSERT_TRUE(SimFaultSet("HeapAlloc=8"));
    for (int i = 2048; i < 2070; ++i)
        ASSERT_NE(t.Insert(key(i)), nullptr) << i;
    SimFaultClear();
    EXPECT_EQ(NodeTableWholeOf(t.table)->index, nullptr);
    for (int i = 0; i < 2070; ++i)
        EXPECT_EQ(t.Find(key(i)) != nullptr, i >= 2048 || i % 100 != 0) << i;
    t.Remove(key(1));
    EXPECT_EQ(t.Find(key(1)), nullptr);
    ASSERT_NE(t.Insert("late"), nullptr);
    EXPECT_NE(t.Find("late"), nullptr);
    EXPECT_NE(t.Find(key(2)), nullptr);
}

TEST(NodeTable, NoMemoryForMoreBucketsStillInsertsAndFinds) {
    // A block's buckets grow as it fills; without memory for more it keeps
    // those it has, and the next insertion asks again.
    NodeTable* table = NodeTableCreate(256, 0, 0);
    std::vector<std::string> keys;
    for (int i = 0; i < 256; ++i)
        keys.push_back("k" + std::to_string(i));
    const int kFirstGrowth = 64; // the entry that outgrows two per bucket
    for (int i = 0; i < kFirstGrowth; ++i)
        ASSERT_NE(NodeTableInsert(table, keys[i].c_str(), 0, nullptr, 0), nullptr);
    uint32_t before = table->bucketCount;
    // The block's larger bucket array, asked for before the memory of the
    // entry itself.
    ASSERT_TRUE(SimFaultSet("HeapAlloc@1=8"));
    EXPECT_NE(NodeTableInsert(table, keys[kFirstGrowth].c_str(), 0, nullptr, 0), nullptr);
    SimFaultClear();
    EXPECT_EQ(table->bucketCount, before);
    for (int i = kFirstGrowth + 1; i < 256; ++i)
        ASSERT_NE(NodeTableInsert(table, keys[i].c_str(), 0, nullptr, 0), nullptr);
    EXPECT_GT(table->bucketCount, before);
    for (const std::string& key : keys)
        EXPECT_NE(NodeTableFind(table, key.c_str(), 0), nullptr) << key;
    EXPECT_EQ(Walk(table).size(), 256u);
    NodeTableDestroy(table);
}

TEST(NodeTable, NoMemoryForMoreOfALargeBlockLeavesTheTableUnchanged) {
    // A block's entries past its first sixteen come from memory obtained
    // when the first of them is taken.
    NodeTable* table = NodeTableCreate(64, 0, 0);
    std::vector<std::string> keys;
    for (int i = 0; i < 17; ++i)
        keys.push_back("k" + std::to_string(i));
    for (int i = 0; i < 16; ++i)
        ASSERT_NE(NodeTableInsert(table, keys[i].c_str(), 0, nullptr, 0), nullptr);
    ASSERT_TRUE(SimFaultSet("HeapAlloc=8"));
    EXPECT_EQ(NodeTableInsert(table, keys[16].c_str(), 0, nullptr, 0), nullptr);
    SimFaultClear();
    EXPECT_EQ(Walk(table).size(), 16u);
    EXPECT_EQ(Capacities(table), std::vector<uint32_t>{64});
    NodeTableEntry* last = NodeTableInsert(table, keys[16].c_str(), 0, nullptr, 0);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(NodeTableFind(table, keys[16].c_str(), 0), last);
    NodeTableRemove(table, last);
    EXPECT_EQ(NodeTableFind(table, keys[16].c_str(), 0), nullptr);
    EXPECT_EQ(Walk(table).size(), 16u);
    NodeTableDestroy(table);
}

TEST(TextBuf, CapacityFollowsEachTextExactly) {
    TextBuf buffer;
    TextBufInit(&buffer);
    EXPECT_EQ(buffer.elementSize, 1);
    EXPECT_EQ(buffer.capacity, 16);
    EXPECT_EQ(buffer.length, 0);
    EXPECT_STREQ(TextBufText(&buffer), "");

    struct Case {
        const char* text;
        int32_t capacity;
    } cases[] = {{"", 2}, {"0123456789", 12}, {"abc", 5}, {"", 2}};
    for (const Case& c : cases) {
        TextBufSet(&buffer, c.text);
        EXPECT_STREQ(TextBufText(&buffer), c.text);
        EXPECT_EQ(buffer.capacity, c.capacity);
        EXPECT_EQ(buffer.length, (int32_t)strlen(c.text));
    }

    // Set from a part of its own text.
    TextBufSet(&buffer, "prefix:tail");
    TextBufSet(&buffer, TextBufText(&buffer) + 7);
    EXPECT_STREQ(TextBufText(&buffer), "tail");
    EXPECT_EQ(buffer.capacity, 6);

    TextBufFree(&buffer);
    EXPECT_EQ(buffer.capacity, 0);
    EXPECT_EQ(buffer.length, 0);
    EXPECT_EQ(buffer.elementSize, 0);
}

} // namespace
