// Fuzz target: the input is a hive file. It is loaded and saved, and the
// saved file loaded again: it must load whole into a tree equal to the
// first (a save keeps every node the load made, in a form the reader reads
// back; only the order of children may differ, as the walk order puts the
// newest of a block first). A tree the format cannot hold (a Section name
// ending in CR, a name below the top level beginning with a dot) must be
// refused by the save, with no file written. The files
// live in a directory of their own that is also the current one, so an
// input may include itself under any spelling; the directory is emptied
// after every input, so no input sees another's files. Give libFuzzer
// absolute paths (corpus, -artifact_prefix): the target changes directory.
//
//   fuzz_hive -dict=$PWD/fuzz/hive.dict -artifact_prefix=/tmp/ $PWD/corpus $PWD/fuzz/hive_seeds
#include "scratch.h"
#include "hive/hive.h"
#include "hive/hivefile.h"

#include <dirent.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <map>

namespace {

const char kInput[] = "in.hive";
const size_t kLinePiece = 1022; // the reader's pieces of a line, its end included
const char kSaved[] = "saved.hive";

const std::string& WorkDir() {
    static const std::string dir = FuzzScratchDir() + "/work";
    return dir;
}

// The work directory, made once and current from then on, emptied entry by
// entry: removing and making it again cost a third of an input's time.
void EnterEmptyWorkDir() {
    static const bool made = [] {
        FuzzRemoveTree(WorkDir());
        return mkdir(WorkDir().c_str(), 0700) == 0 && chdir(WorkDir().c_str()) == 0;
    }();
    DIR* dir = made ? opendir(".") : nullptr;
    if (!dir) abort();
    while (const struct dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
        if (unlink(name) != 0) FuzzRemoveTree(WorkDir() + "/" + name);
    }
    closedir(dir);
}

// 1 when `word` follows at `at`. Compared byte by byte: a memcmp at every
// byte of the input cost a sixth of the run in libFuzzer's memcmp hook.
int Follows(const uint8_t* at, const uint8_t* end, const char* word) {
    for (; *word; ++word, ++at)
        if (at == end || *at != (uint8_t)*word) return 0;
    return 1;
}

// Device and process files never end when read; an include of one would
// make a hang that is the input's, not the reader's.
int NamesEndlessFile(const uint8_t* data, size_t size) {
    const uint8_t* end = data + size;
    for (const uint8_t* at = data; at < end; ++at)
        if ((*at == '/' || *at == '\\') &&
            (Follows(at + 1, end, "dev") || Follows(at + 1, end, "proc") ||
             Follows(at + 1, end, "sys")))
            return 1;
    return 0;
}

void WriteFile(const char* path, const uint8_t* data, size_t size) {
    FILE* file = fopen(path, "wb");
    if (!file) abort();
    if (size && fwrite(data, 1, size, file) != size) abort();
    fclose(file);
}

std::string Text(const char* text) {
    return text ? std::string(text) : std::string();
}

std::map<std::string, HiveNode*> Children(Section section) {
    std::map<std::string, HiveNode*> children;
    HiveIter iter;
    HiveIterBegin(&iter, section);
    while (HiveNode* node = HiveIterNext(&iter))
        if (!children.emplace(Text(HiveNodeName(node)), node).second)
            abort(); // a name twice in one section
    HiveIterEnd(&iter);
    return children;
}

// The same names, kinds and texts at every level, whatever the order.
int SameTree(Section a, Section b) {
    std::map<std::string, HiveNode*> left = Children(a), right = Children(b);
    if (left.size() != right.size()) return 0;
    for (const auto& [name, node] : left) {
        auto other = right.find(name);
        if (other == right.end() || other->second->kind != node->kind) return 0;
        if (node->kind == HiveSection
                ? !SameTree(HiveNodeSection(node), HiveNodeSection(other->second))
                : Text(HiveNodeValue(node)) != Text(HiveNodeValue(other->second)))
            return 0;
    }
    return 1;
}

[[noreturn]] void Fail(const char* what) {
    fprintf(stderr, "fuzz_hive: %s\n", what);
    abort();
}

// A Section name ending in CR, a name below the top level beginning with a
// dot, and a line longer than the reader's pieces (counted here with every
// blank and quote a save may add) have no line the reader takes back whole:
// what a save refuses.
int HoldsUnsavableName(Section section, int depth = 0) {
    for (const auto& [name, node] : Children(section)) {
        if (depth > 0 && !name.empty() && name[0] == '.') return 1;
        size_t value = node->kind == HiveSection ? 0 : Text(HiveNodeValue(node)).size();
        if ((size_t)depth + name.size() + value + 6 > kLinePiece) return 1;
        if (node->kind == HiveSection && ((!name.empty() && name.back() == '\r') ||
                                          HoldsUnsavableName(HiveNodeSection(node), depth + 1)))
            return 1;
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (NamesEndlessFile(data, size)) return 0;
    EnterEmptyWorkDir();
    WriteFile(kInput, data, size);
    Hive first, second;
    HiveInit(&first);
    HiveInit(&second);
    if (HiveLoad(first, kInput) < 0) Fail("the input did not open");
    if (HiveSave(first, kSaved) != 0) {
        // Refused: then for that reason only, and without a file left.
        struct stat st;
        if (!HoldsUnsavableName(first) || stat(kSaved, &st) == 0) Fail("the save was refused");
        HiveFree(second);
        HiveFree(first);
        return 0;
    }
    if (HiveLoad(second, kSaved) != 0) Fail("the saved file did not load whole");
    if (!SameTree(first, second)) Fail("the saved file loaded another tree");
    HiveFree(second);
    HiveFree(first);
    return 0;
}
