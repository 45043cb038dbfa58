// Reading the ".hive" text format: one node per line, leading dots for the
// depth, "name=value" for a Value, a bare name for a Section, "#include"
// lines that read another file into the place where the line stands.
//
// A load either takes in every line it reads or fails with the number of
// the line it could not take (a line that breaks the format, a node that
// cannot be stored, an included file that cannot be read whole), so that
// the next save can never write a manifest with a part silently missing.
#include "hive/hivefile.h"
#include "hive/hivekept.h"

#include "hive/hivelines.h"
#include "hive/hivepath.h"
#include "hive/hivestore.h"
#include "platform/win32.h"
#include "support/pathsyntax.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

namespace {

// Section lines nest to depth 126; Values go one level deeper.
const int kSectionDepthMax = 126;
const size_t kNameMax = kHiveNameMax;
// Files may include files to this depth below the file being loaded, and
// one load may include this many files in all; beyond either the load fails
// rather than leave the rest out.
const int kIncludeNestingMax = 16;
const int kIncludeFilesMax = 256;

const char kIncludeWord[] = "#include";
const size_t kIncludeWordLength = sizeof kIncludeWord - 1;

// Room for a file's identity: an include path (a line's worth) made
// absolute.
const size_t kFileKeyBuffer = 4096;

// One file being read, and the file whose include line led to it.
struct LoadFrame {
    const char* path; // null for the standard input
    const LoadFrame* including;
    int nesting;
    int* included; // files included so far by the whole load
    // The file's identity, so that no other spelling of it ("./a", "A")
    // passes for another file; empty when it has none (the standard input)
    // or it does not fit, and the spelling is compared instead.
    char key[kFileKeyBuffer];
};

void FrameBegin(LoadFrame* frame, const char* path, const LoadFrame* including, int nesting,
                int* included) {
    frame->path = path;
    frame->including = including;
    frame->nesting = nesting;
    frame->included = included;
    if (!path || !PathCanonicalKey(path, frame->key, sizeof frame->key)) frame->key[0] = '\0';
}

struct Span {
    char* text;
    size_t length;
};

struct HiveLine {
    int depth;
    Span name;
    Span value;
    int hasValue; // the line has an "="
};

int IsBlank(char c) {
    return c == ' ' || c == '\t';
}

char* SkipBlanks(char* at, const char* end) {
    while (at < end && IsBlank(*at))
        ++at;
    return at;
}

// A word with the byte in each of its eight places.
uint64_t Spread(unsigned char byte) {
    return 0x0101010101010101ull * byte;
}

// Nonzero exactly when some byte of the word is zero; the lowest set bit
// is the high bit of the first zero byte (borrows only mark bytes above it).
uint64_t ZeroBytes(uint64_t word) {
    return (word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull;
}

// The first byte from `at` on that is not a dot, or `end`: a line's dots
// in words of eight.
char* SkipDots(char* at, const char* end) {
    if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
        while (end - at >= 8) {
            uint64_t word;
            memcpy(&word, at, sizeof word);
            // The lowest set bit lies in the first byte that is not a dot.
            if (uint64_t others = word ^ Spread('.')) return at + __builtin_ctzll(others) / 8;
            at += 8;
        }
    }
    while (at < end && *at == '.')
        ++at;
    return at;
}

// The first byte from `at` on for which `isMark` holds, or `end`. Eight
// bytes are looked at together (`marksIn` is nonzero exactly when some byte
// of the word is a mark, its lowest set bit in the first one): a name or a
// value is mostly bytes that are none.
template <typename WordMarks, typename ByteIsMark>
char* FindFirst(char* at, const char* end, WordMarks marksIn, ByteIsMark isMark) {
    while (end - at >= 8) {
        uint64_t word;
        memcpy(&word, at, sizeof word);
        if (uint64_t marks = marksIn(word)) {
            // The first byte in memory is the lowest of a little-endian word.
            if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)
                return at + __builtin_ctzll(marks) / 8;
            break;
        }
        at += 8;
    }
    while (at < end && !isMark(*at))
        ++at;
    return at;
}

// The first "=", backslash or LF from `at` on, or `end`.
char* FindMark(char* at, const char* end) {
    return FindFirst(
        at, end,
        [](uint64_t word) {
            return ZeroBytes(word ^ Spread('=')) | ZeroBytes(word ^ Spread('\\')) |
                   ZeroBytes(word ^ Spread('\n'));
        },
        [](char c) { return c == '=' || c == '\\' || c == '\n'; });
}

// The first LF from `at` on, or `end`.
char* FindLineEnd(char* at, const char* end) {
    return FindFirst(
        at, end, [](uint64_t word) { return ZeroBytes(word ^ Spread('\n')); },
        [](char c) { return c == '\n'; });
}

