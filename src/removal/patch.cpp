// The patch removal transaction: every component of the patch is checked,
// then the product is stopped and every component committed under the
// change journal. Saving the manifest is the commit point; anything that
// fails before it is rolled back.
#include "removal/patch.h"

#include "hive/hivefile.h"
#include "journal/journal.h"
#include "platform/win32.h"
#include "removal/abort.h"
#include "removal/component.h"
#include "removal/marker.h"
#include "removal/steprules.h"
#include "support/log.h"
#include "support/runstate.h"
#include "winsys/product.h"
#include "winsys/uninstall.h"

#include <algorithm>
#include <set>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

static PlatformLock PatchTransactionMutex;

void PatchTransactionLock(void) {
    PlatformLockEnter(&PatchTransactionMutex);
}
void PatchTransactionUnlock(void) {
    PlatformLockLeave(&PatchTransactionMutex);
}

FILE* PatchLogOpen(void) {
    PatchTransactionLock();
    FILE* log = RuntimeFopen(RunSettings.InstallLog, "a");
    LogSetFile(log);
    PatchTransactionUnlock();
    return log;
}

void PatchLogClose(FILE* log) {
    if (!log) return;
    PatchTransactionLock();
    LogSetFile(nullptr);
    fclose(log);
    PatchTransactionUnlock();
}

// The components the patch uses, in walk order, each with the revision the
// patch installed. Read before any step runs: a step may change the hive.
struct PatchUse {
    std::string component;
    int revision;
};

static std::vector<PatchUse> PatchUses(Section hive, Section uses) {
    std::vector<PatchUse> list;
    HiveIter iter;
    HiveIterBegin(&iter, uses);
    while (HiveNode* node = HiveIterNext(&iter)) {
        const char* component = HiveNodeName(node);
        list.push_back({component, HiveGetInt(hive, uses, -1, "%s", component)});
    }
    HiveIterEnd(&iter);
    return list;
}

// Every component must pass, unless ForceMode passes over those that fail.
static int PatchCheck(Section hive, const std::vector<PatchUse>& uses) {
    for (const PatchUse& use : uses)
        if (!ComponentRollback(use.revision, use.component.c_str(), hive, ComponentCheck) &&
            !ForceMode)
            return 0;
    return 1;
}

// Commits one component. A component that fails is never left half done:
// without ForceMode the whole removal rolls back; with it, the component
// is first put back exactly as it was when it began (its files and its
// backups, through a journal savepoint; its manifest entry was not changed)
// and then passed over, and *kept is set. 0: the removal must roll back.
static int PatchCommitOne(Section hive, const PatchUse& use, int* kept) {
    const char* component = use.component.c_str();
    int mark = JournalSavepoint();
    if (ComponentRollback(use.revision, component, hive, ComponentCommit)) return 1;
    LogWrite("Unexpected error committing removal of component %s revision %d.\n", component,
             use.revision);
    if (!ForceMode || JournalRollbackBegun()) return 0;
    // One the manifest does not describe has nothing installed, and its
    // step changed nothing: it is passed over as it is.
    if (!HiveGetSection(hive, nullptr, "/Components/%s/Revisions", component)) return 1;
    if (!mark || !JournalRollbackToSavepoint(mark)) {
        LogPrint("Component `%s' cannot be put back as it was: the whole removal is rolled "
                 "back.\n",
                 component);
        return 0;
    }
    LogPrint("Component `%s' could not be removed and was put back as it was.\n", component);
    *kept = 1;
    return 1;
}

// The patches the walk takes, in its order, and the place of the one after
// the current patch: for the restores expected next. None outside a walk.
static const std::vector<std::string>* PatchWalk = nullptr;
static size_t PatchWalkNext = 0;

