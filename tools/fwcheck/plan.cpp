// The patches the options would remove, in the removal's order, each
// planned as a transaction: every component checked, then committed; a -R
// walk goes on after a removal that would succeed (seeing what it changed)
// and stops at the first that would fail.
#include "fwcheck.h"

#include "archive/prefetch.h"
#include "cli/manifest.h"
#include "support/runstate.h"

#include <string.h>

namespace {

// Turns a null from the hive or the settings into "", since a std::string must not be built from a
// null pointer.
const char* Text(const char* text) {
    return text ? text : "";
}

// Copies the component names and revisions out of the hive, in the hive's order. Callers can then
// change the hive while they go through the result. A null section gives an empty list.
std::vector<std::pair<std::string, int>> Uses(Section hive, Section uses) {
    std::vector<std::pair<std::string, int>> components;
    if (!uses) return components;
    HiveIter iter;
    HiveIterBegin(&iter, uses);
    while (HiveNode* node = HiveIterNext(&iter)) {
        const char* component = HiveNodeName(node);
        components.push_back({Text(component), HiveGetInt(hive, uses, -1, "%s", component)});
    }
    HiveIterEnd(&iter);
    return components;
}

void Block(PatchPlan* plan, const char* kind, Severity severity, const std::string& text) {
    plan->blockers.push_back({kind, severity, text, ""});
}

// The check and commit passes over a copy of the world; the plan shown.
// Returns 1 when the removal would succeed.
int PlanPasses(Section hive, Section uses, bool force, const CheckWorld& world, PatchPlan* plan) {
    // The trial world sits on top of `world`, which stays unchanged. Each component is planned
    // against what the earlier ones of the same patch did, and all of that is dropped on return.
    CheckWorld trial;
    trial.base = &world;
    bool checked = true, committed = true;
    for (const auto& [component, revision] : Uses(hive, uses)) {
        bool checkOk, commitOk;
        // A failure does not end the loop, so the plan shows every component and not just those up
        // to the first problem. With force, failures are still recorded in the component plans but
        // no longer decide the result.
        plan->components.push_back(CheckPlanComponent(hive, component.c_str(), revision, force,
                                                      &trial, &checkOk, &commitOk));
        if (!checkOk && !force) checked = false;
        if (!commitOk && !force) committed = false;
    }
    // The check pass is judged first, as it comes before any commit. When both passes fail, only
    // "check-fails" is reported for the patch.
    if (!checked) {
        Block(plan, "check-fails", Severity::Error,
              "the removal is refused before anything changes: one or more components are "
              "missing backups");
        return 0;
    }
    if (!committed) {
        Block(plan, "commit-fails", Severity::Error,
              "a component would fail to commit: the removal is rolled back");
        return 0;
    }
    return 1;
}

// The removal's effects on the hive and the world, for the plans after it.
void Apply(Section hive, Section patches, Section uses, const PatchPlan& plan, bool force,
           CheckWorld* world) {
    // Replays the components PlanPasses has accepted, this time on the real world. The results are
    // ignored because the decision has been made; only the effects on `world` matter.
    for (const auto& [component, revision] : Uses(hive, uses)) {
        bool checkOk, commitOk;
        CheckPlanComponent(hive, component.c_str(), revision, force, world, &checkOk, &commitOk);
    }
    // Comes last, since `uses` belongs to the patch section deleted here. From now on a lookup of
    // this patch in the hive finds nothing, just as after a real removal.
    HiveDeleteLiteral(hive, patches, "%s", plan.name.c_str());
}

PatchPlan PlanPatch(Section hive, const std::string& name, bool force, CheckWorld* world) {
    PatchPlan plan;
    plan.name = name;
    Section patches = HiveGetSection(hive, nullptr, "/Patches");
    Section patch = patches ? HiveGetSectionLiteral(hive, patches, "%s", name.c_str()) : nullptr;
    Section uses = patch ? HiveGetSection(hive, patch, "Uses") : nullptr;
    // A patch that is absent and one that has no Uses section end the same way, with `found` left
    // unset. A Uses section that is there but empty passes, as it has no component that could
    // fail.
    if (!uses) {
        plan.outcome = "fails";
        Block(&plan, "not-found", Severity::Error,
              "fixwright would answer: Couldn't find patch `" + name + "' to remove.");
        return plan;
    }
    plan.found = true;
    plan.addRemoveKey = Text(HiveGetStringLiteral(hive, patch, "AddRemoveKey"));
    if (!PlanPasses(hive, uses, force, *world, &plan)) {
        plan.outcome = "fails";
        return plan;
    }
    plan.outcome = "removed";
    // Reached only after a successful plan: a removal that fails leaves hive and world as they
    // were for the plans that follow.
    if (world->apply) Apply(hive, patches, uses, plan, force, world);
    return plan;
}

// Keeps the names alone. PlanMatching deletes patches from the hive as it goes, so it needs a list
// that does not depend on their sections.
std::vector<std::string> PatchNames(Section hive) {
    std::vector<std::string> names;
    for (const auto& [name, patch] : CheckInstalledPatches(hive))
        names.push_back(name);
    return names;
}

void PlanMatching(Section hive, const char* pattern, RunPlan* run, CheckWorld* world) {
    // strstr finds an empty pattern in every name, so without this line "" would select all
    // patches.
    if (!*pattern) return;
    // Only a lone "*" is special. Any other pattern is a plain, case-sensitive substring, in which
    // a "*" stands for itself.
    bool all = strcmp(pattern, "*") == 0;
    if (all) run->force = true; // fixwright sets -f for "*", for the rest of the run
    bool stopped = false;
    for (const std::string& name : PatchNames(hive)) {
        if (!all && !strstr(name.c_str(), pattern)) continue;
        // Patches after the failure are still listed, with a Note that does not count as an error.
        // With patches a1, a2 and b1 and the pattern "a", a failing a1 leaves a2 as "not-reached",
        // and b1 does not appear at all.
        if (stopped) {
            PatchPlan later;
            later.name = name;
            later.found = true;
            later.blockers.push_back({"not-reached", Severity::Note,
                                      "not tried: the walk stops at the first removal that fails",
                                      ""});
            run->patches.push_back(later);
            continue;
        }
        run->patches.push_back(PlanPatch(hive, name, run->force, world));
        stopped = run->patches.back().outcome != "removed";
    }
}

} // namespace

