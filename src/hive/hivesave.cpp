// Writing the ".hive" text format. A save never writes the target in
// place: the hive goes to a new file beside it, which replaces the target
// only once every byte of it is safely written, so a failed save leaves
// the old manifest whole.
#include "hive/hivefile.h"
#include "hive/hivekept.h"
#include "hive/hivelines.h"

#include "platform/runtime.h"
#include "platform/win32.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <unordered_map>

namespace {

const int kSavePathBuffer = 512;
const size_t kWriteSize = 1 << 18;
const char kNewSuffix[] = ".new";
const char kAsideSuffix[] = ".old";
// Aside names tried on the older Windows family before giving up.
const int kAsideAttempts = 100;

// Lines gathered in memory and handed to the stream in large writes: a
// manifest is many short lines, and one call each would cost far more than
// the bytes. Once a write has failed, nothing more is written.
struct LineWriter {
    FILE* stream;
    // The line end put after every line: CR LF for a binary stream, which
    // then gets the bytes a text stream would write, made as each line is
    // put together instead of by a second pass over the buffer.
    const char* lineEnd;
    size_t lineEndLength;
    char* buffer;
    size_t size;
    size_t used;
    int failed;
    char fallback[4096]; // used when no large buffer can be had
};

void WriterBegin(LineWriter* writer, FILE* stream, int endsLines) {
    writer->stream = stream;
    writer->lineEnd = endsLines ? "\r\n" : "\n";
    writer->lineEndLength = endsLines ? 2 : 1;
    writer->buffer = (char*)malloc(kWriteSize);
    writer->size = kWriteSize;
    if (!writer->buffer) {
        writer->buffer = writer->fallback;
        writer->size = sizeof writer->fallback;
    }
    writer->used = 0;
    writer->failed = 0;
}

// A writer without a stream gathers the whole text: its buffer grows
// instead of being handed on.
void WriterGrow(LineWriter* writer) {
    if (writer->failed) return;
    size_t size = writer->size * 2;
    char* buffer = (char*)realloc(writer->buffer, size);
    if (!buffer) {
        writer->failed = 1;
        return;
    }
    writer->buffer = buffer;
    writer->size = size;
}

void WriterFlush(LineWriter* writer) {
    if (!writer->stream) {
        WriterGrow(writer);
        return;
    }
    if (writer->used && !writer->failed &&
        fwrite(writer->buffer, 1, writer->used, writer->stream) != writer->used)
        writer->failed = 1;
    writer->used = 0;
}

// 1 when every byte was handed to the stream.
int WriterEnd(LineWriter* writer) {
    WriterFlush(writer);
    if (writer->buffer != writer->fallback) free(writer->buffer);
    writer->buffer = nullptr;
    return !writer->failed;
}

void Put(LineWriter* writer, const char* bytes, size_t length) {
    while (length > 0 && !writer->failed) {
        if (writer->used == writer->size) WriterFlush(writer);
        size_t room = writer->size - writer->used;
        size_t part = length < room ? length : room;
        memcpy(writer->buffer + writer->used, bytes, part);
        writer->used += part;
        bytes += part;
        length -= part;
    }
}

// A text and its length, read once per line.
struct Text {
    const char* bytes;
    size_t length;
};

Text NameOf(const HiveNode* node) {
    if (!node->name) return Text{"", 0};
    return Text{node->name, node->nameLength};
}

Text ValueOf(const HiveNode* node) {
    if (!node->payload.value) return Text{"", 0};
    return Text{node->payload.value, strlen(node->payload.value)};
}

// The reader drops a value's leading blanks and its opening quote, and a CR
// at the end of a line (a CR LF line end): such a value goes inside one
// pair of quotes, which the reader removes again.
int NeedsQuotes(Text value) {
    char first = value.length ? value.bytes[0] : '\0';
    return first == ' ' || first == '\t' || first == '"' ||
           (value.length && value.bytes[value.length - 1] == '\r');
}

// A Section name ending in CR has no form the reader takes back whole (it
// reads the CR as part of a CR LF line end), nor has a name below the top
// level that begins with a dot (an include at depth 1 or more puts a file's
// " .name" lines there; the reader takes dots after a dot, blanks between
// or not, for depth): the save fails rather than write a manifest that
// loads differently.
int HasNoLine(int32_t depth, const HiveNode* node, Text name) {
    return (node->kind == HiveSection && name.length && name.bytes[name.length - 1] == '\r') ||
           (depth > 0 && name.length && name.bytes[0] == '.');
}

// A name that ends in a backslash the reader would pair with the "="
// after it (an odd run of them) takes a blank before the "=": the blank is
// what the backslash makes ordinary, and the reader drops it again.
int EndsInOpenEscape(Text name) {
    size_t run = 0;
    while (run < name.length && name.bytes[name.length - 1 - run] == '\\')
        ++run;
    return run % 2;
}

// The reader takes a line's leading dots for its depth; a name at the top
// level that begins with a dot (read from a line that begins with a blank)
// takes that blank again, which the reader drops.
int NeedsLeadingBlank(int32_t depth, Text name) {
    return depth <= 0 && name.length && name.bytes[0] == '.';
}

// A text through Put, every LF in it given the writer's line end, as a
// text stream would write it.
void PutText(LineWriter* writer, Text text) {
    const char* at = text.bytes;
    const char* end = at + text.length;
    while (const char* lf = (const char*)memchr(at, '\n', (size_t)(end - at))) {
        Put(writer, at, (size_t)(lf - at));
        Put(writer, writer->lineEnd, writer->lineEndLength);
        at = lf + 1;
    }
    Put(writer, at, (size_t)(end - at));
}

// Whether the text holds an LF that the writer must turn into CR LF. A
// text from a load's store came from within one line and holds none: only
// texts the program set (`owned`) are looked at.
int HasLineEnd(const LineWriter* writer, int owned, Text text) {
    return writer->lineEndLength == 2 && owned && memchr(text.bytes, '\n', text.length) != nullptr;
}

// Writes the line's parts through Put, for a line longer than the buffer
// or one whose texts hold line ends.
void PutInPieces(LineWriter* writer, size_t dots, int lead, Text name, int spaced,
                 const HiveNode* node, const Text* value, int quoted) {
    for (size_t i = 0; i < dots; ++i)
        Put(writer, ".", 1);
    if (lead) Put(writer, " ", 1);
    PutText(writer, name);
    if (spaced) Put(writer, " ", 1);
    if (node->kind != HiveSection) Put(writer, "=", 1);
    if (quoted) Put(writer, "\"", 1);
    if (value) PutText(writer, *value);
    if (quoted) Put(writer, "\"", 1);
    Put(writer, writer->lineEnd, writer->lineEndLength);
}

// One node's line: depth dots, the name, and for a Value "=" and the value.
// It is put together in the buffer in one go; only a line longer than the
// whole buffer goes through in pieces.
void PutLine(LineWriter* writer, int32_t depth, const HiveNode* node) {
    Text name = NameOf(node);
    if (HasNoLine(depth, node, name)) {
        writer->failed = 1;
        return;
    }
    Text valueText = {"", 0};
    const Text* value = nullptr;
    if (node->kind == HiveValue) {
        valueText = ValueOf(node);
        value = &valueText;
    }
    int quoted = value && NeedsQuotes(valueText);
    int spaced = node->kind != HiveSection && EndsInOpenEscape(name);
    size_t dots = depth > 0 ? (size_t)depth : 0;
    int lead = NeedsLeadingBlank(depth, name);
    size_t line = dots + lead + name.length + spaced + (node->kind == HiveSection ? 0 : 1) +
                  valueText.length + (quoted ? 2 : 0) + 1;
    // The reader takes a longer line (its line end counted as one) in
    // pieces, each a line of its own: no line holds such a node either.
    if (line > kHiveLinePiece) {
        writer->failed = 1;
        return;
    }
    line += writer->lineEndLength - 1;
    // Eight bytes of room beyond the line let the dots go as one store.
    if (writer->size - writer->used < line + 8) WriterFlush(writer);
    if (writer->size - writer->used < line + 8 || writer->failed ||
        HasLineEnd(writer, node->owns & HiveOwnsName, name) ||
        (value && HasLineEnd(writer, node->owns & HiveOwnsValue, valueText))) {
        PutInPieces(writer, dots, lead, name, spaced, node, value, quoted);
        return;
    }
    char* at = writer->buffer + writer->used;
    if (dots <= 8)
        memcpy(at, "........", 8);
    else
        memset(at, '.', dots);
    at += dots;
    if (lead) *at++ = ' ';
    memcpy(at, name.bytes, name.length);
    at += name.length;
    if (spaced) *at++ = ' ';
    if (node->kind != HiveSection) *at++ = '=';
    if (quoted) *at++ = '"';
    memcpy(at, valueText.bytes, valueText.length);
    at += valueText.length;
    if (quoted) *at++ = '"';
    if (writer->lineEndLength == 2) *at++ = '\r';
    *at++ = '\n';
    writer->used += line;
}

void WriteTree(LineWriter* writer, Section section, int32_t depth) {
    HiveIter iter;
    HiveIterBegin(&iter, section);
    while (HiveNode* node = HiveIterNext(&iter)) {
        if (writer->failed) break;
        PutLine(writer, depth, node);
        if (node->kind == HiveSection) WriteTree(writer, node->payload.section, depth + 1);
    }
    HiveIterEnd(&iter);
}

// Writes the Section's lines to the stream, ending lines with CR LF
// itself when `endsLines` is set (a binary stream).
int32_t WriteLines(Section section, FILE* stream, int32_t depth, int endsLines) {
    LineWriter writer;
    WriterBegin(&writer, stream, endsLines);
    WriteTree(&writer, section, depth);
    return WriterEnd(&writer) ? 0 : -1;
}

int PathExists(const char* path) {
    RuntimeStatInfo info;
    return RuntimeStat(path, &info) == 0;
}

// Writes the whole hive to a new file; 1 only when the writes, the flush
// and the close all succeeded.
int WriteNewFile(Section root, const char* path) {
    // Binary, with the line ends a text stream would write: the same bytes.
    FILE* stream = RuntimeFopen(path, "w+b");
    if (!stream) return 0;
    int ok = WriteLines(root, stream, 0, 1) == 0;
    // On the disk before the rename makes it the manifest: a power loss
    // after the rename must not leave an empty manifest.
    if (RuntimeCommit(stream) != 0 || ferror(stream)) ok = 0;
    if (fclose(stream) != 0) ok = 0;
    return ok;
}

// The text to a new file, as WriteNewFile writes the hive.
int WriteNewFileFrom(const char* text, size_t length, const char* path) {
    FILE* stream = RuntimeFopen(path, "w+b");
    if (!stream) return 0;
    int ok = fwrite(text, 1, length, stream) == length;
    if (RuntimeCommit(stream) != 0 || ferror(stream)) ok = 0;
    if (fclose(stream) != 0) ok = 0;
    return ok;
}

// A name beside the target that nothing has yet.
int AsideName(const char* target, char* aside, size_t size) {
    for (int attempt = 0; attempt < kAsideAttempts; ++attempt) {
        int length = attempt == 0 ? snprintf(aside, size, "%s%s", target, kAsideSuffix)
                                  : snprintf(aside, size, "%s%s%d", target, kAsideSuffix, attempt);
        if (length < 0 || (size_t)length >= size) return 0;
        if (!PathExists(aside)) return 1;
    }
    return 0;
}

// Replacement where MoveFileExA does not exist: the old file moves aside,
// the new one moves in, and the old one comes back if that fails.
int ReplaceByRenames(const char* fresh, const char* target) {
    if (!PathExists(target)) return RuntimeRename(fresh, target) == 0;
    char aside[kSavePathBuffer];
    if (!AsideName(target, aside, sizeof aside)) return 0;
    if (RuntimeRename(target, aside) != 0) return 0;
    if (RuntimeRename(fresh, target) != 0) {
        RuntimeRename(aside, target);
        return 0;
    }
    RuntimeRemove(aside);
    return 1;
}

int Replace(const char* fresh, const char* target) {
    if (MoveFileExA(fresh, target, MOVEFILE_REPLACE_EXISTING)) return 1;
    if (GetLastError() != ERROR_CALL_NOT_IMPLEMENTED) return 0;
    return ReplaceByRenames(fresh, target);
}

} // namespace

