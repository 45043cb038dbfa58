// Writing the ".hive" text format. A save never writes the target in
// place: the hive goes to a new file beside it, which replaces the target
// only once every byte of it is safely written, so a failed save leaves
// the old manifest whole.
#include "hive/hivefile.h"

#include "platform/win32.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

const int kSavePathBuffer = 512;
const size_t kStreamBuffer = 1 << 16;
const char kNewSuffix[] = ".new";
const char kAsideSuffix[] = ".old";
// Aside names tried on the older Windows family before giving up.
const int kAsideAttempts = 100;

int WriteDepth(FILE* stream, int32_t depth) {
    for (int32_t i = 0; i < depth; ++i)
        if (fprintf(stream, "%c", '.') < 0) return 0;
    return 1;
}

int WriteNode(HiveNode* node, FILE* stream, int32_t depth) {
    if (!WriteDepth(stream, depth)) return 0;
    if (node->kind == HiveSection) {
        if (fprintf(stream, "%s\n", HiveNodeName(node)) < 0) return 0;
        return HiveWriteSection(node->payload.section, stream, depth + 1) == 0;
    }
    const char* value = HiveNodeValue(node);
    return fprintf(stream, "%s=%s\n", HiveNodeName(node), value ? value : "") >= 0;
}

int PathExists(const char* path) {
    RuntimeStatInfo info;
    return RuntimeStat(path, &info) == 0;
}

// Writes the whole hive to a new file; 1 only when the writes, the flush
// and the close all succeeded.
int WriteNewFile(Section root, const char* path) {
    FILE* stream = RuntimeFopen(path, "w+");
    if (!stream) return 0;
    // A manifest is written front to back in many small pieces (a dot at a
    // time): a large buffer of our own turns them into few writes.
    char* buffer = (char*)malloc(kStreamBuffer);
    if (buffer) setvbuf(stream, buffer, _IOFBF, kStreamBuffer);
    int ok = HiveWriteSection(root, stream, 0) == 0;
    if (fflush(stream) != 0 || ferror(stream)) ok = 0;
    if (fclose(stream) != 0) ok = 0;
    free(buffer);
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
    HiveIter iter;
    HiveIterBegin(&iter, section);
    int ok = 1;
    while (HiveNode* child = HiveIterNext(&iter)) {
        if (!WriteNode(child, stream, depth)) {
            ok = 0;
            break;
        }
    }
    HiveIterEnd(&iter);
    return ok ? 0 : -1;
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