std::vector<std::pair<std::string, Section>> CheckInstalledPatches(Section hive) {
    std::vector<std::pair<std::string, Section>> patches;
    Section all = HiveGetSection(hive, nullptr, "/Patches");
    if (!all) return patches;
    HiveIter iter;
    HiveIterBegin(&iter, all);
    while (HiveNode* node = HiveIterNext(&iter))
        if (Section patch = HiveNodeSection(node))
            patches.push_back({Text(HiveNodeName(node)), patch});
    HiveIterEnd(&iter);
    return patches;
}

std::vector<std::pair<std::string, int>> CheckPatchUses(Section hive, Section patch) {
    return Uses(hive, HiveGetSection(hive, patch, "Uses"));
}

void CheckReadProduct(ProductPlan* product) {
    product->longName = Text(RunSettings.LongName);
    product->installDir = Text(RunSettings.InstallDir);
    product->backupDir = Text(RunSettings.BackupDir);
    product->serviceName = Text(RunSettings.ServiceName);
    product->lockName = Text(RunSettings.LockName);
    // Must follow the assignments: it reads serviceName and lockName, and may replace lockName
    // with its resolved form.
    CheckProbeProduct(product);
}

// The caller must have set run->manifest, which locates the removal marker. Blockers of the whole
// run are gathered first, then the patches are planned. With apply set, planning deletes patches
// from `hive`, so pass one that may be changed.
void CheckPlanRun(Section hive, const CheckOptions& options, RunPlan* run) {
    run->force = options.force;
    CheckReadProduct(&run->product);
    CheckProbeMarker(run->manifest.c_str(), &run->blockers);
    CheckJournalRoom(&run->blockers);
    // When both directories are missing, the message names InstallDir. The run then ends with no
    // patch planned and no selection set.
    if (!RunSettings.InstallDir || !RunSettings.BackupDir) {
        run->blockers.push_back({"settings", Severity::Error,
                                 std::string("the manifest has no /Product/") +
                                     (RunSettings.InstallDir ? "BackupDir" : "InstallDir") +
                                     ": fixwright stops before any removal",
                                 ""});
        return;
    }
    // One world serves both the named patch and the pattern, so the pattern's plans see what the
    // named removal changed. The named patch comes first and therefore does not get the force that
    // a "*" pattern turns on.
    CheckWorld world;
    if (options.remove || options.pattern) {
        run->selection =
            options.remove ? (options.pattern ? "one-then-matching" : "one") : "matching";
        world.apply = true;
        if (options.remove)
            run->patches.push_back(PlanPatch(hive, options.remove, run->force, &world));
        if (options.pattern) PlanMatching(hive, options.pattern, run, &world);
        return;
    }
    run->selection = "each";
    for (const std::string& name : PatchNames(hive)) {
        // A fresh world for each patch, so each plan answers what would happen if this patch alone
        // were removed.
        CheckWorld own;
        run->patches.push_back(PlanPatch(hive, name, run->force, &own));
    }
}

namespace {

size_t CountSeverity(const RunPlan& run, Severity severity) {
    size_t count = 0;
    // Adding the comparison counts 1 for a match and 0 otherwise. It is applied at three levels:
    // the run, its patches and their components.
    auto add = [&](const std::vector<Blocker>& blockers) {
        for (const Blocker& blocker : blockers)
            count += blocker.severity == severity;
    };
    add(run.blockers);
    for (const PatchPlan& patch : run.patches) {
        add(patch.blockers);
        for (const ComponentPlan& component : patch.components)
            add(component.blockers);
    }
    return count;
}

} // namespace

void CheckDecodeAhead(const CheckOptions& options) {
    // With one worker there is nothing to gain from a trial plan.
    if (!ManifestPath || ArchivePrefetchWorkers() <= 1) return;
    // The dry run loads its own copy of the manifest because CheckPlanRun may delete patches from
    // the hive it is given. The caller's plan later starts from an unchanged one.
    Hive trial = nullptr;
    HiveInit(&trial);
    if (ManifestLoadWhole(&trial, ManifestPath)) {
        std::vector<std::string> archives;
        // Collecting is on only around the dry plan. The nullptr call after it ends the collecting
        // before the list is decoded and before `archives` goes out of scope.
        CheckCollectArchives(&archives);
        RunPlan dry;
        dry.manifest = ManifestPath;
        CheckPlanRun(trial, options, &dry);
        CheckCollectArchives(nullptr);
        // The results stand in the same order as `archives`, one for each path, which lets the two
        // be handed over as a pair.
        CheckKeepDecoded(archives, CheckProbeArchives(archives));
    }
    // Also runs when the manifest could not be loaded, as the hive was initialised before that.
    HiveFree(trial);
}

int CheckPlanHasErrors(const RunPlan& run) {
    return CountSeverity(run, Severity::Error) > 0;
}

size_t CheckPlanWarnings(const RunPlan& run) {
    return CountSeverity(run, Severity::Warning);
}
