// Reading the ".hive" text format: one node per line, leading dots for the
// depth, "name=value" for a Value, a bare name for a Section, "#include"
// lines that read another file into the place where the line stands.
#include "hive/hivefile.h"

#include "platform/win32.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Lines are read in pieces of at most 1022 characters, line end included.
const int kLinePieceBuffer = 1023;
const size_t kStreamBuffer = 1 << 16;
// Section lines nest to depth 126; Values go one level deeper.
const int kSectionDepthMax = 126;
const int kNameMax = 255;
// Files may include files to this depth below the file being loaded;
// deeper includes are passed over like unreadable ones.
const int kIncludeNestingMax = 16;
// Files one load may include in all: the same file spelt in other ways
// ("./a", ".//a") escapes the check for cycles, and this keeps such a load
// from reading it over and over.
const int kIncludeFilesMax = 256;

const char kIncludeWord[] = "#include";

// A file read front to back line by line, with a large buffer of its own so
// that its many short reads cost few system calls.
struct BufferedFile {
    FILE* stream;
    char* buffer;
};

BufferedFile OpenBuffered(const char* path) {
    BufferedFile file = {RuntimeFopen(path, "r"), nullptr};
    if (!file.stream) return file;
    file.buffer = (char*)malloc(kStreamBuffer);
    if (file.buffer) setvbuf(file.stream, file.buffer, _IOFBF, kStreamBuffer);
    return file;
}

void CloseBuffered(BufferedFile file) {
    fclose(file.stream);
    free(file.buffer);
}

// One file being read, and the file whose include line led to it.
struct LoadFrame {
    const char* path; // null for the standard input
    const LoadFrame* including;
    int nesting;
    int* included; // files included so far by the whole load
};

struct HiveLine {
    int depth;
    char* name;
    char* value; // null on a line without "="
};

int IsBlank(char c) {
    return c == ' ' || c == '\t';
}

char* SkipBlanks(char* text) {
    while (IsBlank(*text))
        ++text;
    return text;
}

// The dots at the very start of the line, each optionally followed by blanks.
char* DepthPrefix(char* text, int* depth) {
    *depth = 0;
    while (*text == '.') {
        ++*depth;
        text = SkipBlanks(text + 1);
    }
    return text;
}

// A final LF goes, and a CR just before it (left by a reader that does not
// translate line ends).
void StripLineEnd(char* text) {
    size_t length = strlen(text);
    if (length == 0 || text[length - 1] != '\n') return;
    text[--length] = '\0';
    if (length > 0 && text[length - 1] == '\r') text[length - 1] = '\0';
}

// The first "=" that no backslash makes ordinary, or null.
char* FindSplit(char* body) {
    for (char* c = body; *c; ++c) {
        if (*c == '\\') {
            if (c[1]) ++c;
            continue;
        }
        if (*c == '=') return c;
    }
    return nullptr;
}

void TrimTrailingBlanks(char* text) {
    size_t length = strlen(text);
    while (length > 0 && IsBlank(text[length - 1]))
        text[--length] = '\0';
}

// Leading blanks go; an opening quote goes, and a closing quote with it.
char* ValueText(char* value) {
    value = SkipBlanks(value);
    if (*value != '"') return value;
    ++value;
    size_t length = strlen(value);
    if (length > 0 && value[length - 1] == '"') value[length - 1] = '\0';
    return value;
}

// Splits the line in place into its depth, name and value.
void LineParse(char* text, HiveLine* line) {
    StripLineEnd(text);
    char* body = SkipBlanks(DepthPrefix(text, &line->depth));
    line->name = body;
    line->value = nullptr;
    char* split = FindSplit(body);
    if (!split) return;
    *split = '\0';
    TrimTrailingBlanks(body);
    line->value = ValueText(split + 1);
}

int IsInclude(const char* name) {
    return strncmp(name, kIncludeWord, sizeof kIncludeWord - 1) == 0;
}

// A file already being read further up: including it again would loop.
int IsBeingRead(const LoadFrame* frame, const char* path) {
    for (; frame; frame = frame->including)
        if (frame->path && strcmp(frame->path, path) == 0) return 1;
    return 0;
}

int32_t ReadStream(Section root, FILE* stream, Section start, const LoadFrame* frame);

// Reads the named file into `parent`. Whatever stops it (a missing file, a
// broken depth rule, a bound, a cycle) is passed over silently.
void Include(Section root, char* name, Section parent, const LoadFrame* frame) {
    char* path = SkipBlanks(name + sizeof kIncludeWord - 1);
    if (frame->nesting >= kIncludeNestingMax || *frame->included >= kIncludeFilesMax ||
        IsBeingRead(frame, path))
        return;
    BufferedFile file = OpenBuffered(path);
    if (!file.stream) return;
    ++*frame->included;
    LoadFrame inner = {path, frame, frame->nesting + 1, frame->included};
    ReadStream(root, file.stream, parent, &inner);
    CloseBuffered(file);
}

// 0 when every line was read; else the number of the line that stopped it.
int32_t ReadStream(Section root, FILE* stream, Section start, const LoadFrame* frame) {
    Section latest[kSectionDepthMax + 1];
    int latestDepth = -1;
    int32_t number = 0;
    char text[kLinePieceBuffer];

    while (fgets(text, sizeof text, stream)) {
        ++number;
        HiveLine line;
        LineParse(text, &line);
        if (line.depth > latestDepth + 1) return number;
        if (!*line.name) continue;
        Section parent = line.depth == 0 ? start : latest[line.depth - 1];
        if (IsInclude(line.name)) {
            Include(root, line.name, parent, frame);
            continue;
        }
        if (strlen(line.name) > (size_t)kNameMax) return number;
        if (line.value) {
            HiveSetString(root, parent, line.value, "%s", line.name);
            continue;
        }
        // A Section that cannot be opened (too deep, already a Value, no
        // memory) stops the load: its indented lines would have no place.
        if (line.depth > kSectionDepthMax) return number;
        Section section = HiveMakeSection(root, parent, "%s", line.name);
        if (!section) return number;
        latest[line.depth] = section;
        latestDepth = line.depth;
    }
    // A read error is not the end of the file: report the line not read.
    if (ferror(stream)) return number + 1;
    return 0;
}

} // namespace

int32_t HiveLoad(Section root, const char* path) {
    return HiveLoadInto(root, path, nullptr);
}

int32_t HiveLoadInto(Section root, const char* path, Section start) {
    BufferedFile file = path ? OpenBuffered(path) : BufferedFile{stdin, nullptr};
    FILE* stream = file.stream;
    if (!stream) return -1;
    int included = 0;
    LoadFrame frame = {path, nullptr, 0, &included};
    int32_t result = ReadStream(root, stream, start, &frame);
    if (path) CloseBuffered(file);
    return result;
}
