// One component's step back, planned as the removal takes it: the same
// choice of step (shared, inactive, current), the same previous revision,
// the same backups in the same order, the same files and scripts. The
// removal's own helpers do the parts they can without changing anything
// (the choice of step, the previous revision, the backup's path, the script
// order, the placeholder substitution, the path joins); the rest follows
// the removal's component step rule for rule, and the end-to-end tests hold
// the two side by side.
#include "fwcheck.h"

#include "archive/archive.h"
#include "archive/extract.h"

#include "platform/win32.h"
#include "cli/scratch.h"
#include "removal/scripts.h"
#include "removal/steprules.h"
#include "support/fileutil.h"
#include "support/pathsyntax.h"
#include "support/runstate.h"
#include "winsys/pending.h"

#include <algorithm>
#include <map>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// The removal's path buffers hold kPathSize (support/pathsyntax.h).
constexpr int kScratchSize = 512; // the scratch directory's

// What Locate finds at a backup's path. PathCut means that the path could not be built in the
// removal's buffers, so there is no path to show; the other three come from the planned state of
// the file.
enum class Backup { Missing, Present, Unreadable, PathCut };

// The form in which paths are compared and stored in the world's gone and written lists. A path
// that cannot be made canonical stands for itself, so it still matches an identical spelling. Any
// code that adds to or searches those lists has to go through here.
std::string Key(const std::string& path) {
    char key[1024];
    if (!PathCanonicalKey(path.c_str(), key, sizeof key)) return path;
    return key;
}

void Mark(CheckWorld* world, const std::string& key, bool gone) {
    world->marks[key] = gone;
}

// 1 for a file the plan deleted, 2 for one it restored, 0 for one it left.
int Marked(const CheckWorld& world, const std::string& key) {
    for (const CheckWorld* at = &world; at; at = at->base) {
        auto found = at->marks.find(key);
        if (found != at->marks.end()) return found->second ? 1 : 2;
    }
    return 0;
}

// Looks through the planned world and not just at the disk, so a backup that an earlier step
// consumed is found missing here. The path is written only once it has been built; callers start
// with an empty string and take an empty one afterwards as the sign of PathCut.
Backup Locate(const char* component, int revision, const CheckWorld& world, std::string* path) {
    char name[kPathSize];
    char joined[kPathSize];
    if (!StepBackupPath(component, revision, name, sizeof name, joined, sizeof joined))
        return Backup::PathCut;
    *path = joined;
    switch (CheckWorldState(world, joined)) {
    case FileState::Missing:
        return Backup::Missing;
    case FileState::Unreadable:
    case FileState::Directory:
        return Backup::Unreadable;
    // Held counts as present: such a backup can still be read, and only its later deletion has to
    // wait.
    default:
        return Backup::Present;
    }
}

struct ArchiveCache {
    std::map<std::string, ArchiveCheck> decoded;
    std::vector<std::string>* collect = nullptr;
    std::map<std::string, bool> collected;
};

ArchiveCache& Cache() {
    static ArchiveCache cache;
    return cache;
}

// Each archive is decoded once a run, however many plans read it.
const ArchiveCheck& Decoded(const std::string& path) {
    ArchiveCache& cache = Cache();
    std::string key = Key(path);
    auto found = cache.decoded.find(key);
    if (found != cache.decoded.end()) return found->second;
    if (cache.collect) {
        if (cache.collected.emplace(key, true).second) cache.collect->push_back(path);
        static ArchiveCheck whole;
        whole.state = "whole";
        return whole;
    }
    return cache.decoded.emplace(key, CheckProbeArchive(path.c_str())).first->second;
}

void Block(ComponentPlan* plan, const char* kind, Severity severity, const std::string& text,
           const std::string& path = "") {
    plan->blockers.push_back({kind, severity, text, path});
}

// A file another program holds waits for the reboot (on the older family
// in WININIT.INI's [rename] section); on a network share it stops the
// removal (false).
bool BlockHeld(ComponentPlan* plan, const std::string& path, const char* wait) {
    if (PendingOnNetwork(path.c_str())) {
        Block(plan, "file-held-network", Severity::Error,
              path + " is held by another program and is on a network share, which Windows' "
                     "reboot operations cannot reach: the removal fails",
              path);
        return false;
    }
    Block(plan, "file-held", Severity::Note, path + " is held by another program: " + wait, path);
    return true;
}

