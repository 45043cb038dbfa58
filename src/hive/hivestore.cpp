// Texts stored in the hive's pool: packed one after another, never released
// one by one; they go with the pool, when the hive is freed. A text the
// program sets is a heap copy, released when it is set again or its node
// goes.
#include "hive/hivestore.h"

#include <stdlib.h>
#include <string.h>

int HiveStoreValue(NodeTable* table, HiveNode* node, const char* bytes, size_t length) {
    if (length > kHiveStoreTextMax) return 0;
    char* text = table ? HiveStoreRoom(table, length + 1) : (char*)malloc(length + 1);
    if (!text) return 0;
    // Copied before the old text goes: the bytes may be that text.
    if (length) memcpy(text, bytes, length);
    text[length] = '\0';
    if (node->owns & HiveOwnsValue) free(node->payload.value);
    node->payload.value = text;
    node->owns = (uint8_t)(table ? node->owns & ~HiveOwnsValue : node->owns | HiveOwnsValue);
    return 1;
}

void HiveNodeTextsFree(HiveNode* node) {
    if (node->kind == HiveValue && (node->owns & HiveOwnsValue)) free(node->payload.value);
    if (node->kind == HiveValue) node->payload.value = nullptr;
    if (node->owns & HiveOwnsName) free(node->name);
    node->name = nullptr;
    node->nameLength = 0;
    node->owns = 0;
}