// Where the piece that begins the body at `at` ends (`*lineEnd`: its LF,
// or `end` when none lies within reach) and its first "=" that no
// backslash makes ordinary (null when none), in one pass. A backslash
// makes the character after it ordinary for the split, but an LF after it
// still ends the line; a backslash at the very end of the line's text
// escapes nothing.
char* FindSplit(char* at, char* end, char** lineEnd) {
    for (;;) {
        at = FindMark(at, end);
        if (at == end || *at == '\n') {
            *lineEnd = at;
            return nullptr;
        }
        if (*at == '=') {
            *lineEnd = FindLineEnd(at + 1, end);
            return at;
        }
        if (end - at < 2 || at[1] == '\n') {
            *lineEnd = at + 1;
            return nullptr;
        }
        at += 2;
    }
}

// The value: leading blanks go; an opening quote goes, and a closing quote
// with it.
Span ValueOf(char* at, char* end) {
    at = SkipBlanks(at, end);
    if (at < end && *at == '"') {
        ++at;
        if (at < end && end[-1] == '"') --end;
    }
    return Span{at, (size_t)(end - at)};
}

// Splits the next piece of a line, within the `span` bytes at `text`
// (kHiveLinePiece at most), into depth, name and value: the piece runs to
// its LF, or through all of `span` when there is none. The bytes the piece
// holds, its line end included.
size_t LineParse(char* text, size_t span, HiveLine* line) {
    char* end = text + span;
    char* at = text;
    line->depth = 0;
    // Dots in a run count at once; blanks may follow any of them. Neither
    // is a line end, so this runs within the line.
    while (at < end && *at == '.') {
        char* run = at;
        at = SkipDots(at, end);
        line->depth += (int)(at - run);
        at = SkipBlanks(at, end);
    }
    at = SkipBlanks(at, end);
    char* lineEnd;
    char* split = FindSplit(at, end, &lineEnd);
    size_t taken = lineEnd < end ? (size_t)(lineEnd - text) + 1 : span;
    // The LF goes, and a CR just before it (left by a reader that does not
    // translate line ends). A split always lies before them.
    end = text + taken;
    if (lineEnd < text + span) {
        --end;
        if (end > at && end[-1] == '\r') --end;
    }
    line->hasValue = split != nullptr;
    line->value = Span{end, 0};
    if (!split) {
        line->name = Span{at, (size_t)(end - at)};
        return taken;
    }
    char* nameEnd = split;
    while (nameEnd > at && IsBlank(nameEnd[-1]))
        --nameEnd;
    line->name = Span{at, (size_t)(nameEnd - at)};
    line->value = ValueOf(split + 1, end);
    return taken;
}

int IsInclude(Span name) {
    return name.length >= kIncludeWordLength &&
           memcmp(name.text, kIncludeWord, kIncludeWordLength) == 0;
}

// A Value line: an existing Value gets the new text, an existing Section is
// left as it is. 0 when there is no memory for the node or its text. The
// texts go to the root's store: a load makes many, and frees none.
int StoreValue(Section root, Section parent, Span name, Span value) {
    uint32_t hash;
    HiveNode* node = HiveChildFind(parent, name.text, (uint32_t)name.length, &hash);
    if (node) {
        if (node->kind != HiveValue) return 1;
        return HiveStoreValue(root, node, value.text, value.length);
    }
    // A new Value: its name and its text side by side in the store.
    if (value.length > kHiveStoreTextMax - kNameMax) return 0;
    char* texts = HiveStoreRoom(root, name.length + value.length + 2);
    if (!texts) return 0;
    char* text = texts + name.length + 1;
    // Most lines are "name=value": both texts, and the "=" between them
    // (made the name's NUL), go in one copy.
    if (value.text == name.text + name.length + 1) {
        memcpy(texts, name.text, name.length + 1 + value.length);
    } else {
        memcpy(texts, name.text, name.length);
        memcpy(text, value.text, value.length);
    }
    texts[name.length] = '\0';
    text[value.length] = '\0';
    HiveNode record;
    memset(&record, 0, sizeof record);
    record.name = texts;
    record.nameLength = (uint16_t)name.length;
    record.kind = HiveValue;
    record.payload.value = text;
    return HiveChildInsert(parent, &record, hash) != nullptr;
}

// A Section line: the Section found or made; null when the name is a Value
// or there is no memory for it.
Section OpenSection(Section root, Section parent, Span name) {
    uint32_t hash;
    HiveNode* node = HiveChildFind(parent, name.text, (uint32_t)name.length, &hash);
    if (node) return HiveNodeSection(node);
    node = HiveChildMake(parent, name.text, (uint32_t)name.length, hash, root);
    if (!node || !HiveNodeMakeSection(node, parent)) return nullptr;
    return node->payload.section;
}