// Where the run's scratch directory will be; its number is chosen then.
std::string ScratchPlace() {
    char base[kScratchSize];
    char place[kScratchSize];
    // When the base directory is unknown or the joined path does not fit, the bare name is used,
    // so the planned command still shows where the scratch directory would stand.
    if (!ScratchBaseDir(base, sizeof base) || !PathJoin(base, ".fwrtN", place, sizeof place))
        return ".fwrtN";
    return place;
}

// A leading token and a path separator put a bare program name in the
// directory the token names ("$INSTALLDIR\\helper.exe").
bool NamedInDirectory(const char* text) {
    for (const char* token : {"$INSTALLDIR", "$TEMPDIR"}) {
        size_t length = strlen(token);
        if (strncmp(text, token, length) == 0)
            return text[length] == '\\' || text[length] == '/' ||
                   (text[length] == ' ' && NamedInDirectory(text + length + 1));
    }
    return false;
}

// A script whose program is not there fails when it runs, and the removal
// goes on without what it would have done. The scratch directory is made by
// the removal, so nothing in it can be looked at now.
void CheckProgram(ComponentPlan* plan, const char* kind, const char* name, const char* text,
                  const char* command, const char* directory, const std::string& scratch) {
    if (directory && scratch == directory) return;
    std::string program;
    if (CheckScriptProgram(command, directory, NamedInDirectory(text), &program)) return;
    Block(plan, "script-program-missing", Severity::Warning,
          std::string(kind) + " script " + name + ": its program " +
              (program.empty() ? std::string("(none named)") : program) + " is not there (" +
              (NamedInDirectory(text) || program.find_first_of("\\/") != std::string::npos
                   ? "looked for in " + std::string(directory ? directory : "the current directory")
                   : std::string(
                         "looked for in the system directory, the Windows directory and PATH")) +
              "): the script cannot run, and the removal goes on without it",
          program);
}

void PlanScripts(Section hive, ComponentPlan* plan, const char* kind) {
    Section scripts = HiveGetSection(hive, nullptr, "/Components/%s/%s", plan->name.c_str(), kind);
    if (!scripts) return;
    const char* installDir = RunSettings.InstallDir ? RunSettings.InstallDir : "";
    static const std::string scratch = ScratchPlace();
    const char* last = nullptr;
    for (HiveNode* node = ScriptsNext(scripts, last); node; node = ScriptsNext(scripts, last)) {
        last = HiveNodeName(node);
        if (HiveNodeSection(node)) continue; // no command line: the removal skips it
        const char* text = HiveNodeValue(node) ? HiveNodeValue(node) : "";
        // The removal runs every script in the install directory unless its
        // command names another (in the current one when there is none).
        const char* directory = RunSettings.InstallDir;
        char command[ScriptCommandSize];
        if (!ScriptsCommand(text, installDir, scratch.c_str(), command, sizeof command,
                            &directory)) {
            Block(plan, "script-too-long", Severity::Warning,
                  std::string(kind) + " script " + last +
                      " does not fit its command buffer: it is not run");
            continue;
        }
        plan->scripts.push_back({kind, last, command, directory ? directory : ""});
        CheckProgram(plan, kind, last, text, command, directory, scratch);
    }
}

