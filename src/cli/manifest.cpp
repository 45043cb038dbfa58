// Manifest discovery: -p through the patch registry file, then the default
// list of places relative to the current directory.
#include "cli/manifest.h"

#include "hive/hivefile.h"
#include "platform/win32.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

const char* ManifestPath = nullptr;
static char* ManifestPathOwned = nullptr;

const char* const ManifestDefaultPaths[3] = {".manifest.hive", "..\\.manifest.hive",
                                             "..\\patches\\.manifest.hive"};

enum { ManifestPathSize = 256 };

void ManifestHiveReset(Hive* hive) {
    HiveFree(*hive);
    HiveInit(hive);
}

int ManifestLoadWhole(Hive* hive, const char* path) {
    if (HiveLoad(*hive, path) == 0) return 1;
    // A file that broke the format part-way left its first lines behind.
    ManifestHiveReset(hive);
    return 0;
}

int ManifestPathAdopt(const char* path) {
    char* copy = strdup(path);
    if (!copy) return 0;
    ManifestPathRelease();
    ManifestPathOwned = copy;
    ManifestPath = copy;
    return 1;
}

void ManifestPathRelease(void) {
    free(ManifestPathOwned);
    ManifestPathOwned = nullptr;
    ManifestPath = nullptr;
}

int ManifestRegistryPath(char* out, int size) {
    char system[ManifestPathSize];
    UINT length = GetSystemDirectoryA(system, sizeof system);
    if (length == 0 || length >= sizeof system) return 0;
    char last = system[length - 1];
    const char* separator = (last == '\\' || last == '/') ? "" : "\\";
    int written = snprintf(out, (size_t)size, "%s%szelpatches.hive", system, separator);
    return written > 0 && written < size;
}

// The manifest named for `product` in the patch registry file, loaded into
// the run's hive. Any failure leaves the hive empty and prints nothing.
static void ManifestDiscoverProduct(Hive* hive, const char* product) {
    char registryPath[ManifestPathSize];
    if (!ManifestRegistryPath(registryPath, sizeof registryPath)) return;
    Hive registry = nullptr;
    HiveInit(&registry);
    if (HiveLoad(registry, registryPath) == 0) {
        const char* path = HiveGetStringLiteral(registry, nullptr, "%s", product);
        if (path && ManifestLoadWhole(hive, path) && !ManifestPathAdopt(path))
            ManifestHiveReset(hive);
    }
    HiveFree(registry);
}

void ManifestDiscover(Hive* hive, const char* product) {
    if (ManifestPath) return;
    if (product) ManifestDiscoverProduct(hive, product);
    for (const char* candidate : ManifestDefaultPaths) {
        if (ManifestPath) return;
        if (ManifestLoadWhole(hive, candidate)) ManifestPath = candidate;
    }
}
