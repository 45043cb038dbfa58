// fwcheck: the plan of fixwright's removals, changing nothing.
#include "fwcheck.h"

#include "cli/manifest.h"
#include "cli/settings.h"
#include "hive/hive.h"

#include <stdio.h>
#include <string.h>

namespace {

// Finds and loads the manifest as fixwright does: -m, else -p through the
// patch registry file, else the default places. 0 with a message.
int Load(const CheckOptions& options, Hive* hive) {
    // A manifest given by path is loaded directly, and the product name is then not looked at,
    // even if both were given.
    if (options.manifest) {
        if (!ManifestLoadWhole(hive, options.manifest)) {
            CheckPrintLoadFailure(options.manifest, "the file cannot be read as a manifest",
                                  options.json);
            return 0;
        }
        // Run takes the path from this global, so the direct load has to set it; after discovery,
        // null in it means nothing was found.
        ManifestPath = options.manifest;
    }
    ManifestDiscover(hive, options.product);
    if (!ManifestPath) {
        CheckPrintLoadFailure("", "no manifest found (give it with -m)", options.json);
        return 0;
    }
    return 1;
}

int Run(const CheckOptions& options, Hive* hive) {
    if (!Load(options, hive)) return CheckExitNoManifest;
    ProductSettingsRead(*hive);
    RunPlan plan;
    plan.manifest = ManifestPath;
    if (options.owner) return CheckOwners(*hive, options, plan);
    if (options.list) {
        CheckReadProduct(&plan.product);
        if (options.json)
            CheckPrintListJson(*hive, plan);
        else
            CheckPrintListText(*hive, plan);
        return CheckExitReady;
    }
    CheckDecodeAhead(options);
    CheckPlanRun(*hive, options, &plan);
    int code = CheckPlanHasErrors(plan) ? CheckExitFails : CheckExitReady;
    if (options.json) {
        CheckPrintJson(plan);
    } else {
        CheckPrintText(plan);
        CheckPrintVerdict(plan, code);
    }
    return code;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        printf("fwcheck %s\n", FW_VERSION);
        return 0;
    }
    CheckOptions options;
    if (!CheckParseOptions(argc, argv, &options)) return CheckExitFails;
    if (options.help) {
        CheckPrintUsage();
        return CheckExitReady;
    }
    Hive hive = nullptr;
    HiveInit(&hive);
    int code = Run(options, &hive);
    fflush(stdout);
    HiveFree(hive);
    return code;
}