// The removed revision's files; false where the removal stops (a path that
// does not fit, a file the journal cannot copy).
bool PlanDeletes(Section hive, ComponentPlan* plan, CheckWorld* world) {
    Section files = HiveGetSection(hive, nullptr, "/Components/%s/Revisions/%d/Files",
                                   plan->name.c_str(), plan->revision);
    if (!files) return true;
    bool ok = true;
    HiveIter iter;
    // Every way out of the loop leads to HiveIterEnd below: a failure breaks out or clears ok, and
    // does not return from inside.
    HiveIterBegin(&iter, files);
    for (HiveNode* node = HiveIterNext(&iter); node && ok; node = HiveIterNext(&iter)) {
        if (HiveNodeSection(node)) continue;
        const char* relative = HiveNodeValue(node) ? HiveNodeValue(node) : "";
        char path[kPathSize];
        if (!RunSettings.InstallDir ||
            !PathJoin(RunSettings.InstallDir, relative, path, kPathSize)) {
            Block(plan, "path-too-long", Severity::Error,
                  std::string("the path of component file ") + relative + " does not fit");
            ok = false;
            break;
        }
        FileState state = CheckWorldState(*world, path);
        // Recorded before the state is judged, so the file that stops the removal is still listed
        // among the deletions. The files after it are not, because the loop ends there.
        plan->deletes.push_back({path, state, {}});
        if (state == FileState::Unreadable) {
            Block(plan, "file-unreadable", Severity::Error,
                  std::string(path) +
                      " is held without read sharing: the journal cannot copy it, so the "
                      "removal stops here",
                  path);
            ok = false;
        } else if (state == FileState::Held) {
            // A held file ends the loop only on the older family; elsewhere a note is left and the
            // next file is planned.
            ok = BlockHeld(plan, path, "its deletion waits for the reboot");
        }
    }
    HiveIterEnd(&iter);
    return ok;
}

// A relative member name that leads out of the install directory fails
// its member, as the extraction refuses it; absolute names are taken.
bool SafeTarget(const char* name, const std::string& target) {
    if (!strcmp(name, "*")) return false;
    // Taken without comparing it to the install directory; that comparison applies to relative
    // names only.
    if (PathIsAbsolute(name)) return true;
    std::string inside = Key(RunSettings.InstallDir ? RunSettings.InstallDir : "");
    std::string key = Key(target);
    return key.size() > inside.size() && key.compare(0, inside.size(), inside) == 0;
}

// A restore target another program holds without sharing: the journal
// cannot copy it, so the removal refuses it and rolls back; nothing but
// closing that program lets the removal through.
void BlockUnsharedTarget(ComponentPlan* plan, const char* target) {
    Block(plan, "file-unreadable", Severity::Error,
          std::string(target) +
              " is in use by another program, which does not share it: the journal cannot copy "
              "it before the restore, which fails; close that program and run again",
          target);
}

// An absolute member name is written where it points, outside the install
// directory, with the removal's rights, and journalled like any other: a
// warning, so that nobody runs such a backup unawares.
void WarnAbsoluteMember(ComponentPlan* plan, const std::string& archivePath, const char* name,
                        const char* target) {
    Block(plan, "absolute-member", Severity::Warning,
          archivePath + ": member " + name + " is an absolute name: it is written at " + target +
              ", outside the install directory, with the rights of the account that runs the "
              "removal (a rollback puts back what it replaced)",
          target);
}

// Members the extraction fails before writing them: a name Windows refuses
// as a file (a device, a stream, a refused character), or one that names no
// file; false when the member is such a one.
bool CheckMemberName(ComponentPlan* plan, const std::string& archivePath, const char* name) {
    char target[ArchiveTargetSize];
    if (ArchiveMemberTarget(RunSettings.InstallDir, name, target)) return true;
    Block(plan, "refused-member", Severity::Error,
          archivePath + ": member " + name +
              " is no file name Windows accepts (a device, a stream or a refused character): the "
              "extraction fails it as a damaged member",
          archivePath);
    return false;
}

// What the plan reads of an archive's directory: its members and whether
// each volume holds what they declare (the extraction checks that before it
// writes). Read once a run: the trial plan and the plan read the same.
struct Layout {
    bool opened = false;
    bool fits = true;
    std::string volume;
    uint64_t need = 0, available = 0;
    std::vector<std::pair<std::string, unsigned>> members; // name, flags
};

const Layout& LayoutOf(const std::string& archivePath) {
    static std::map<std::string, Layout> layouts;
    auto [found, added] = layouts.emplace(Key(archivePath), Layout());
    Layout& layout = found->second;
    if (!added) return layout;
    int error;
    ArchiveHandle* archive = ArchiveOpen(archivePath.c_str(), ArchiveModeReadOnly, 0, &error);
    if (!archive) return layout;
    layout.opened = true;
    char volume[ArchiveTargetSize];
    layout.fits = ArchiveFreeSpaceFits(archive, RunSettings.InstallDir, nullptr, volume,
                                       &layout.need, &layout.available);
    if (!layout.fits) layout.volume = volume;
    for (ArchiveEntry* entry = ArchiveNextEntry(archive, nullptr); entry;
         entry = ArchiveNextEntry(archive, entry))
        layout.members.push_back({entry->name, entry->flags});
    int closeError;
    ArchiveClose(archive, 0, &closeError);
    return layout;
}

