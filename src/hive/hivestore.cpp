// Texts stored in the hive's pool: packed one after another, never released
// one by one; they go with the pool, when the hive is freed.
#include "hive/hivestore.h"

#include <string.h>

int HiveStoreText(NodeTable* table, TextBuf* buffer, const char* bytes, size_t length) {
    if (length > kHiveStoreTextMax) return 0;
    char* text = HiveStoreRoom(table, length + 1);
    if (!text) return 0;
    if (length) memcpy(text, bytes, length);
    text[length] = '\0';
    HiveStorePoint(buffer, text, length);
    return 1;
}