// Tells the component steps which restore is expected after the one of use
// `index`, if any: the first later use, in this patch or the patches
// removed after it, whose component is at the revision it removes; none
// once a component comes up a second time (by its backups' name), since its
// own steps change it.
static void PatchExpectNext(Section hive, const std::vector<PatchUse>& uses, size_t index) {
    ComponentExpectNext(nullptr, 0);
    std::set<std::string> seen;
    for (size_t i = 0; i <= index && i < uses.size(); ++i)
        seen.insert(ComponentBackupKey(uses[i].component.c_str()));
    std::vector<PatchUse> ahead(uses.begin() + std::min(index + 1, uses.size()), uses.end());
    Section patches = HiveGetSection(hive, nullptr, "/Patches");
    for (size_t later = PatchWalkNext;; ++later) {
        for (const PatchUse& use : ahead) {
            std::string key = ComponentBackupKey(use.component.c_str());
            if (key.empty() || !seen.insert(key).second) return;
            const char* component = use.component.c_str();
            Section revisions =
                HiveGetSection(hive, nullptr, "/Components/%s/Revisions", component);
            if (!revisions) continue;
            StepChoice step = StepChoose(hive, revisions, component, use.revision);
            if (step.kind != StepCurrent) continue;
            ComponentExpectNext(component, StepPreviousRevision(revisions, use.revision));
            return;
        }
        if (!PatchWalk || later >= PatchWalk->size() || !patches) return;
        Section patch = HiveGetSectionLiteral(hive, patches, "%s", (*PatchWalk)[later].c_str());
        Section patchUses = patch ? HiveGetSection(hive, patch, "Uses") : nullptr;
        if (!patchUses) return;
        ahead = PatchUses(hive, patchUses);
    }
}

// The commit pass. `kept` receives the components put back and passed over.
static int PatchCommit(Section hive, const std::vector<PatchUse>& uses,
                       std::vector<std::string>* kept) {
    for (size_t i = 0; i < uses.size(); ++i) {
        int passedOver = 0;
        PatchExpectNext(hive, uses, i);
        int committed = PatchCommitOne(hive, uses[i], &passedOver);
        ComponentExpectNext(nullptr, 0);
        if (!committed) return 0;
        if (passedOver) kept->push_back(uses[i].component);
    }
    return 1;
}

// A patch removed but for the components put back stays listed with those
// alone, so that a later run can remove them once their cause is mended.
static void PatchKeepOnly(Section hive, Section uses, const std::vector<std::string>& kept) {
    for (const PatchUse& use : PatchUses(hive, uses))
        if (std::find(kept.begin(), kept.end(), use.component) == kept.end())
            HiveDeleteLiteral(hive, uses, "%s", use.component.c_str());
}

// A removal never runs without a journal to undo it: 1 when one was started.
static int PatchJournalStart(const char* name) {
    if (!ScratchDir) {
        LogPrint("Cannot create a scratch directory; patch `%s' was not removed.\n", name);
        return 0;
    }
    PatchTransactionLock();
    int started = JournalStart(ScratchDir);
    // A recovery that finds this noted but no journal knows that changes
    // were made that nothing can undo any more.
    int noted = started && MarkerNote("journal", "open");
    if (started && !noted) JournalClose();
    PatchTransactionUnlock();
    if (!started)
        LogPrint("Cannot start the change journal in `%s'; patch `%s' was not removed.\n",
                 ScratchDir, name);
    else if (!noted)
        LogPrint("Cannot write the removal lock beside the manifest; patch `%s' was not removed.\n",
                 name);
    return noted;
}

void PatchJournalClose(void) {
    // Noted before the deletion: a death in between leaves a journal to
    // finish again, never a marker that says one is missing.
    if (JournalDirectory() && !JournalKeptAtClose()) MarkerNote("journal", "closed");
    JournalCloseSetAside();
}

// Written at the commit point, under the transaction lock.
static char PatchRemovedName[512];

const char* PatchLastRemoved(void) {
    return PatchRemovedName[0] ? PatchRemovedName : nullptr;
}

// Set when a rollback of this run left something undone.
static int PatchUnfinished = 0;

int PatchRollbackUnfinished(void) {
    return PatchUnfinished;
}

static void PatchRollback(void) {
    ComponentDropAhead(); // what it decodes will not be written
    PatchTransactionLock();
    if (!PatchAbort()) PatchUnfinished = 1;
    PatchJournalClose();
    PatchTransactionUnlock();
}

