// Resolving a printf-style path to a node, one NodeTableFind per component,
// in one pass over a fixed buffer.
#include "hive/hivepath.h"

#include "hive/hivekept.h"
#include "hive/hivestore.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

HiveNode* ChildFind(Section base, const char* name, uint32_t* hash) {
    return HiveChildFind(base, name, (uint32_t)strlen(name), hash);
}

// The Section that a component before the last names, made when missing and
// `create` is set; null when it is a Value, or missing, or cannot be made.
Section Descend(Section base, const char* name, int create) {
    uint32_t hash;
    HiveNode* node = ChildFind(base, name, &hash);
    if (node) return node->kind == HiveSection ? node->payload.section : nullptr;
    if (!create) return nullptr;
    HiveKeptTouch(base);
    node = HiveChildMake(base, name, (uint32_t)strlen(name), hash, nullptr);
    if (!node || !HiveNodeMakeSection(node, base)) return nullptr;
    return node->payload.section;
}

} // namespace

HiveNode* PathResolve(Section root, Section start, const char* format, va_list args, int flags,
                      Section* holder) {
    if (!format) return nullptr;
    char text[kHivePathBuffer];
    int length = vsnprintf(text, sizeof text, format, args);
    if (length < 0 || length >= kHivePathBuffer) return nullptr;

    int create = flags & HivePathCreate;
    Section base = start ? start : root;
    char* rest = text;
    if (!(flags & HivePathLiteral) && text[0] == '/') {
        base = root;
        ++rest;
    }
    if (!base) return nullptr;

    char* last = rest;
    if (!(flags & HivePathLiteral)) {
        for (char* c = rest; *c; ++c) {
            if (*c == '\\') {
                // The escaped character stays, and so does the backslash.
                if (c[1]) ++c;
                continue;
            }
            if (*c != '/') continue;
            *c = '\0';
            base = Descend(base, last, create);
            if (!base) return nullptr;
            last = c + 1;
        }
    }

    if (holder) *holder = base;
    uint32_t hash;
    HiveNode* node = ChildFind(base, last, &hash);
    if (!node && create) {
        HiveKeptTouch(base);
        node = HiveChildMake(base, last, (uint32_t)strlen(last), hash, nullptr);
    }
    return node;
}

HiveNode* HiveChildFind(Section base, const char* name, uint32_t length, uint32_t* hash) {
    // The empty name is keyed as its terminating NUL, one byte.
    const char* key = length ? name : "";
    uint32_t keyLength = length ? length : 1;
    *hash = NodeKeyHash(key, keyLength);
    NodeTableEntry* entry = NodeTableFindHashed(base, key, keyLength, *hash);
    return entry ? (HiveNode*)NodeTableValue(base, entry) : nullptr;
}

HiveNode* HiveChildEnsure(Section base, const char* name) {
    uint32_t hash;
    HiveNode* found = ChildFind(base, name, &hash);
    if (found) return found;
    return HiveChildMake(base, name, (uint32_t)strlen(name), hash, nullptr);
}

HiveNode* HiveChildMake(Section base, const char* name, uint32_t length, uint32_t hash,
                        Section store) {
    if (length > kHiveNameMax) return nullptr;
    char* text = store ? HiveStoreRoom(store, length + 1) : (char*)malloc(length + 1);
    if (!text) return nullptr;
    if (length) memcpy(text, name, length);
    text[length] = '\0';
    HiveNode record;
    memset(&record, 0, sizeof record);
    record.name = text;
    record.nameLength = (uint16_t)length;
    record.owns = store ? 0 : HiveOwnsName;
    record.kind = HiveUntyped;
    HiveNode* node = HiveChildInsert(base, &record, hash);
    if (!node) HiveNodeTextsFree(&record);
    return node;
}

HiveNode* HiveChildInsert(Section base, const HiveNode* record, uint32_t hash) {
    // The key is the node's own name text, NUL included when it is empty.
    uint32_t length = record->nameLength;
    NodeTableEntry* entry = NodeTableInsertHashed(base, record->name, length ? length : 1, record,
                                                  sizeof *record, hash);
    return entry ? (HiveNode*)NodeTableValue(base, entry) : nullptr;
}

int HiveNodeMakeSection(HiveNode* node, Section holder) {
    // The Section's blocks come from the pool of the hive that holds it.
    NodeTable* table = NodeTableCreateIn(NodeTableWholeOf(holder)->pool, 0, sizeof(HiveNode),
                                         kNodeTableKeyIsValueText);
    if (!table) {
        HiveNodeRemove(node, holder);
        return 0;
    }
    node->kind = HiveSection;
    node->payload.section = table;
    return 1;
}

void HiveNodeRemove(HiveNode* node, Section holder) {
    if (node->kind == HiveSection) HiveFree(node->payload.section);
    // The empty name is keyed as its NUL: a length of 0 measures it so.
    NodeTableEntry* entry = NodeTableFind(holder, node->name, node->nameLength);
    HiveNodeTextsFree(node);
    if (entry) NodeTableRemove(holder, entry);
}
