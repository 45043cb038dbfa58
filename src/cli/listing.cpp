/*
 * Walks the nodes under /Patches and prints the names that pass a substring test, skipping Values;
 * without a /Patches Section it prints nothing.
 */
#include "cli/listing.h"

#include <stdio.h>
#include <string.h>

void PatchList(Section hive, const char* filter) {
    Section patches = HiveGetSection(hive, nullptr, "/Patches");
    if (!patches) return;
    HiveIter iter;
    HiveIterBegin(&iter, patches);
    while (HiveNode* node = HiveIterNext(&iter)) {
        if (node->kind == HiveValue) continue;
        const char* name = HiveNodeName(node);
        if (!filter || strstr(name, filter)) printf("%s\n", name);
    }
    HiveIterEnd(&iter);
}
