// One component's step back by one revision: check whether the backup it
// needs is there, then delete the removed revision's files, restore the
// older revision from its backups, run the scripts and update the manifest.
#include "removal/component.h"

#include "archive/extract.h"
#include "archive/restore.h"
#include "platform/win32.h"
#include "journal/journal.h"
#include "removal/scripts.h"
#include "removal/steprules.h"
#include "support/fileutil.h"
#include "support/log.h"
#include "support/pathsyntax.h"
#include "support/progress.h"
#include "support/runstate.h"
#include "winsys/defer.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

// A component file, a backup: any path Windows takes.
enum { ComponentPathSize = kPathSize };

// What looking for a backup archive found. A path that did not fit is kept
// apart from a missing archive: a cut path names some other file. Only an
// archive that is not there is missing; one that is there but cannot be
// read now (held by a scanner, a directory in its place) must not be passed
// over, or a removal would report success without that revision's files.
enum ComponentBackupState {
    BackupMissing = 0,
    BackupPresent = 1,
    BackupPathCut = -1,
    BackupUnreadable = -2,
};

static const char* ComponentText(const char* text) {
    return text ? text : "";
}

static int ComponentLocateBackup(const char* component, int revision, char* out, int size) {
    if (!out || size <= 0) return BackupPathCut;
    out[0] = '\0';
    char name[ComponentPathSize];
    if (!StepBackupPath(component, revision, name, sizeof name, out, size)) {
        LogWrite("Path of backup %s does not fit: `%s'\n", name, out);
        return BackupPathCut;
    }
    DWORD attributes = GetFileAttributesA(out);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        // A name Windows refuses cannot name an existing file either.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
            error == ERROR_INVALID_NAME)
            return BackupMissing;
    } else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) && FileExists(out)) {
        return BackupPresent;
    }
    LogWrite("Backup `%s' exists but cannot be read.\n", out);
    return BackupUnreadable;
}

// The backups the check pass found, by key: one of them that the commit
// then cannot find has gone since (or is hidden for a moment), which is a
// failure, not a backup that never was. A backup the removal consumes
// leaves the set.
static std::set<std::string> ComponentBackupsFound;

static std::string ComponentKeyOf(const char* path) {
    char key[2 * ComponentPathSize];
    return PathCanonicalKey(path, key, sizeof key) ? std::string(key) : std::string();
}

// The check pass notes which of the backups of revisions 0 to `previous`
// (that of `previous` already looked at: `previousState`) are there.
static void ComponentNoteBackups(const char* component, int previous, int previousState) {
    for (int i = 0; i <= previous; ++i) {
        char name[ComponentPathSize], backup[ComponentPathSize];
        if (!StepBackupPath(component, i, name, sizeof name, backup, sizeof backup)) continue;
        DWORD attributes = i == previous ? 0 : GetFileAttributesA(backup);
        bool present = i == previous ? previousState == BackupPresent
                                     : attributes != INVALID_FILE_ATTRIBUTES &&
                                           !(attributes & FILE_ATTRIBUTE_DIRECTORY);
        if (present)
            ComponentBackupsFound.insert(ComponentKeyOf(backup));
        else
            ComponentBackupsFound.erase(ComponentKeyOf(backup));
    }
}

int ComponentBackupPath(const char* component, int revision, char* out, int size) {
    return ComponentLocateBackup(component, revision, out, size) == BackupPresent;
}

// Why the check pass refused a removal, one line each, said after the
// refusal itself (ComponentCheckReasons).
static std::vector<std::string> ComponentReasons;

static void ComponentCheckReason(const char* format, const char* a, const char* b = "",
                                 int revision = 0) {
    char line[3 * ComponentPathSize];
    snprintf(line, sizeof line, format, a, b, revision);
    ComponentReasons.push_back(line);
}

void ComponentCheckReasons(int say) {
    if (say)
        for (const std::string& line : ComponentReasons)
            LogPrint("%s", line.c_str());
    ComponentReasons.clear();
}

// Why the journal could not take a copy: its directory (under TMP) is
// named with the system's error, so that the administrator looks there
// and not at the file.
static void ComponentSayJournalFull(const char* path, DWORD error, int runtimeError) {
    const char* journal = JournalDirectory();
    if (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) return; // the file, not the journal
    // The copy is made through the runtime's streams, whose error is errno's.
    const char* why = runtimeError == ENOSPC || error == ERROR_DISK_FULL ? "the disk is full"
                      : runtimeError == EACCES || error == ERROR_ACCESS_DENIED
                          ? "access is denied"
                          : "it cannot be written";
    LogPrint("The change journal in `%s' (under TMP) cannot hold a copy of it: %s (error %lu, "
             "runtime error %d).\n",
             journal && *journal ? journal : "TMP", why, (unsigned long)error, runtimeError);
}