bool CheckFreeSpace(ComponentPlan* plan, const std::string& archivePath, const Layout& layout) {
    if (layout.fits) return true;
    Block(plan, "disk-full", Severity::Error,
          archivePath + ": its members declare " + std::to_string(layout.need) + " bytes for " +
              layout.volume + ", where " + std::to_string(layout.available) +
              " are free: the extraction fails before writing anything",
          archivePath);
    return false;
}

void AddRestore(ComponentPlan* plan, const std::string& target, const std::string& archive,
                FileState state) {
    auto [at, added] = plan->restoreAt.emplace(Key(target), plan->restores.size());
    if (!added) {
        plan->restores[at->second].archives.push_back(archive);
        return;
    }
    plan->restores.push_back({target, state, {archive}});
}

// ---- path limits: what the removal cannot handle for a path's length ----

void BlockTargetTooLong(ComponentPlan* plan, const std::string& archivePath, const char* name) {
    Block(plan, "path-too-long", Severity::Error,
          archivePath + ": member " + name + " would land at a path of more than " +
              std::to_string(kPathMax) + " characters in the install directory: its restore fails",
          archivePath);
}

// A file held now is replaced at the reboot by a file written beside it,
// named by its path and one to ten "X"; false (the restore fails) when the
// path leaves no room for one. Held now, not as the plan's world has it: a
// deletion the removal defers leaves the file where it is, held.
bool HasRoomBeside(ComponentPlan* plan, const std::string& target) {
    if (target.size() + 1 <= (size_t)kPathMax) return true;
    if (CheckProbeFile(target.c_str()) != FileState::Held) return true;
    Block(plan, "path-too-long", Severity::Error,
          target + " is held by another program, and its path leaves no room for the file " +
              "that replaces it at the reboot (its path and an \"X\", at most " +
              std::to_string(kPathMax) + " characters): the restore fails",
          target);
    return false;
}

// The members one archive writes over the install directory; false when
// the extraction would fail.
bool PlanExtraction(ComponentPlan* plan, const std::string& archivePath, CheckWorld* world) {
    const Layout& layout = LayoutOf(archivePath);
    if (!layout.opened) return false;
    bool ok = CheckFreeSpace(plan, archivePath, layout);
    for (const auto& [member, flags] : layout.members) {
        const char* name = member.c_str();
        if ((flags & ArchiveFlagExcluded) || !strcmp(name, "SHELL")) continue;
        char target[kPathSize];
        if (!PathJoin(RunSettings.InstallDir, name, target, kPathSize)) {
            BlockTargetTooLong(plan, archivePath, name);
            ok = false;
            continue;
        }
        if (!SafeTarget(name, target)) {
            Block(plan, "unsafe-member", Severity::Error,
                  archivePath + ": member " + name +
                      " would land outside the install directory: the extraction refuses it",
                  archivePath);
            ok = false;
            continue;
        }
        if (!CheckMemberName(plan, archivePath, name)) {
            ok = false;
            continue;
        }
        if (PathIsAbsolute(name)) WarnAbsoluteMember(plan, archivePath, name, target);
        FileState state = CheckWorldState(*world, target);
        if (state == FileState::Unreadable) {
            BlockUnsharedTarget(plan, target);
            ok = false;
        } else if (state == FileState::Held &&
                   !BlockHeld(plan, target, "it is replaced at the reboot")) {
            ok = false;
        }
        if (!HasRoomBeside(plan, target)) ok = false;
        AddRestore(plan, target, archivePath, state);
    }
    return ok;
}

bool PlanArchiveDeletion(ComponentPlan* plan, const std::string& path, CheckWorld* world) {
    bool ok = CheckWorldState(*world, path.c_str()) != FileState::Held ||
              BlockHeld(plan, path, "its deletion waits for the reboot");
    Mark(world, Key(path), true);
    return ok;
}

