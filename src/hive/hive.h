// The hive: the tree of named Sections and Values that holds the manifest.
//
// Paths are printf-style formats: "/" separates names, a leading "/" starts
// at the root, a backslash makes the next character ordinary (and stays in
// the name). The formatted path holds at most 255 characters; a longer one
// is not found and makes nothing. Failures show as null, the default or no
// change; nothing here prints.
#pragma once

#include "hive/nodetable.h"

#include <stdint.h>

// A Section handle designates a place that holds a NodeTable: the root, or
// the payload of a Section node. The Hive is the root handle.
typedef NodeTable* Section;
typedef Section Hive;

enum HiveNodeKind { HiveUntyped = 0, HiveSection = 1, HiveValue = 2 };

// A node is 24 bytes: a million-node manifest is mostly nodes. Its texts
// are NUL-terminated; those a load reads lie in the hive's store, those the
// program sets are heap copies of their own (the `owns` bits).
struct HiveNode {
    char* name;          // the key of the node's entry (see NodeTableOwnKey)
    uint16_t nameLength; // a name holds at most 255 characters
    uint8_t owns;        // HiveOwnsName, HiveOwnsValue
    uint8_t unused;
    int32_t kind;
    union {
        NodeTable* section;
        char* value; // null: the empty text
    } payload;
};

enum { HiveOwnsName = 1, HiveOwnsValue = 2 };

struct HiveIter {
    NodeTableIter walk;
};

Section HiveInit(Hive* hive);
const char* HiveGetString(Section root, Section start, const char* path, ...)
    __attribute__((format(printf, 3, 4)));
const char* HiveGetStringLiteral(Section root, Section start, const char* key, ...)
    __attribute__((format(printf, 3, 4)));
int32_t HiveGetInt(Section root, Section start, int32_t fallback, const char* path, ...)
    __attribute__((format(printf, 4, 5)));
Section HiveGetSection(Section root, Section start, const char* path, ...)
    __attribute__((format(printf, 3, 4)));
Section HiveGetSectionLiteral(Section root, Section start, const char* key, ...)
    __attribute__((format(printf, 3, 4)));
Section HiveMakeSection(Section root, Section start, const char* key, ...)
    __attribute__((format(printf, 3, 4)));
void HiveSetString(Section root, Section start, const char* text, const char* key, ...)
    __attribute__((format(printf, 4, 5)));
void HiveSetInt(Section root, Section start, int32_t value, const char* path, ...)
    __attribute__((format(printf, 4, 5)));
void HiveDelete(Section root, Section start, const char* path, ...)
    __attribute__((format(printf, 3, 4)));
void HiveDeleteLiteral(Section root, Section start, const char* key, ...)
    __attribute__((format(printf, 3, 4)));

void HiveIterBegin(HiveIter* iter, Section section);
HiveNode* HiveIterNext(HiveIter* iter);
void HiveIterEnd(HiveIter* iter);
const char* HiveNodeName(const HiveNode* node);
const char* HiveNodeValue(const HiveNode* node);
// The Section of a Section node, or null.
Section HiveNodeSection(HiveNode* node);
void HiveFree(Section section);