// Tells the removal lock which patch this is and, for the step after the
// commit point, its own uninstall entry. 0: the removal must not begin.
static int PatchNoteMarker(Section hive, Section patches, const char* name) {
    Section patch = HiveGetSectionLiteral(hive, patches, "%s", name);
    const char* key = patch ? HiveGetStringLiteral(hive, patch, "AddRemoveKey") : nullptr;
    if (MarkerNote("patch", name) && MarkerNote("key", key ? key : "")) return 1;
    LogPrint("Cannot write the removal lock beside the manifest; patch `%s' was not removed.\n",
             name);
    return 0;
}

// Stops the product. The lock learns first that the service may be stopped
// from here on, so that a run that dies during or after the stop still has
// it started again by the next run.
static int PatchStopProduct(void) {
    if (!RunSettings.ServiceName || !RunSettings.LockName) return StopNothingAsService;
    // A service whose state cannot be read may be running too.
    if (ServiceStateRead(RunSettings.ServiceName, RunSettings.LockName, nullptr) !=
            ServiceKnownStopped &&
        !MarkerNote("restart", "1"))
        return StopFailed;
    return ProductStop();
}

// Saves the manifest as the journal's last change: it is remembered like
// any file (with the new file the save writes beside it and the aside an
// older system's replacement makes), so a removal that dies before its
// commit is recorded rolls the manifest back with everything else.
static int PatchSaveManifest(Section hive, const char* manifestPath) {
    if (!manifestPath) return 0;
    std::string fresh = std::string(manifestPath) + ".new";
    std::string aside = std::string(manifestPath) + ".old";
    // A paused journal records nothing: it is active for these records.
    int wasActive = JournalIsActive();
    JournalResume();
    // The save replaces the file whole (it never writes it in place), so
    // the journal may keep the old one by a link rather than a copy.
    int held = JournalDeleteBegin(manifestPath);
    int remembered = held && JournalRemember(fresh.c_str()) && JournalRemember(aside.c_str());
    if (!wasActive) JournalPause();
    if (!held) return 0;
    int saved = remembered && HiveSaveKept(hive, manifestPath) == 0;
    JournalChangeEnd();
    if (!saved) return 0;
    if (JournalMarkCommitted()) return 1;
    LogPrint("Cannot record the commit in the change journal.\n");
    return 0;
}

// The commit point. The patch leaves the hive (or keeps only the components
// put back) and the manifest is saved; a saved removal is final, so only
// then is the patch's own uninstall entry deleted, and then the journal. 0
// when the save failed (the caller rolls the files back, the manifest
// included; the hive keeps the change, and the driver reloads).
static int PatchCommitPoint(Section hive, Section patches, Section uses, const char* name,
                            const char* manifestPath, const std::vector<std::string>& kept) {
    Section patch = HiveGetSectionLiteral(hive, patches, "%s", name);
    const char* keyText = patch ? HiveGetStringLiteral(hive, patch, "AddRemoveKey") : nullptr;
    // The key's text lives in the patch's entry, which goes first.
    char* addRemoveKey = keyText && kept.empty() ? strdup(keyText) : nullptr;
    int keyKept = !keyText || !kept.empty() || addRemoveKey;
    if (kept.empty())
        HiveDeleteLiteral(hive, patches, "%s", name);
    else
        PatchKeepOnly(hive, uses, kept);

    PatchTransactionLock();
    int saved = keyKept && PatchSaveManifest(hive, manifestPath);
    if (saved) {
        if (addRemoveKey) UninstallKeyDelete(addRemoveKey);
        PatchJournalClose();
        snprintf(PatchRemovedName, sizeof PatchRemovedName, "%s", name);
        if (kept.empty())
            LogPrint("Successfully removed patch `%s'.\n", name);
        else
            LogPrint("Patch `%s' was removed but for %d component(s) put back as they were; it "
                     "stays listed with them.\n",
                     name, (int)kept.size());
    } else {
        LogPrint("Cannot save the manifest `%s'; patch `%s' was not removed.\n",
                 manifestPath ? manifestPath : "", name);
    }
    PatchTransactionUnlock();
    free(addRemoveKey);
    return saved;
}