// Remembers a file about to be deleted and holds the journal's change guard
// for its deletion (JournalDeleteBegin), leaving the journal active or paused as it
// was found: pausing an active journal here would let the extractions that
// follow overwrite files unremembered. 0: the file must be left alone.
static int ComponentChangeBegin(const char* path) {
    // After an interrupt's rollback nothing may change; that is no failure
    // of this file worth a message.
    if (JournalRollbackBegun()) return 0;
    int wasActive = JournalIsActive();
    JournalResume();
    int remembered = JournalDeleteBegin(path);
    if (!wasActive) JournalPause();
    if (!remembered && !JournalRollbackBegun()) {
        DWORD error = GetLastError();
        int runtimeError = errno;
        LogPrint("Failed to backup component file `%s'\n", path);
        ComponentSayJournalFull(path, error, runtimeError);
    }
    return remembered;
}

// Deletes a file only once the journal holds it, so a rollback can bring it
// back, and as one change: a rollback waits for the deletion (or deferral)
// to finish, and refuses it once begun. 0 when the file stays: the journal
// did not take it, or its deferral was refused.
static int ComponentRememberAndDelete(const char* path) {
    if (!ComponentChangeBegin(path)) return 0;
    int gone = FileDeleteOrDefer(path);
    JournalChangeEnd();
    return gone;
}

// A revision file's path in the install directory; 0 when it does not fit.
static int ComponentFilePath(HiveNode* node, char* path) {
    const char* relative = ComponentText(HiveNodeValue(node));
    return RunSettings.InstallDir &&
           PathJoin(RunSettings.InstallDir, relative, path, ComponentPathSize);
}

// Remembers the revision's files in one batch, so that their records are
// made durable at once before the first one is deleted; each deletion's
// guard then finds its file held. Stops at the first file the journal
// cannot take: its deletion asks again and fails as it always has, with its
// message.
static void ComponentRememberFiles(Section files) {
    if (JournalRollbackBegun()) return;
    int wasActive = JournalIsActive();
    if (!wasActive) JournalResume();
    JournalBatchBegin();
    HiveIter iter;
    HiveIterBegin(&iter, files);
    for (HiveNode* node = HiveIterNext(&iter); node; node = HiveIterNext(&iter)) {
        if (HiveNodeSection(node)) continue;
        char path[ComponentPathSize];
        if (!ComponentFilePath(node, path) || !JournalRememberForDeletion(path)) break;
    }
    HiveIterEnd(&iter);
    // Not looked at: a guard flushes what the batch could not.
    JournalBatchEnd();
    if (!wasActive) JournalPause();
}

int ComponentDeleteRevisionFiles(Section hive, const char* component, int revision) {
    Section files =
        HiveGetSection(hive, nullptr, "/Components/%s/Revisions/%d/Files", component, revision);
    if (!files) return 1;
    ComponentRememberFiles(files);
    int result = 1;
    HiveIter iter;
    HiveIterBegin(&iter, files);
    for (HiveNode* node = HiveIterNext(&iter); node; node = HiveIterNext(&iter)) {
        if (HiveNodeSection(node)) continue;
        const char* relative = ComponentText(HiveNodeValue(node));
        char path[ComponentPathSize];
        if (!ComponentFilePath(node, path)) {
            LogPrint("Path of component file `%s' does not fit.\n", relative);
            result = 0;
            break;
        }
        // Stop at the first file the journal cannot hold or that stays: the
        // removal fails and rolls back, so deleting more would only be undone.
        if (!ComponentRememberAndDelete(path)) {
            result = 0;
            break;
        }
    }
    HiveIterEnd(&iter);
    // What was remembered for deletion and stays may now be changed.
    JournalEndDeletions();
    return result;
}

static int ComponentDropInactive(Section hive, Section revisions, const char* component,
                                 int revision) {
    LogPrint("Deleting inactive revision %d of component `%s'.\n", revision, component);
    char backup[ComponentPathSize];
    int state = ComponentLocateBackup(component, revision, backup, sizeof backup);
    if (state == BackupPathCut || state == BackupUnreadable) return 0;
    // Journalled, so that a failed removal leaves the backup directory as it was.
    if (state == BackupPresent && !ComponentRememberAndDelete(backup)) return 0;
    ComponentBackupsFound.erase(ComponentKeyOf(backup));
    HiveDelete(hive, revisions, "%d", revision);
    return 1;
}