// Backups 0 to `previous` over the install directory, the last consumed;
// false where the removal's restore fails.
bool PlanRestores(ComponentPlan* plan, CheckWorld* world, bool lenient) {
    // Oldest first, so that a newer backup's copy of a file lands over an older one. With previous
    // at 2, backups 0 and 1 are read and kept and 2 is consumed. A number with no backup is
    // skipped without a blocker.
    for (int i = 0; i <= plan->previous; ++i) {
        std::string path;
        Backup state = Locate(plan->name.c_str(), i, *world, &path);
        if (state == Backup::Missing) continue;
        ArchiveCheck check;
        if (state == Backup::Present) {
            // A copy, because the shared result must not take on the revision and role that belong
            // to this plan alone.
            check = Decoded(path);
        } else {
            check.path = path;
            check.state = "unreadable";
        }
        check.revision = i;
        check.role = i == plan->previous ? "consume" : "restore";
        plan->archives.push_back(check);
        // Extraction is planned only for a backup that decoded whole. It can still come out false,
        // and then the blocker was added by PlanExtraction, which is why the message below is tied
        // to the state and not to this flag.
        bool whole = check.state == "whole" && PlanExtraction(plan, path, world);
        if (check.state != "whole") {
            std::string why =
                check.state == "damaged"
                    ? "is damaged (error " + std::to_string(check.error) + " (" +
                          ArchiveErrorText(check.error) + ")" +
                          (check.failedMember.empty() ? std::string()
                                                      : " in member " + check.failedMember) +
                          ")"
                    : "exists but cannot be read";
            Block(plan, check.state == "damaged" ? "damaged-backup" : "unreadable-backup",
                  Severity::Error,
                  path + " " + why +
                      (lenient ? ": the fixwright component passes it over"
                               : ": the restore fails and the removal is rolled back"),
                  path);
        }
        // The consumed backup is deleted only after a successful extraction. A lenient pass over a
        // bad one therefore leaves it in the planned world.
        if (whole && i == plan->previous && !PlanArchiveDeletion(plan, path, world)) return false;
        // Lenient planning goes on with the next backup, while strict planning stops here and
        // leaves the later ones unlisted.
        if (!whole && !lenient) return false;
    }
    return true;
}

void ApplyDeletes(const ComponentPlan& plan, CheckWorld* world) {
    for (const FileStep& step : plan.deletes)
        Mark(world, Key(step.path), true);
}

void ApplyRestores(const ComponentPlan& plan, CheckWorld* world) {
    for (const FileStep& step : plan.restores)
        Mark(world, Key(step.path), false);
}

// An inactive revision is not the one installed, so no component file is deleted or restored: only
// its backup and its entry in the hive go. A missing backup is no blocker, since there is nothing
// left to delete.
void PlanInactive(Section hive, Section revisions, ComponentPlan* plan, CheckWorld* world,
                  bool* commitOk) {
    plan->step = "inactive";
    plan->summary = plan->name + " " + std::to_string(plan->revision) + ": inactive revision " +
                    std::to_string(plan->revision) + " deleted (current revision " +
                    std::to_string(plan->current) + ")";
    std::string path;
    Backup state = Locate(plan->name.c_str(), plan->revision, *world, &path);
    if (state == Backup::PathCut || state == Backup::Unreadable) {
        Block(plan, "unreadable-backup", Severity::Error,
              "the backup of inactive revision " + std::to_string(plan->revision) +
                  (path.empty() ? std::string(" has a path that does not fit")
                                : " " + path + " exists but cannot be read"),
              path);
        *commitOk = false;
        // Returns before the hive is touched, so the revision stays there for the steps planned
        // after it.
        return;
    }
    if (state == Backup::Present) {
        ArchiveCheck check;
        check.path = path;
        check.revision = plan->revision;
        check.role = "delete";
        check.state = "whole"; // not read: only deleted
        plan->archives.push_back(check);
        if (!PlanArchiveDeletion(plan, path, world)) *commitOk = false;
    }
    // With apply set, the hive follows the plan, so a later component step that reads it finds
    // this revision already gone.
    if (world->apply) HiveDelete(hive, revisions, "%d", plan->revision);
}

