// The plan as text: one block per patch, its components' steps indented
// under it in the order the removal takes them, and a last line that says
// whether every removal would find what it needs.
#include "fwcheck.h"

#include <stdio.h>

namespace {

// The result points into the caller's string and is valid only as long as that string is. For
// "C:\a\b.dat" the last separator is at index 4, so the text from index 5, "b.dat", is returned; a
// path with no separator comes back whole.
const char* Base(const std::string& path) {
    size_t at = path.find_last_of("\\/");
    return path.c_str() + (at == std::string::npos ? 0 : at + 1);
}

// Explains a state that changes how the deletion goes. A free file is the ordinary case and gets
// no note.
const char* DeleteNote(FileState state) {
    switch (state) {
    case FileState::Missing:
        return " (already gone)";
    case FileState::Held:
        return " (held by another program: waits for the reboot)";
    case FileState::Unreadable:
        return " (held without read sharing: cannot be copied)";
    case FileState::Directory:
        return " (a directory)";
    default:
        return "";
    }
}

// Unlike a deletion, a restore needs no note for a missing target, since the archive's member
// simply creates it. Missing and free therefore share the empty default.
const char* RestoreNote(FileState state) {
    switch (state) {
    case FileState::Held:
        return " (held by another program: replaced at the reboot)";
    case FileState::Unreadable:
        return " (held without read sharing: cannot be copied)";
    case FileState::Directory:
        return " (a directory: the member goes inside it)";
    default:
        return "";
    }
}

// The indent places a blocker under its owner: none for the run, two spaces for a patch, four for
// a component. A held file with Error severity, as on the older family, is still printed, because
// there it stops the removal instead of waiting.
void PrintBlockers(const std::vector<Blocker>& blockers, const char* indent) {
    for (const Blocker& blocker : blockers) {
        // A held file that only waits is told on its own line.
        if (blocker.kind == "file-held" && blocker.severity == Severity::Note) continue;
        printf("%s%s: %s\n", indent, CheckSeverityName(blocker.severity), blocker.text.c_str());
    }
}

// The role "restore" falls through to "read": that backup is extracted but kept, while "consume"
// marks the one deleted after its extraction.
void PrintArchive(const ArchiveCheck& archive) {
    const char* verb = archive.role == "consume"  ? "read and consume"
                       : archive.role == "delete" ? "delete backup"
                                                  : "read";
    printf("    %s %s", verb, archive.path.c_str());
    // A backup that is only deleted is not decoded, so its state and counts tell nothing and are
    // left out.
    if (archive.role == "delete") {
        printf("\n");
    } else if (archive.state == "whole") {
        printf(" (%d member%s, whole", archive.members, archive.members == 1 ? "" : "s");
        if (archive.stored) printf("; %d stored, without checksum", archive.stored);
        printf(")\n");
    } else {
        printf(" (%s)\n", archive.state.c_str());
    }
}

// The component keeps both kinds of script in one list. It is walked once for each kind, so that
// each group can be printed at its own place among the file steps.
void PrintScripts(const ComponentPlan& component, const char* kind) {
    for (const ScriptStep& script : component.scripts) {
        if (script.kind != kind) continue;
        printf("    run %s script %s: %s (in %s)\n", kind, script.name.c_str(),
               script.command.c_str(),
               script.directory.empty() ? "the current directory" : script.directory.c_str());
    }
}

// The print order is the order of the removal: Uninstall scripts, deletions, backups read, files
// restored, PostUninstall scripts. Blockers close the block, since they may concern any of these
// steps.
void PrintComponent(const ComponentPlan& component) {
    printf("  %s\n", component.summary.c_str());
    PrintScripts(component, "Uninstall");
    for (const FileStep& file : component.deletes)
        printf("    delete %s%s\n", file.path.c_str(), DeleteNote(file.state));
    for (const ArchiveCheck& archive : component.archives)
        PrintArchive(archive);
    for (const FileStep& file : component.restores) {
        printf("    restore %s from", file.path.c_str());
        // Archives are listed in the order they are extracted. When several hold the same file,
        // the last one named supplies the final contents.
        for (size_t i = 0; i < file.archives.size(); ++i)
            printf("%s %s", i ? "," : "", Base(file.archives[i]));
        printf("%s\n", RestoreNote(file.state));
    }
    PrintScripts(component, "PostUninstall");
    PrintBlockers(component.blockers, "    ");
}

const char* OutcomeText(const std::string& outcome) {
    if (outcome == "removed") return "would be removed";
    if (outcome == "fails") return "would fail";
    // Any other outcome text is reported as not reached, so a new outcome value needs its own line
    // here.
    return "not reached";
}

void PrintPatch(const PatchPlan& patch) {
    printf("\npatch %s", patch.name.c_str());
    if (!patch.addRemoveKey.empty()) printf(" (uninstall entry %s)", patch.addRemoveKey.c_str());
    printf(": %s\n", OutcomeText(patch.outcome));
    for (const ComponentPlan& component : patch.components)
        PrintComponent(component);
    // The entry goes only with a patch that is removed. The registry is asked while printing, so
    // the note tells of the machine as it is now and not of the planned state.
    if (patch.outcome == "removed" && !patch.addRemoveKey.empty())
        printf("  delete uninstall entry %s%s\n", patch.addRemoveKey.c_str(),
               CheckUninstallEntryExists(patch.addRemoveKey.c_str()) ? "" : " (not there)");
    PrintBlockers(patch.blockers, "  ");
}

void PrintProduct(const ProductPlan& product) {
    printf("product %s: installed in %s, backups in %s\n",
           product.longName.empty() ? "(no LongName)" : product.longName.c_str(),
           product.installDir.c_str(), product.backupDir.c_str());
    if (product.serviceState == "none") {
        printf("no ServiceName and LockName: the product is not stopped\n");
        return;
    }
    if (product.serviceState == "running")
        printf("the service %s is running: it is stopped first and started again at the end\n",
               product.serviceName.c_str());
    else
        printf("the service %s is not running\n", product.serviceName.c_str());
    // Printed only while the service is not running; with a running service the line above already
    // says how the product is stopped.
    if (product.lockHeld && product.serviceState != "running")
        printf("the lock %s is held: the product runs as an application and is asked to quit\n",
               product.lockName.c_str());
}

// Only errors count; warnings and notes leave a removal able to go on.
bool HasError(const std::vector<Blocker>& blockers) {
    for (const Blocker& blocker : blockers)
        if (blocker.severity == Severity::Error) return true;
    return false;
}

// An error in one component is enough to make the whole patch fail, as is one recorded on the
// patch itself.
bool PatchHasError(const PatchPlan& patch) {
    if (HasError(patch.blockers)) return true;
    for (const ComponentPlan& component : patch.components)
        if (HasError(component.blockers)) return true;
    return false;
}

} // namespace