// The backup of the previous revision is missing at commit time.
static int ComponentForceRemove(Section hive, const char* component, int revision, int previous) {
    if (!ForceMode) {
        // It was there at the check: without -f its loss fails the commit.
        LogWrite("No backups for component `%s' revision %d to restore.\n", component, previous);
        return 0;
    }
    LogWrite("Force option enabled. Deleting Component Files.\n");
    if (!ComponentDeleteRevisionFiles(hive, component, revision)) return 0;
    LogWrite("Force option enabled. Deleting Hive Entry.\n");
    HiveDelete(hive, nullptr, "/Components/%s", component);
    // Nothing can bring these files back: the console says so too.
    LogPrint("Force mode: component `%s' was deleted without a backup to restore (revision %d's "
             "backup is missing); its files of revision %d are gone.\n",
             component, previous, revision);
    return 1;
}

// The backups of revisions 0 to `previous`, as a restore plans them: a
// backup whose path does not fit has no place (an empty path).
struct ComponentRestorePlan {
    std::vector<std::string> paths;
    std::vector<const char*> texts;
    int skipRewritten;

    ComponentRestorePlan(const char* component, int previous) {
        for (int i = 0; i <= previous; ++i) {
            char name[ComponentPathSize], backup[ComponentPathSize];
            paths.push_back(StepBackupPath(component, i, name, sizeof name, backup, sizeof backup)
                                ? backup
                                : "");
        }
        for (const std::string& path : paths)
            texts.push_back(path.empty() ? nullptr : path.c_str());
        // The component that goes on past a failed backup keeps what each
        // one wrote, so every one writes all of its members.
        skipRewritten = !StepPassesOverBadBackups(component);
    }
    // `texts` points into `paths`.
    ComponentRestorePlan(const ComponentRestorePlan&) = delete;
    ComponentRestorePlan& operator=(const ComponentRestorePlan&) = delete;
};

// The restore expected after the next one, and the one planned for it while
// the one before it runs.
static std::string ComponentExpected;
static int ComponentExpectedPrevious = -1;
static ArchiveRestore* ComponentAhead = nullptr;

void ComponentExpectNext(const char* component, int previous) {
    ComponentExpected = component ? component : "";
    ComponentExpectedPrevious = previous;
}

void ComponentDropAhead(void) {
    ArchiveRestoreStop(ComponentAhead);
    ComponentAhead = nullptr;
}

std::string ComponentBackupKey(const char* component) {
    char name[ComponentPathSize], backup[ComponentPathSize], key[2 * ComponentPathSize];
    if (!StepBackupPath(component, 0, name, sizeof name, backup, sizeof backup) ||
        !PathCanonicalKey(backup, key, sizeof key))
        return "";
    return key;
}

// Plans the restore of revisions 0 to `previous` from their backups, so
// that their members are decoded while the removed revision's files are
// deleted: the one planned ahead when it is this one. Then the restore
// expected after it is planned behind it.
static ArchiveRestore* ComponentPlanRestore(const char* component, int previous) {
    const char* installDir = RunSettings.InstallDir;
    ComponentRestorePlan plan(component, previous);
    int count = (int)plan.texts.size();
    ArchiveRestore* restore = nullptr;
    if (ArchiveRestoreIsFor(ComponentAhead, plan.texts.data(), count, installDir,
                            plan.skipRewritten)) {
        restore = ComponentAhead;
        ComponentAhead = nullptr;
    } else {
        ComponentDropAhead();
        restore = ArchiveRestoreStart(plan.texts.data(), count, installDir, plan.skipRewritten);
    }
    // Never the backups this step consumes: another spelling of its name
    // is the same files.
    std::string key = ComponentExpected.empty() ? "" : ComponentBackupKey(component);
    if (!key.empty() && ComponentBackupKey(ComponentExpected.c_str()) != key) {
        ComponentRestorePlan next(ComponentExpected.c_str(), ComponentExpectedPrevious);
        ComponentAhead = ArchiveRestoreStartAfter(
            restore, next.texts.data(), (int)next.texts.size(), installDir, next.skipRewritten);
    }
    ComponentExpected.clear();
    return restore;
}

