// The typed operations of the hive: each resolves its path, then reads the
// node or gives it its kind. Nothing here prints.
#include "hive/hive.h"

#include "hive/hivekept.h"
#include "hive/hivepath.h"
#include "hive/hivestore.h"
#include "hive/nodepool.h"

#include <errno.h>
#include <stddef.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// A node's name is the key of its entry (kNodeTableKeyIsValueText).
static_assert(offsetof(HiveNode, name) == offsetof(NodeTableOwnKey, text) &&
                  offsetof(HiveNode, nameLength) == offsetof(NodeTableOwnKey, length),
              "a node begins with its name");
static_assert(sizeof(HiveNode) == 2 * sizeof(void*) + 8, "a node is two pointers and eight bytes");

namespace {

// Null means that no Value is there (no node, a Section, or a node without a kind), while a Value
// whose payload is null reads as "". Callers can so tell an absent key from an empty text.
const char* ValueText(const HiveNode* node) {
    if (!node || node->kind != HiveValue) return nullptr;
    return node->payload.value ? node->payload.value : "";
}

Section SectionOf(HiveNode* node) {
    return node && node->kind == HiveSection ? node->payload.section : nullptr;
}

// An untyped node becomes a Value; a Value gets a copy of the text; a
// Section is left as it is.
void StoreText(HiveNode* node, const char* text) {
    if (!node) return;
    if (node->kind == HiveUntyped) {
        // Without memory for the text the Value is empty, as an
        // initialised text that could not be set.
        node->kind = HiveValue;
        node->payload.value = nullptr;
    }
    if (!text) text = "";
    // The null root makes the text a heap copy that the node owns; a load passes its root here
    // instead, to put the text in the hive's store.
    if (node->kind == HiveValue) HiveStoreValue(nullptr, node, text, strlen(text));
}

// The number at the start of the text as "%d" reads it, or the fallback.
int32_t ParseInt(const char* text, int32_t fallback) {
    if (!text) return fallback;
    char* end = nullptr;
    errno = 0;
    // Reading stops at the first character that is no digit: "12abc" gives 12, while "" and "abc"
    // leave `end` at the start and give the fallback. A number too large even for long long comes
    // back as its limit, so the clamps below still hold: "3000000000" gives 2147483647.
    long long number = strtoll(text, &end, 10);
    if (end == text) return fallback;
    if (number > INT32_MAX) return INT32_MAX;
    if (number < INT32_MIN) return INT32_MIN;
    return (int32_t)number;
}

// The caller starts and ends `args`. Without HivePathCreate in the flags, a path that leads
// nowhere makes no nodes and changes nothing.
void DeleteResolved(Section root, Section start, int flags, const char* format, va_list args) {
    Section holder = nullptr;
    HiveNode* node = PathResolve(root, start, format, args, flags, &holder);
    if (!node) return;
    // The report names the table that holds the node, since it is that table's lines that lose
    // one.
    HiveKeptTouch(holder);
    HiveNodeRemove(node, holder);
}

} // namespace

Section HiveInit(Hive* hive) {
    // The pool holds every table, block and loaded text of the hive, and
    // goes when its root is freed.
    NodePool* pool = NodePoolCreate();
    *hive = pool ? NodeTableCreateIn(pool, 0, sizeof(HiveNode), kNodeTableKeyIsValueText) : nullptr;
    if (!*hive) {
        NodePoolDestroy(pool);
        return nullptr;
    }
    // Marks the root as the one table whose release also releases the pool; HiveFree compares
    // against it.
    pool->owner = *hive;
    return *hive;
}

// The text returned is the hive's own, not a copy: it must not be used once the node is changed or
// deleted or the hive is freed.
const char* HiveGetString(Section root, Section start, const char* path, ...) {
    va_list args;
    va_start(args, path);
    HiveNode* node = PathResolve(root, start, path, args, 0, nullptr);
    va_end(args);
    return ValueText(node);
}

const char* HiveGetStringLiteral(Section root, Section start, const char* key, ...) {
    va_list args;
    va_start(args, key);
    HiveNode* node = PathResolve(root, start, key, args, HivePathLiteral, nullptr);
    va_end(args);
    return ValueText(node);
}

int32_t HiveGetInt(Section root, Section start, int32_t fallback, const char* path, ...) {
    va_list args;
    va_start(args, path);
    HiveNode* node = PathResolve(root, start, path, args, 0, nullptr);
    va_end(args);
    // A missing node, a Section and a Value that does not start with a number all give the
    // fallback.
    return ParseInt(ValueText(node), fallback);
}