// ---- the kept text ----------------------------------------------------------

// Where a Section's lines (those of its children and below, not its own)
// lie in the kept text: from `offset` bytes after the start of its parent's
// lines, so that a Section copied unchanged to another place keeps the
// places of everything below it as they are. `dirty`: it, or a Section
// below it, changed since.
struct HiveKeptSpan {
    Section parent;
    size_t offset;
    size_t length;
    int dirty;
};

struct HiveKeptImage {
    Section root;
    char* text; // the bytes of the last kept save, CR LF line ends
    size_t length;
    std::unordered_map<Section, HiveKeptSpan> spans;
};

HiveKeptImage* HiveKept = nullptr;

namespace {

void KeptFree(void) {
    if (!HiveKept) return;
    free(HiveKept->text);
    delete HiveKept;
    HiveKept = nullptr;
}

// The Section's children, written as WriteTree does, except that a child
// Section unchanged since the kept save is copied from the kept text
// (`oldStart`: where this Section's lines began there). Every Section
// written is given its place in the new text.
void WriteKeptTree(LineWriter* writer, Section section, int32_t depth, size_t oldStart) {
    size_t start = writer->used;
    HiveIter iter;
    HiveIterBegin(&iter, section);
    while (HiveNode* node = HiveIterNext(&iter)) {
        if (writer->failed) break;
        PutLine(writer, depth, node);
        if (node->kind != HiveSection) continue;
        Section child = node->payload.section;
        size_t at = writer->used;
        auto found = HiveKept->spans.find(child);
        if (found != HiveKept->spans.end() && !found->second.dirty) {
            Put(writer, HiveKept->text + oldStart + found->second.offset, found->second.length);
            found->second.offset = at - start;
            continue;
        }
        // A Section made since the kept save has nothing kept below it.
        size_t childOld = found != HiveKept->spans.end() ? oldStart + found->second.offset : 0;
        WriteKeptTree(writer, child, depth + 1, childOld);
        HiveKept->spans[child] = HiveKeptSpan{section, at - start, writer->used - at, 0};
    }
    HiveIterEnd(&iter);
}

// The whole hive's text into `*text`, through the kept text of the same
// hive when there is one (which it then replaces); 1, or 0 when a node has
// no line the reader would take back (the kept text is then dropped).
int KeptBuild(Section root, char** text, size_t* length) {
    if (HiveKept && HiveKept->root != root) KeptFree();
    if (!HiveKept) {
        HiveKept = new HiveKeptImage{root, nullptr, 0, {}};
        HiveKept->spans[root] = HiveKeptSpan{nullptr, 0, 0, 1};
    }
    LineWriter writer;
    WriterBegin(&writer, nullptr, 1);
    if (writer.buffer == writer.fallback) writer.failed = 1;
    if (!writer.failed) WriteKeptTree(&writer, root, 0, 0);
    if (writer.failed) {
        if (writer.buffer != writer.fallback) free(writer.buffer);
        KeptFree();
        return 0;
    }
    free(HiveKept->text);
    HiveKept->text = writer.buffer;
    HiveKept->length = writer.used;
    HiveKept->spans[root] = HiveKeptSpan{nullptr, 0, writer.used, 0};
    *text = writer.buffer;
    *length = writer.used;
    return 1;
}

} // namespace

