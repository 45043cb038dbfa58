// Raw archive images for tests: any field may be wrong on purpose.
#pragma once

#include "archive/archive.h"

#include <bzlib.h>
#include <stdint.h>

#include <string>
#include <vector>

struct RawEntry {
    std::string name;
    int32_t length;
    int32_t secondValue;
    int32_t dataOffset;
    uint32_t flags;
};

inline void RawPutInt(std::string* out, int32_t value) {
    uint32_t bits = (uint32_t)value;
    for (int shift = 0; shift < 32; shift += 8)
        out->push_back((char)(bits >> shift));
}

inline void RawPutString(std::string* out, const std::string& text) {
    RawPutInt(out, (int32_t)text.size());
    *out += text;
}

inline std::string Bzip2(const std::string& plain);

// Data area, directory (with `count`, or the entries' number when < -1000),
// comment and the trailer the writer would give (unless `trailer` is set).
struct RawArchive {
    std::string data;
    std::vector<RawEntry> entries;
    std::string comment;
    int64_t count = INT64_MIN;
    int64_t trailer = INT64_MIN;

    // Appends a body to the data area and returns its offset.
    int32_t AddBody(const std::string& body) {
        int32_t offset = (int32_t)data.size();
        data += body;
        return offset;
    }
    void AddStored(const std::string& name, const std::string& body, uint32_t flags = 0) {
        int32_t offset = AddBody(body);
        entries.push_back({name, (int32_t)body.size(), 0, offset, flags | ArchiveFlagStored});
    }
    // A bzip2 member that declares the length of what it decodes to.
    void AddBzip2(const std::string& name, const std::string& plain, uint32_t flags = 0) {
        int32_t offset = AddBody(Bzip2(plain));
        entries.push_back({name, (int32_t)plain.size(), 0, offset, flags});
    }
    std::string Bytes() const {
        std::string out = data;
        std::string tail;
        RawPutInt(&tail, count == INT64_MIN ? (int32_t)entries.size() : (int32_t)count);
        for (const RawEntry& entry : entries) {
            RawPutString(&tail, entry.name);
            RawPutInt(&tail, entry.length);
            RawPutInt(&tail, entry.secondValue);
            RawPutInt(&tail, entry.dataOffset);
            RawPutInt(&tail, (int32_t)entry.flags);
        }
        RawPutString(&tail, comment);
        RawPutInt(&tail, trailer == INT64_MIN ? (int32_t)(tail.size() + 4) : (int32_t)trailer);
        return out + tail;
    }
};

inline std::string Bzip2(const std::string& plain) {
    std::vector<char> out(plain.size() + plain.size() / 100 + 600);
    unsigned int size = (unsigned int)out.size();
    if (BZ2_bzBuffToBuffCompress(out.data(), &size, (char*)plain.data(), (unsigned int)plain.size(),
                                 9, 0, 0) != BZ_OK)
        return "";
    return std::string(out.data(), size);
}

// Text that compresses, long enough to take several transfer chunks.
inline std::string TextLike(size_t size, int seed = 1) {
    static const char* const words[] = {"patch ",    "revision ", "component ", "backup ",
                                        "archive\n", "install ",  "file ",      "0x1f "};
    std::string out;
    uint32_t state = (uint32_t)seed * 2654435761u;
    while (out.size() < size) {
        state = state * 1103515245u + 12345u;
        out += words[(state >> 16) % 8];
    }
    out.resize(size);
    return out;
}
