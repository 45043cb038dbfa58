// Writing the ".hive" text format. A save never writes the target in
// place: the hive goes to a new file beside it, which replaces the target
// only once every byte of it is safely written, so a failed save leaves
// the old manifest whole.
#include "hive/hivefile.h"
#include "hive/hivelines.h"

#include "platform/runtime.h"
#include "platform/win32.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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

void WriterFlush(LineWriter* writer) {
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