// The removal once its log is open: check, journal, stop, commit, and the
// commit point or the rollback.
static int PatchRemoveLogged(Section hive, Section patches, Section uses, const char* name,
                             int* stopOutcome, const char* manifestPath) {
    const std::vector<PatchUse> list = PatchUses(hive, uses);
    if (!PatchCheck(hive, list)) {
        LogPrint("Failed to remove patch `%s' because one or more components were missing "
                 "backups.\n",
                 name);
        ComponentCheckReasons(1);
        return 0;
    }
    ComponentCheckReasons(0);
    if (!PatchNoteMarker(hive, patches, name) || !PatchJournalStart(name)) return 0;
    *stopOutcome = PatchStopProduct();
    std::vector<std::string> kept;
    int result = *stopOutcome != StopFailed && PatchCommit(hive, list, &kept);
    if (result) {
        result = PatchCommitPoint(hive, patches, uses, name, manifestPath, kept);
    } else if (*stopOutcome != StopFailed) {
        // Whatever the result, the patch leaves the hive; the driver reloads
        // the manifest after a failure so this never reaches the file.
        HiveDeleteLiteral(hive, patches, "%s", name);
    }
    if (!result) PatchRollback();
    return result;
}

static int PatchRemoveOne(Section hive, const char* name, int* stopOutcome,
                          const char* manifestPath) {
    *stopOutcome = StopNothingAsService;
    // Deleting the patch's entry releases the name the hive holds, which may
    // be the very text the caller passed.
    char* own = strdup(name ? name : "");
    if (!own) return 0;
    Section patches = HiveGetSection(hive, nullptr, "/Patches");
    Section patch = patches ? HiveGetSectionLiteral(hive, patches, "%s", own) : nullptr;
    Section uses = patch ? HiveGetSection(hive, patch, "Uses") : nullptr;
    if (!uses) {
        printf("Couldn't find patch `%s' to remove.\n", own);
        free(own);
        return 0;
    }
    FILE* log = PatchLogOpen();
    LogPushLevel('U');
    LogSeparator();
    LogPrint("\nUninstalling: %s\n", own);
    int result = PatchRemoveLogged(hive, patches, uses, own, stopOutcome, manifestPath);
    PatchLogClose(log);
    free(own);
    return result;
}

int PatchRemove(Section hive, const char* name, int* stopOutcome, const char* manifestPath) {
    int removed = PatchRemoveOne(hive, name, stopOutcome, manifestPath);
    ComponentDropAhead();
    return removed;
}

// Whether the walk takes the patch named `name`.
static int PatchMatches(const char* name, const char* pattern) {
    if (strcmp(pattern, "*") == 0) return 1;
    return strstr(name, pattern) != nullptr;
}

// Whether the walk takes the hive node: a patch's Section of a matching name.
static int PatchWalked(HiveNode* node, const char* pattern) {
    return node->kind != HiveValue && PatchMatches(HiveNodeName(node), pattern);
}

int PatchRemoveMatching(int* stopReport, Section hive, const char* pattern,
                        const char* manifestPath) {
    int result = 1;
    Section patches = HiveGetSection(hive, nullptr, "/Patches");
    if (!patches || !pattern || !*pattern) return 1;
    if (strcmp(pattern, "*") == 0) ForceMode = 1;
    std::vector<std::string> walked; // the patches the walk takes, in its order
    HiveIter iter;
    HiveIterBegin(&iter, patches);
    while (HiveNode* node = HiveIterNext(&iter))
        if (PatchWalked(node, pattern)) walked.push_back(HiveNodeName(node));
    HiveIterEnd(&iter);
    PatchWalk = &walked;
    PatchWalkNext = 0;
    HiveIterBegin(&iter, patches);
    while (HiveNode* node = HiveIterNext(&iter)) {
        if (!PatchWalked(node, pattern)) continue;
        ++PatchWalkNext;
        int outcome = StopNothingAsService;
        int removed = PatchRemoveOne(hive, HiveNodeName(node), &outcome, manifestPath);
        if (outcome == StopServiceStopped) *stopReport = StopServiceStopped;
        if (!removed) {
            result = 0;
            break;
        }
    }
    HiveIterEnd(&iter);
    PatchWalk = nullptr;
    PatchWalkNext = 0;
    ComponentDropAhead();
    return result;
}