int SameFile(const LoadFrame* frame, const LoadFrame* other) {
    if (!frame->path || !other->path) return 0;
    if (frame->key[0] && other->key[0]) return strcmp(frame->key, other->key) == 0;
    return strcmp(frame->path, other->path) == 0;
}

// The file of `inner` is already being read further up: reading it again
// would loop.
int IsBeingRead(const LoadFrame* inner) {
    for (const LoadFrame* frame = inner->including; frame; frame = frame->including)
        if (SameFile(frame, inner)) return 1;
    return 0;
}

enum FileKind { NoFile, RegularFile, UnknownFile };

// What the path names. Only a regular file is read: nothing there, a
// directory or a device (which may never end) is passed over; a path that
// cannot be looked at may hide a file, which must not be left out.
FileKind KindOf(const char* path) {
    RuntimeStatInfo info;
    if (RuntimeStat(path, &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG || errno == EINVAL)
            return NoFile;
        return UnknownFile;
    }
    return info.isRegular ? RegularFile : NoFile;
}

int32_t ReadPieces(Section root, HiveLineReader* reader, Section start, const LoadFrame* frame);

// Reads the file that an include line names into `parent`. 1 when it was
// read whole or is passed over (names no regular file, or a file already
// being read); 0 when it exists but cannot be read whole.
int Include(Section root, Span name, Section parent, const LoadFrame* frame) {
    char* end = name.text + name.length;
    char* from = SkipBlanks(name.text + kIncludeWordLength, end);
    char path[kHiveLinePiece + 1];
    memcpy(path, from, (size_t)(end - from));
    path[end - from] = '\0';

    LoadFrame inner;
    FrameBegin(&inner, path, frame, frame->nesting + 1, frame->included);
    if (IsBeingRead(&inner)) return 1;
    FileKind kind = KindOf(path);
    if (kind == NoFile) return 1;
    if (kind == UnknownFile) return 0;
    if (frame->nesting >= kIncludeNestingMax || *frame->included >= kIncludeFilesMax) return 0;
    HiveLineReader reader;
    if (!HiveLinesOpen(&reader, path)) return 0;
    ++*frame->included;
    int32_t result = ReadPieces(root, &reader, parent, &inner);
    HiveLinesEnd(&reader);
    return result == 0;
}

// 0 when every line was read; else the number of the line that stopped it.
int32_t ReadPieces(Section root, HiveLineReader* reader, Section start, const LoadFrame* frame) {
    Section latest[kSectionDepthMax + 1];
    int latestDepth = -1;
    int32_t number = 0;
    char* text;
    while (size_t available = HiveLinesPeek(reader, &text)) {
        ++number;
        HiveLine line;
        size_t taken =
            LineParse(text, available < kHiveLinePiece ? available : kHiveLinePiece, &line);
        // A NUL would cut the line short wherever it is used as text.
        if (HiveLinesTake(reader, taken)) return number;
        if (line.depth > latestDepth + 1) return number;
        if (line.name.length == 0) continue;
        Section parent = line.depth == 0 ? (start ? start : root) : latest[line.depth - 1];
        if (IsInclude(line.name)) {
            if (!Include(root, line.name, parent, frame)) return number;
            continue;
        }
        if (line.name.length > kNameMax) return number;
        if (line.hasValue) {
            if (!StoreValue(root, parent, line.name, line.value)) return number;
            continue;
        }
        // A Section that cannot be opened (too deep, already a Value, no
        // memory) stops the load: its indented lines would have no place.
        if (line.depth > kSectionDepthMax) return number;
        Section section = OpenSection(root, parent, line.name);
        if (!section) return number;
        latest[line.depth] = section;
        latestDepth = line.depth;
    }
    // A read error is not the end of the file: report the line not read.
    if (HiveLinesFailed(reader)) return number + 1;
    return 0;
}

} // namespace

int32_t HiveLoad(Section root, const char* path) {
    return HiveLoadInto(root, path, nullptr);
}

int32_t HiveLoadInto(Section root, const char* path, Section start) {
    HiveKeptDrop(root);
    HiveLineReader reader;
    if (!path)
        HiveLinesBegin(&reader, stdin);
    else if (!HiveLinesOpen(&reader, path))
        return -1;
    int included = 0;
    LoadFrame frame;
    FrameBegin(&frame, path, nullptr, 0, &included);
    int32_t result = ReadPieces(root, &reader, start, &frame);
    HiveLinesEnd(&reader);
    return result;
}