// Deletes the current revision's files, then lays the backups up to the previous revision over the
// directory. Going from 3 to 1 deletes the files listed under revision 3, reads backup 0 and
// consumes backup 1. Scripts are planned only when the way leads back to revision 0.
void PlanDowngrade(Section hive, Section revisions, ComponentPlan* plan, CheckWorld* world,
                   bool* commitOk) {
    int previous = plan->previous;
    plan->step = previous == 0 ? "last" : "downgrade";
    plan->summary = plan->name + " " + std::to_string(plan->revision) + " -> " +
                    std::to_string(previous) +
                    (previous == 0 ? " (last patch: back to before any patch)" : "");
    if (previous == 0) PlanScripts(hive, plan, "Uninstall");
    bool ok = PlanDeletes(hive, plan, world);
    if (ok) {
        // Reached only when every deletion can go ahead; otherwise no restore is planned and the
        // hive keeps its entries.
        ApplyDeletes(*plan, world);
        ok = PlanRestores(plan, world, StepPassesOverBadBackups(plan->name.c_str()));
        ApplyRestores(*plan, world);
        if (world->apply) {
            HiveDelete(hive, revisions, "%d", plan->revision);
            // Set together with the deletion above, so that the next step planned for this
            // component starts from the previous revision and not from one that no longer exists.
            HiveSetInt(hive, nullptr, previous, "/Components/%s/CurrentRevision",
                       plan->name.c_str());
        }
    }
    if (previous == 0) PlanScripts(hive, plan, "PostUninstall");
    // Comes after the PostUninstall scripts are planned, because they are read from this very
    // section. Only the last step back removes the whole component; a downgrade keeps its
    // remaining revisions.
    if (ok && previous == 0 && world->apply)
        HiveDelete(hive, nullptr, "/Components/%s", plan->name.c_str());
    *commitOk = ok;
}

// The backup of the previous revision is missing: with -f the files go and
// the component's entry with them, and nothing is restored.
void PlanForced(Section hive, ComponentPlan* plan, const std::string& path, bool force,
                CheckWorld* world, bool* commitOk) {
    Block(plan, "missing-backup", force ? Severity::Warning : Severity::Error,
          "the backup " + path + " of revision " + std::to_string(plan->previous) +
              " is missing: " +
              (force ? "with -f the component's files are deleted and nothing is restored"
                     : "the removal is refused (-f would pass it over)"),
          path);
    if (!force) {
        // The check result was already cleared by PlanCurrent, with or without force. Here the
        // commit result fails too, whereas a forced plan can still succeed in it.
        plan->step = "fails";
        plan->summary = plan->name + " " + std::to_string(plan->revision) + " -> " +
                        std::to_string(plan->previous) + ": no backup to restore";
        *commitOk = false;
        return;
    }
    plan->step = "forced";
    plan->summary = plan->name + " " + std::to_string(plan->revision) +
                    ": files deleted, component removed (forced, backup missing)";
    *commitOk = PlanDeletes(hive, plan, world);
    // If a deletion cannot go ahead, neither the planned world nor the hive is changed.
    if (!*commitOk) return;
    ApplyDeletes(*plan, world);
    if (world->apply) HiveDelete(hive, nullptr, "/Components/%s", plan->name.c_str());
}

// The backup of the previous revision decides the course. If it is present, this is a normal
// downgrade and the check result stays true. If it is missing, force has a say. If it cannot be
// read or its path does not fit, the step fails whatever force says.
void PlanCurrent(Section hive, Section revisions, ComponentPlan* plan, bool force,
                 CheckWorld* world, bool* checkOk, bool* commitOk) {
    plan->previous = StepPreviousRevision(revisions, plan->revision);
    std::string path;
    Backup state = Locate(plan->name.c_str(), plan->previous, *world, &path);
    if (state == Backup::Present) {
        PlanDowngrade(hive, revisions, plan, world, commitOk);
        return;
    }
    *checkOk = false;
    if (state == Backup::Missing) {
        PlanForced(hive, plan, path, force, world, commitOk);
        return;
    }
    plan->step = "fails";
    plan->summary = plan->name + " " + std::to_string(plan->revision) + " -> " +
                    std::to_string(plan->previous) + ": backup cannot be read";
    Block(plan, "unreadable-backup", Severity::Error,
          path.empty() ? "the path of the backup of revision " + std::to_string(plan->previous) +
                             " does not fit"
                       : "the backup " + path +
                             " exists but cannot be read: even -f does not "
                             "pass it over",
          path);
    *commitOk = false;
}

} // namespace

