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
#include "support/log.h"
#include "support/runstate.h"
#include "winsys/product.h"
#include "winsys/uninstall.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static PlatformLock PatchTransactionMutex;

void PatchTransactionLock(void) {
    PlatformLockEnter(&PatchTransactionMutex);
}
void PatchTransactionUnlock(void) {
    PlatformLockLeave(&PatchTransactionMutex);
}

// The install log is open for the whole removal. Opening and closing it is
// locked so that the interrupt handler never writes to a stream being closed.
static FILE* PatchLogOpen(void) {
    PatchTransactionLock();
    FILE* log = RuntimeFopen(RunSettings.InstallLog, "a");
    LogSetFile(log);
    PatchTransactionUnlock();
    return log;
}

static void PatchLogClose(FILE* log) {
    if (!log) return;
    PatchTransactionLock();
    LogSetFile(nullptr);
    fclose(log);
    PatchTransactionUnlock();
}

// Calls `step` for every component the patch uses, in walk order, with the
// revision the patch installed; stops at the first 0 unless ForceMode is on.
// The result is 0 when a component failed and stopped the pass.
template <typename Step> static int PatchForEachComponent(Section hive, Section uses, Step step) {
    int result = 1;
    HiveIter iter;
    HiveIterBegin(&iter, uses);
    while (HiveNode* node = HiveIterNext(&iter)) {
        const char* component = HiveNodeName(node);
        int revision = HiveGetInt(hive, uses, -1, "%s", component);
        if (step(component, revision)) continue;
        if (!ForceMode) {
            result = 0;
            break;
        }
    }
    HiveIterEnd(&iter);
    return result;
}

static int PatchCheck(Section hive, Section uses) {
    return PatchForEachComponent(hive, uses, [hive](const char* component, int revision) {
        return ComponentRollback(revision, component, hive, ComponentCheck);
    });
}

static int PatchCommit(Section hive, Section uses) {
    return PatchForEachComponent(hive, uses, [hive](const char* component, int revision) {
        if (ComponentRollback(revision, component, hive, ComponentCommit)) return 1;
        LogWrite("Unexpected error committing removal of component %s revision %d.\n", component,
                 revision);
        return 0;
    });
}

// A removal never runs without a journal to undo it: 1 when one was started.
static int PatchJournalStart(const char* name) {
    if (!ScratchDir) {
        LogPrint("Cannot create a scratch directory; patch `%s' was not removed.\n", name);
        return 0;
    }
    PatchTransactionLock();
    int started = JournalStart(ScratchDir);
    PatchTransactionUnlock();
    if (!started)
        LogPrint("Cannot start the change journal in `%s'; patch `%s' was not removed.\n",
                 ScratchDir, name);
    return started;
}

static void PatchRollback(void) {
    PatchTransactionLock();
    PatchAbort();
    JournalClose();
    PatchTransactionUnlock();
}

// The commit point. The patch leaves the hive and the manifest is saved; a
// saved removal is final, so the journal is discarded and only then is the
// patch's own uninstall entry deleted. 0 when the save failed (the caller
// rolls the files back; the hive keeps the change, and the driver reloads).
static int PatchCommitPoint(Section hive, Section patches, const char* name,
                            const char* manifestPath) {
    Section patch = HiveGetSectionLiteral(hive, patches, "%s", name);
    const char* keyText = patch ? HiveGetStringLiteral(hive, patch, "AddRemoveKey") : nullptr;
    // The key's text lives in the patch's entry, which goes first.
    char* addRemoveKey = keyText ? strdup(keyText) : nullptr;
    int keyKept = keyText == nullptr || addRemoveKey != nullptr;
    HiveDeleteLiteral(hive, patches, "%s", name);

    PatchTransactionLock();
    int saved = keyKept && manifestPath && HiveSave(hive, manifestPath) == 0;
    if (saved) {
        JournalClose();
        if (addRemoveKey) UninstallKeyDelete(addRemoveKey);
        LogPrint("Successfully removed patch `%s'.\n", name);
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
    if (!PatchCheck(hive, uses)) {
        LogPrint("Failed to remove patch `%s' because one or more components were missing "
                 "backups.\n",
                 name);
        return 0;
    }
    if (!PatchJournalStart(name)) return 0;
    if (RunSettings.ServiceName && RunSettings.LockName) *stopOutcome = ProductStop();
    int result = *stopOutcome != StopFailed && PatchCommit(hive, uses);
    if (result) {
        result = PatchCommitPoint(hive, patches, name, manifestPath);
    } else if (*stopOutcome != StopFailed) {
        // Whatever the result, the patch leaves the hive; the driver reloads
        // the manifest after a failure so this never reaches the file.
        HiveDeleteLiteral(hive, patches, "%s", name);
    }
    if (!result) PatchRollback();
    return result;
}

int PatchRemove(Section hive, const char* name, int* stopOutcome, const char* manifestPath) {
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

// Whether the walk takes the patch named `name`.
static int PatchMatches(const char* name, const char* pattern) {
    if (strcmp(pattern, "*") == 0) return 1;
    return strstr(name, pattern) != nullptr;
}

int PatchRemoveMatching(int* stopReport, Section hive, const char* pattern,
                        const char* manifestPath) {
    int result = 1;
    Section patches = HiveGetSection(hive, nullptr, "/Patches");
    if (!patches || !pattern || !*pattern) return 1;
    if (strcmp(pattern, "*") == 0) ForceMode = 1;
    HiveIter iter;
    HiveIterBegin(&iter, patches);
    while (HiveNode* node = HiveIterNext(&iter)) {
        if (node->kind == HiveValue || !PatchMatches(HiveNodeName(node), pattern)) continue;
        int outcome = StopNothingAsService;
        int removed = PatchRemove(hive, HiveNodeName(node), &outcome, manifestPath);
        if (outcome == StopServiceStopped) *stopReport = StopServiceStopped;
        if (!removed) {
            result = 0;
            break;
        }
    }
    HiveIterEnd(&iter);
    return result;
}
