// --list: the installed patches, their components and uninstall entries.
#include "fwcheck.h"

#include <stdio.h>

// Walks the installed patches in the hive and prints each with its uninstall entry, if it has one,
// followed by its components.
void CheckPrintListText(Section hive, const RunPlan& plan) {
    printf("fwcheck: manifest %s\n", plan.manifest.c_str());
    for (const auto& [name, patch] : CheckInstalledPatches(hive)) {
        const char* key = HiveGetStringLiteral(hive, patch, "AddRemoveKey");
        printf("%s", name.c_str());
        if (key)
            printf(" (uninstall entry %s%s)", key,
                   CheckUninstallEntryExists(key) ? "" : ", not in the registry");
        printf("\n");
        // Core installed at 3 and now at 4 prints as "core 3 (current 4)"; -1 stands for no
        // recorded current revision.
        for (const auto& [component, revision] : CheckPatchUses(hive, patch))
            printf(
                "  %s %d (current %d)\n", component.c_str(), revision,
                HiveGetInt(hive, nullptr, -1, "/Components/%s/CurrentRevision", component.c_str()));
    }
}
