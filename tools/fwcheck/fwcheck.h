// fwcheck: plans the removals that fixwright's options would make, and
// checks that each would find what it needs, without changing anything.
//
// Parts: the plan's records (here) · options.cpp · probe.cpp (read-only
// looks at files, archives, the product and the removal marker) · step.cpp
// (one component's step, as the removal takes it) · plan.cpp (patches in
// the removal's order) · report.cpp (text) · json.cpp (--json).
#pragma once

#include "hive/hive.h"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// What a planned change finds at a path now.
enum class FileState {
    Missing,    // not there: nothing to delete, or a new file
    Free,       // there, and nothing stands in the way
    Held,       // another program holds it: the change waits for the reboot
    Unreadable, // held without read sharing: the journal cannot copy it
    Directory,  // a directory where a file is expected
};

// How a blocker weighs: an error means the removal fails or misses what it
// needs; a warning that it goes on with something lost; a note that it
// goes on as planned.
enum class Severity { Error, Warning, Note };

struct Blocker {
    std::string kind; // a fixed word: see docs/fwcheck-schema.json
    Severity severity;
    std::string text;
    std::string path; // the file or archive concerned, or ""
};

struct ArchiveCheck {
    std::string path;
    int revision;
    std::string role;  // "restore", "consume" (restore, then delete) or "delete"
    std::string state; // "whole", "damaged", "missing", "unreadable", "held"
    int members = 0;   // members decoded (all when whole)
    int stored = 0;    // of which stored: they carry no checksum
    int error = 0;     // the archive error code when damaged
    std::string failedMember;
};

struct FileStep {
    std::string path;
    FileState state;
    std::vector<std::string> archives; // restores: the archives that write it, in order
};

struct ScriptStep {
    std::string kind; // "Uninstall" or "PostUninstall"
    std::string name;
    std::string command;   // after substitution
    std::string directory; // "" for the current directory
};

struct ComponentPlan {
    std::string name;
    int revision = 0;
    int current = 0;
    int refs = 1;
    int previous = 0;
    std::string step; // "shared", "inactive", "downgrade", "last", "forced", "passed-over", "fails"
    std::string summary; // "core 3 -> 2", ...
    std::vector<ArchiveCheck> archives;
    std::vector<FileStep> deletes;
    std::vector<FileStep> restores;
    std::unordered_map<std::string, size_t> restoreAt; // canonical key -> its place in restores
    std::vector<ScriptStep> scripts;
    std::vector<Blocker> blockers;
};

struct PatchPlan {
    std::string name;
    bool found = false;
    std::string addRemoveKey;            // "" when there is none
    std::string outcome = "not-reached"; // "removed", "fails", "not-reached"
    std::vector<ComponentPlan> components;
    std::vector<Blocker> blockers;
};

struct ProductPlan {
    std::string longName, installDir, backupDir, serviceName, lockName;
    std::string serviceState; // "running", "stopped", "none" (nothing configured)
    bool lockHeld = false;    // the product runs as an application
};

struct RunPlan {
    std::string manifest;
    std::string selection; // "each", "one", "matching", "one-then-matching"
    bool force = false;
    ProductPlan product;
    std::vector<Blocker> blockers; // those of the whole run (marker, settings)
    std::vector<PatchPlan> patches;
};

// The command line.
struct CheckOptions {
    const char* manifest = nullptr; // -m
    const char* product = nullptr;  // -p
    const char* remove = nullptr;   // -r
    const char* pattern = nullptr;  // -R
    bool force = false;             // -f
    bool json = false;
    bool list = false;
    bool help = false;
    bool owner = false;              // --owner
    std::vector<const char*> owners; // the paths that follow --owner
};

enum CheckExit { CheckExitReady = 0, CheckExitFails = 1, CheckExitNoManifest = 2 };

// 1 when the run may go on; 0 after a message on standard error.
int CheckParseOptions(int argc, char** argv, CheckOptions* options);
void CheckPrintUsage(void);