void HiveKeptTouchSlow(Section table) {
    auto& spans = HiveKept->spans;
    for (auto found = spans.find(table); found != spans.end() && !found->second.dirty;
         found = spans.find(found->second.parent))
        found->second.dirty = 1;
}

void HiveKeptForgetSlow(Section table) {
    if (table == HiveKept->root)
        KeptFree();
    else
        HiveKept->spans.erase(table);
}

void HiveKeptDrop(Section root) {
    if (HiveKept && HiveKept->root == root) KeptFree();
}

int32_t HiveWriteSection(Section section, FILE* stream, int32_t depth) {
    return WriteLines(section, stream, depth, 0);
}

int32_t HiveSave(Section root, const char* path) {
    if (!path) {
        if (HiveWriteSection(root, stdout, 0) != 0) return -1;
        return fflush(stdout) == 0 ? 0 : -1;
    }
    char fresh[kSavePathBuffer];
    int length = snprintf(fresh, sizeof fresh, "%s%s", path, kNewSuffix);
    if (length < 0 || length >= (int)sizeof fresh) return -1;
    if (WriteNewFile(root, fresh) && Replace(fresh, path)) return 0;
    RuntimeRemove(fresh);
    return -1;
}

int32_t HiveSaveKept(Section root, const char* path) {
    if (!path) return HiveSave(root, path);
    char fresh[kSavePathBuffer];
    int length = snprintf(fresh, sizeof fresh, "%s%s", path, kNewSuffix);
    if (length < 0 || length >= (int)sizeof fresh) return -1;
    char* text = nullptr;
    size_t size = 0;
    if (!KeptBuild(root, &text, &size)) return -1;
    if (WriteNewFileFrom(text, size, fresh) && Replace(fresh, path)) return 0;
    RuntimeRemove(fresh);
    return -1;
}