void CheckCollectArchives(std::vector<std::string>* paths) {
    Cache().collect = paths;
    Cache().collected.clear();
}

void CheckKeepDecoded(const std::vector<std::string>& paths,
                      const std::vector<ArchiveCheck>& checks) {
    for (size_t i = 0; i < paths.size() && i < checks.size(); ++i)
        Cache().decoded.emplace(Key(paths[i]), checks[i]);
}

FileState CheckWorldState(const CheckWorld& world, const char* path) {
    // The disk is looked at once a file: the plan changes nothing, and what
    // its removals would change is in the marks.
    static std::unordered_map<std::string, FileState> probed;
    std::string key = Key(path);
    int marked = Marked(world, key);
    if (marked == 1) return FileState::Missing;
    auto found = probed.find(key);
    if (found == probed.end()) found = probed.emplace(key, CheckProbeFile(path)).first;
    FileState state = found->second;
    if (state == FileState::Missing && marked == 2) return FileState::Free;
    return state;
}

// Both results start true and are cleared by whichever branch finds a reason. With world->apply
// set, each branch also changes the hive as the removal would, so components have to be planned in
// the order of their removal for later calls to see the right reference counts and revisions.
ComponentPlan CheckPlanComponent(Section hive, const char* component, int revision, bool force,
                                 CheckWorld* world, bool* checkOk, bool* commitOk) {
    ComponentPlan plan;
    plan.name = component ? component : "";
    plan.revision = revision;
    *checkOk = *commitOk = true;
    Section revisions = HiveGetSection(hive, nullptr, "/Components/%s/Revisions", component);
    if (!revisions) {
        plan.step = force ? "passed-over" : "fails";
        plan.summary =
            plan.name + " " + std::to_string(revision) + ": no Revisions in the manifest";
        Block(&plan, "layout", force ? Severity::Warning : Severity::Error,
              "component " + plan.name + " has no Revisions section in the manifest" +
                  (force ? ": with -f it is passed over" : ": the removal is refused"));
        *checkOk = *commitOk = false;
        return plan;
    }
    StepChoice choice = StepChoose(hive, revisions, component, revision);
    // Filled in before the branches, since the summary of an inactive step names the current
    // revision.
    plan.current = choice.current;
    plan.refs = choice.refs;
    if (choice.kind == StepShared) {
        plan.step = "shared";
        plan.summary = plan.name + " " + std::to_string(revision) +
                       ": shared with another patch, reference count " + std::to_string(plan.refs) +
                       " -> " + std::to_string(plan.refs - 1);
        // A shared revision only loses one reference: a count of 2 becomes 1, and its files and
        // backups stay. Storing the new count lets a later patch that uses the same revision be
        // judged by it.
        if (world->apply) HiveSetInt(hive, revisions, plan.refs - 1, "%d/RefCount", revision);
    } else if (choice.kind == StepInactive) {
        PlanInactive(hive, revisions, &plan, world, commitOk);
    } else {
        PlanCurrent(hive, revisions, &plan, force, world, checkOk, commitOk);
    }
    return plan;
}

void CheckJournalRoom(std::vector<Blocker>* blockers) {
    // The longest path the journal makes: its list files and its copies,
    // "<scratch>\journal\S<level>\C<number>", with a scratch number and a
    // level of up to four digits and a copy number of up to nine.
    std::string place = ScratchPlace();
    size_t longest = place.size() - 1 + 4 + strlen("\\journal\\S9999\\C999999999");
    if (longest <= (size_t)kPathMax) return;
    blockers->push_back({"path-too-long", Severity::Warning,
                         "the journal in " + place + " would have paths of up to " +
                             std::to_string(longest) + " characters (" + std::to_string(kPathMax) +
                             " at most): the removal would run without a journal, and a failed "
                             "one could not be rolled back; set TMP to a shorter directory",
                         place});
}