// ---- probes (probe.cpp): they only look ----
FileState CheckProbeFile(const char* path);
// Opens the archive for reading only and decodes every member.
ArchiveCheck CheckProbeArchive(const char* path);
// The same for each of the archives, in that order, decoded by one set of
// workers that go on from one archive into the next.
std::vector<ArchiveCheck> CheckProbeArchives(const std::vector<std::string>& paths);
void CheckProbeProduct(ProductPlan* product);
// The removal marker beside the manifest: a removal running now, or a dead
// one whose journal the next run recovers.
void CheckProbeMarker(const char* manifest, std::vector<Blocker>* blockers);
// A warning when the run's journal would have paths longer than Windows
// takes (step.cpp).
void CheckJournalRoom(std::vector<Blocker>* blockers);
// 1 when the uninstall entry HKLM\...\Uninstall\KEY exists.
int CheckUninstallEntryExists(const char* key);
const char* CheckFileStateName(FileState state);
const char* CheckSeverityName(Severity severity);

// ---- the plan (step.cpp, plan.cpp) ----
// What the plan has already done to the disk, for the removals after it.
// A trial sees its base through its own marks, so that trying a removal
// costs what the removal changes, not what the run has changed so far.
struct CheckWorld {
    // Canonical keys: true for a file deleted and not restored since, false
    // for one restored; the last change of a file wins.
    std::unordered_map<std::string, bool> marks;
    const CheckWorld* base = nullptr;
    bool apply = false; // a -R walk: later patches see earlier ones' effects
};
FileState CheckWorldState(const CheckWorld& world, const char* path);

// One component's step back; *checkOk and *commitOk say whether the
// removal's check and commit passes would let it through. With `apply`,
// the hive is changed as the commit would change it.
ComponentPlan CheckPlanComponent(Section hive, const char* component, int revision, bool force,
                                 CheckWorld* world, bool* checkOk, bool* commitOk);
// The product's settings (read from the manifest) and its state now.
void CheckReadProduct(ProductPlan* product);
// The patches the options would remove, in the removal's order.
void CheckPlanRun(Section hive, const CheckOptions& options, RunPlan* plan);
// Decodes, ahead of the plan and with one set of workers, the backups a
// plan of these options reads (found by a trial plan over a copy of the
// manifest, which takes every backup for whole), so that the plan costs
// what the removal's decoding costs.
void CheckDecodeAhead(const CheckOptions& options);
// With a list, the archives the plan reads are put in it, in the order it
// reads them, and taken for whole; with null, that ends.
void CheckCollectArchives(std::vector<std::string>* paths);
// The checks of these archives, for the plan to take instead of decoding.
void CheckKeepDecoded(const std::vector<std::string>& paths,
                      const std::vector<ArchiveCheck>& checks);
// The patch sections under /Patches in walk order (Values left out), a
// with their names, and a patch's components with the revisions it installed.
std::vector<std::pair<std::string, Section>> CheckInstalledPatches(Section hive);
std::vector<std::pair<std::string, int>> CheckPatchUses(Section hive, Section patch);
// 1 when any error blocker stands anywhere in the plan.
int CheckPlanHasErrors(const RunPlan& plan);
// The warning blockers anywhere in the plan.
size_t CheckPlanWarnings(const RunPlan& plan);
// 1 when the program a script's command line names is there, found as the
// removal finds it (ProcessFindProgram) from `directory` (the current one
// when null), `bareHere` as it takes it. The name it looked for in
// `*program`.
int CheckScriptProgram(const char* command, const char* directory, int bareHere,
                       std::string* program);

// --owner (owner.cpp): for each path of options.owners, the component
// revisions whose file lists name it (with the patches that installed
// them) and whether it is there now; text or JSON. 0 when every path is
// listed, 1 otherwise.
int CheckOwners(Section hive, const CheckOptions& options, const RunPlan& plan);

// ---- output (report.cpp, json.cpp) ----
void CheckPrintText(const RunPlan& plan);
void CheckPrintJson(const RunPlan& plan);
void CheckPrintListText(Section hive, const RunPlan& plan);
void CheckPrintListJson(Section hive, const RunPlan& plan);
// The last line of the text report, for the exit code given.
void CheckPrintVerdict(const RunPlan& plan, int exitCode);
std::string CheckJsonString(const std::string& text);
// "fwcheck: the manifest cannot be loaded: WHY", or its JSON document.
void CheckPrintLoadFailure(const char* manifest, const char* why, bool json);