Section HiveGetSection(Section root, Section start, const char* path, ...) {
    // The root is a bare table with no node to resolve to, so "/" is answered here. The test looks
    // at the format before its arguments are filled in.
    if (path && path[0] == '/' && path[1] == '\0') return root;
    va_list args;
    va_start(args, path);
    HiveNode* node = PathResolve(root, start, path, args, 0, nullptr);
    va_end(args);
    return SectionOf(node);
}

Section HiveGetSectionLiteral(Section root, Section start, const char* key, ...) {
    va_list args;
    va_start(args, key);
    HiveNode* node = PathResolve(root, start, key, args, HivePathLiteral, nullptr);
    va_end(args);
    return SectionOf(node);
}

Section HiveMakeSection(Section root, Section start, const char* key, ...) {
    va_list args;
    va_start(args, key);
    Section holder = nullptr;
    HiveNode* node = PathResolve(root, start, key, args, HivePathCreate | HivePathLiteral, &holder);
    va_end(args);
    // Only a node without a kind is changed and reported. An existing Section is returned as it
    // stands, and an existing Value is kept and gives null.
    if (node && node->kind == HiveUntyped) {
        HiveKeptTouch(holder);
        if (!HiveNodeMakeSection(node, holder)) return nullptr;
    }
    return SectionOf(node);
}

void HiveSetString(Section root, Section start, const char* text, const char* key, ...) {
    va_list args;
    va_start(args, key);
    Section holder = nullptr;
    HiveNode* node = PathResolve(root, start, key, args, HivePathCreate | HivePathLiteral, &holder);
    va_end(args);
    // A Section is reported too, though StoreText leaves it alone; that costs only writing the
    // same lines again.
    if (node) HiveKeptTouch(holder);
    StoreText(node, text);
}

void HiveSetInt(Section root, Section start, int32_t value, const char* path, ...) {
    va_list args;
    va_start(args, path);
    Section holder = nullptr;
    HiveNode* node = PathResolve(root, start, path, args, HivePathCreate, &holder);
    va_end(args);
    if (node) HiveKeptTouch(holder);
    // Just enough for the longest number, "-2147483648": 11 characters and the NUL.
    char text[12];
    snprintf(text, sizeof text, "%d", (int)value);
    StoreText(node, text);
}

void HiveDelete(Section root, Section start, const char* path, ...) {
    va_list args;
    va_start(args, path);
    DeleteResolved(root, start, 0, path, args);
    va_end(args);
}

void HiveDeleteLiteral(Section root, Section start, const char* key, ...) {
    va_list args;
    va_start(args, key);
    DeleteResolved(root, start, HivePathLiteral, key, args);
    va_end(args);
}

void HiveIterBegin(HiveIter* iter, Section section) {
    NodeTableIterBegin(&iter->walk, section);
}

HiveNode* HiveIterNext(HiveIter* iter) {
    NodeTableEntry* entry = NodeTableIterNext(&iter->walk);
    return entry ? (HiveNode*)NodeTableValue(iter->walk.first, entry) : nullptr;
}

// The walk lies wholly in the caller's HiveIter, so there is nothing to release.
void HiveIterEnd(HiveIter*) {}

const char* HiveNodeName(const HiveNode* node) {
    return node ? (node->name ? node->name : "") : nullptr;
}

const char* HiveNodeValue(const HiveNode* node) {
    return ValueText(node);
}

Section HiveNodeSection(HiveNode* node) {
    return SectionOf(node);
}

// Releases the subtree from the leaves up. The handle, and a parent's node that holds it, still
// point at the released table afterwards.
void HiveFree(Section section) {
    if (!section) return;
    HiveKeptForget(section);
    HiveIter iter;
    HiveIterBegin(&iter, section);
    while (HiveNode* child = HiveIterNext(&iter)) {
        if (child->kind == HiveSection) HiveFree(child->payload.section);
        // The name is the key of the node's entry, so the table must not be searched from here
        // until it is destroyed.
        HiveNodeTextsFree(child);
    }
    // Pool and ownership are read while the table still exists. The pool goes last because the
    // table lies in it, and only with the root: freeing an inner Section leaves the pool to the
    // rest of the hive.
    NodePool* pool = NodeTableWholeOf(section)->pool;
    int ownsPool = pool && pool->owner == section;
    NodeTableDestroy(section);
    if (ownsPool) NodePoolDestroy(pool);
}