// Extracts the backups of revisions 0 to `previous` over the install
// directory, and consumes the backup of `previous` once it is restored.
static int ComponentRestoreBackups(const char* component, int previous, ArchiveRestore* restore) {
    const char* installDir = RunSettings.InstallDir;
    int lenient = StepPassesOverBadBackups(component);
    for (int i = 0; i <= previous; ++i) {
        char backup[ComponentPathSize];
        int state = ComponentLocateBackup(component, i, backup, sizeof backup);
        if (state == BackupMissing) {
            // That of `previous` was found a moment ago; force mode passes
            // over what is missing on purpose.
            bool found = i == previous || ComponentBackupsFound.count(ComponentKeyOf(backup));
            if (!found || ForceMode) continue;
            LogWrite("Backup `%s' was there and cannot be found now.\n", backup);
            return 0;
        }
        int error;
        if (state == BackupPresent &&
            ArchiveRestoreExtract(restore, i, backup, installDir, &error)) {
            if (i == previous) {
                if (!ComponentRememberAndDelete(backup)) return 0;
                ComponentBackupsFound.erase(ComponentKeyOf(backup));
            }
            continue;
        }
        if (!lenient) return 0;
    }
    return 1;
}

// The manifest's entry changes only once the files are done: a component
// that fails part-way leaves its entry as it was, so that the files put
// back by the journal and the entry agree again.
static int ComponentDowngrade(Section hive, Section revisions, const char* component, int revision,
                              int previous) {
    const char* installDir = RunSettings.InstallDir;
    if (previous == 0) ScriptsRun(hive, component, installDir, installDir, "Uninstall");
    LogPrint("Downgrading component `%s' rev %d to rev %d.\n", component, revision, previous);
    ProgressLabel(component);
    ArchiveRestore* restore = ComponentPlanRestore(component, previous);
    int result = ComponentDeleteRevisionFiles(hive, component, revision);
    if (result) {
        LogWrite("Restoring %s revision %d from backups to: %s\n", component, previous,
                 ComponentText(installDir));
        result = ComponentRestoreBackups(component, previous, restore);
    }
    ArchiveRestoreStop(restore);
    // The Uninstall scripts ran: their PostUninstall counterparts run too,
    // however far the step got, so that no script is left half done.
    if (previous == 0) ScriptsRun(hive, component, installDir, installDir, "PostUninstall");
    if (!result) return 0;
    if (previous == 0) {
        LogPrint("Removing last patch against component %s\n", component);
        HiveDelete(hive, nullptr, "/Components/%s", component);
    } else {
        HiveDelete(hive, revisions, "%d", revision);
        HiveSetInt(hive, nullptr, previous, "/Components/%s/CurrentRevision", component);
    }
    return 1;
}

static int ComponentRollbackCurrent(Section hive, Section revisions, const char* component,
                                    int revision, int mode) {
    LogWrite("Downgrading or removing component\n");
    int previous = StepPreviousRevision(revisions, revision);
    char backup[ComponentPathSize];
    int state = ComponentLocateBackup(component, previous, backup, sizeof backup);
    LogWrite("Status after looking for backup files: %d.\n", state == BackupPresent);
    if (mode == ComponentCheck) ComponentNoteBackups(component, previous, state);
    if (state == BackupPresent) {
        if (mode != ComponentCommit) return 1;
        return ComponentDowngrade(hive, revisions, component, revision, previous);
    }
    if (mode != ComponentCommit) {
        if (state == BackupMissing) {
            LogWrite("No backups for component `%s' revision %d to restore.\n", component,
                     previous);
            if (!ForceMode)
                ComponentCheckReason("The backup `%s' of component `%s' revision %d is missing.\n",
                                     backup, component, previous);
        }
        return 0;
    }
    // A cut path says nothing about whether the backup exists, and one that
    // cannot be read is not missing: neither lets force mode delete the files.
    if (state != BackupMissing) return 0;
    return ComponentForceRemove(hive, component, revision, previous);
}

int ComponentRollback(int revision, const char* component, Section hive, int mode) {
    if (!component) return 0;
    Section revisions = HiveGetSection(hive, nullptr, "/Components/%s/Revisions", component);
    if (!revisions) {
        LogWrite("Layout of hive file does not match expected format.");
        if (mode == ComponentCheck)
            ComponentCheckReason(
                "Component `%s' is not described in the manifest (it has no Revisions).\n",
                component);
        return 0;
    }
    StepChoice step = StepChoose(hive, revisions, component, revision);
    LogWrite("Active Revision is %d. Revision is %d. Reference count is: %d.\n", step.current,
             revision, step.refs);
    if (step.kind == StepShared) {
        if (mode == ComponentCommit)
            HiveSetInt(hive, revisions, step.refs - 1, "%d/RefCount", revision);
        return 1;
    }
    if (step.kind == StepInactive) {
        if (mode != ComponentCommit) return 1;
        return ComponentDropInactive(hive, revisions, component, revision);
    }
    return ComponentRollbackCurrent(hive, revisions, component, revision, mode);
}