// Blockers of the whole run come before the patches, since they can stop the run before the first
// of them.
void CheckPrintText(const RunPlan& plan) {
    printf("fwcheck: manifest %s\n", plan.manifest.c_str());
    PrintProduct(plan.product);
    if (plan.force) printf("force mode: missing backups are passed over\n");
    PrintBlockers(plan.blockers, "");
    for (const PatchPlan& patch : plan.patches)
        PrintPatch(patch);
    printf("\n");
}

void CheckPrintVerdict(const RunPlan& plan, int exitCode) {
    size_t failing = 0;
    for (const PatchPlan& patch : plan.patches)
        failing += PatchHasError(patch);
    size_t count = plan.patches.size();
    const char* noun = count == 1 ? "removal" : "removals";
    size_t warnings = CheckPlanWarnings(plan);
    if (exitCode == CheckExitReady && warnings > 0) {
        // Ready, but not to be read as all clear: something is passed over.
        printf("fwcheck: ready, with %zu warning%s: %zu %s planned; read the warning%s above "
               "first\n",
               warnings, warnings == 1 ? "" : "s", count, noun, warnings == 1 ? "" : "s");
    } else if (exitCode == CheckExitReady) {
        if (count == 0)
            printf("fwcheck: ready: no patch to remove\n");
        else
            printf("fwcheck: ready: %zu %s planned, each would find what it needs\n", count, noun);
    } else if (failing == 0) {
        printf("fwcheck: not ready: fixwright would stop before any removal\n");
    } else {
        printf("fwcheck: not ready: %zu of %zu planned %s would fail or miss what %s need%s\n",
               failing, count, noun, failing == 1 ? "it" : "they", failing == 1 ? "s" : "");
    }
}
