// The front end's run: everything it needs is checked first, so a missing
// piece leaves the product exactly as it was; then fixwright removes every
// patch, and the product's own uninstall command runs only when the
// manifest, read again, lists none.
#include "fwunist.h"

#include "hive/hivefile.h"
#include "platform/win32.h"
#include "support/fileutil.h"
#include "support/log.h"
#include "support/process.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

const char kUninstallKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const int kPathSize = 512;
const int kCommandSize = 1024;
// fixwright's exit codes with -e that stop the uninstallation before the
// product's command: interrupted (and rolled back), failed, another removal
// running. -1: it could not be started, or was interrupted without -e.
const int kInterrupted = 1602;
const int kRemovalFailed = 1603;
const int kRemovalBusy = 1618;
const int kNotStarted = -1;

// fixwright finds the product's manifest from its own directory, as here.
const char* const kManifestCandidates[] = {".manifest.hive", "..\\.manifest.hive",
                                           "..\\patches\\.manifest.hive"};

struct FrontEnd {
    const char* key;
    char directory[kPathSize]; // the directory holding this program and fixwright.exe
    char fixwright[kPathSize];
    char logPath[kPathSize];    // empty when no manifest names one
    char manifest[kPathSize];   // the manifest fixwright finds, empty when none loads
    char command[kCommandSize]; // the product's own uninstall command, expanded
};

// Appends one tagged line to the install log, when there is one; the log is
// opened around each line, so fixwright can append between them.
void Log(const FrontEnd& run, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Log(const FrontEnd& run, const char* format, ...) {
    if (!run.logPath[0]) return;
    FILE* stream = RuntimeFopen(run.logPath, "a");
    if (!stream) return;
    char message[kCommandSize];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    LogSetFile(stream);
    LogWrite("%s", message);
    LogSetFile(nullptr);
    fclose(stream);
}

// A failure of the front end itself: one line on standard error and in the log.
int Fail(const FrontEnd& run, const char* format, ...) __attribute__((format(printf, 2, 3)));
int Fail(const FrontEnd& run, const char* format, ...) {
    char message[kCommandSize];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    fprintf(stderr, "fwunist: %s\n", message);
    Log(run, "%s\n", message);
    return kFwunistFailed;
}

int FindDirectory(FrontEnd* run) {
    char program[kPathSize];
    DWORD length = GetModuleFileNameA(nullptr, program, sizeof program);
    if (length == 0 || length >= sizeof program) return 0;
    return PathDirName(program, run->directory, sizeof run->directory) > 0 &&
           PathJoin(run->directory, "fixwright.exe", run->fixwright, sizeof run->fixwright);
}

// The install log as fixwright names it: /Product/InstallLog of the first
// manifest it would find, relative to this directory ("patch.log" when the
// manifest names none). Left empty when no manifest loads.
void FindLog(FrontEnd* run) {
    run->logPath[0] = '\0';
    run->manifest[0] = '\0';
    for (const char* candidate : kManifestCandidates) {
        char path[kPathSize];
        if (!PathJoin(run->directory, candidate, path, sizeof path)) continue;
        Hive hive;
        HiveInit(&hive);
        if (HiveLoad(hive, path) == 0) {
            snprintf(run->manifest, sizeof run->manifest, "%s", path);
            const char* log = HiveGetString(hive, nullptr, "/Product/InstallLog");
            if (!log) log = "patch.log";
            if (PathIsAbsolute(log))
                snprintf(run->logPath, sizeof run->logPath, "%s", log);
            else if (!PathJoin(run->directory, log, run->logPath, sizeof run->logPath))
                run->logPath[0] = '\0';
            HiveFree(hive);
            return;
        }
        HiveFree(hive);
    }
}

// The product's own command from Fixwright_Uninst, expanded when it is a
// REG_EXPAND_SZ. Returns 0 after saying what is missing.
int ReadCommand(FrontEnd* run) {
    char path[kPathSize];
    int length = snprintf(path, sizeof path, "%s\\%s", kUninstallKey, run->key);
    HKEY key;
    if (length < 0 || length >= (int)sizeof path ||
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        Fail(*run, "the product's uninstall entry HKLM\\%s\\%s is missing", kUninstallKey,
             run->key);
        return 0;
    }
    char saved[kCommandSize];
    DWORD type = REG_NONE;
    DWORD size = sizeof saved - 1;
    LONG status = RegQueryValueExA(key, "Fixwright_Uninst", nullptr, &type, (LPBYTE)saved, &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        Fail(*run,
             "the uninstall entry %s holds no Fixwright_Uninst (the product's own uninstall "
             "command, which fixwright -u keeps there)",
             run->key);
        return 0;
    }
    saved[size] = '\0';
    if (type == REG_SZ) {
        snprintf(run->command, sizeof run->command, "%s", saved);
        return 1;
    }
    if (!FwunistExpand(saved, run->command, sizeof run->command)) {
        Fail(*run, "the uninstall command of %s does not fit %d characters once expanded", run->key,
             kCommandSize - 1);
        return 0;
    }
    return 1;
}

// What fixwright's -e code says, for the line that explains why patches remain.
const char* RemovalMeaning(int code) {
    switch (code) {
    case 0:
        return "every patch removed";
    case 3010:
        return "removed; files wait for the next restart";
    case kInterrupted:
        return "interrupted and rolled back";
    case kRemovalFailed:
        return "a removal failed and was rolled back, or its rollback is incomplete";
    case 1605:
        return "no installed patch matched";
    case kRemovalBusy:
        return "another removal of the product is in progress";
    case 2:
        return "the manifest could not be found or loaded";
    case kNotStarted:
        return "fixwright could not be started, or was interrupted";
    default:
        return "see the install log";
    }
}

// The patches the manifest still lists after the removal, read afresh from
// the file. 0 when it cannot be read: whether patches remain is unknown.
int PatchesLeft(const FrontEnd& run, std::vector<std::string>* left) {
    left->clear();
    if (!run.manifest[0]) return 0;
    Hive hive;
    HiveInit(&hive);
    if (HiveLoad(hive, run.manifest) != 0) {
        HiveFree(hive);
        return 0;
    }
    Section patches = HiveGetSection(hive, nullptr, "/Patches");
    if (patches) {
        HiveIter iter;
        HiveIterBegin(&iter, patches);
        while (HiveNode* node = HiveIterNext(&iter))
            if (node->kind != HiveValue) left->push_back(HiveNodeName(node));
        HiveIterEnd(&iter);
    }
    HiveFree(hive);
    return 1;
}

// The code the front end ends with when the product stays installed: the
// -e code when it says why, else 1603 (the Control Panel reads both as a
// failed uninstallation).
int StoppedCode(int removed) {
    if (removed == kInterrupted || removed == kRemovalFailed || removed == kRemovalBusy)
        return removed;
    return kRemovalFailed;
}

// Patches remain (or nobody can tell): says which and why, console and log,
// and runs nothing more.
int StopWithPatchesLeft(const FrontEnd& run, int removed, int known,
                        const std::vector<std::string>& left) {
    Fail(run, "fixwright -e -R \"*\" ended with exit code %d (%s)", removed,
         RemovalMeaning(removed));
    if (!known && run.manifest[0]) {
        Fail(run, "the manifest %s cannot be read again, so whether patches remain is unknown",
             run.manifest);
    } else if (!known) {
        Fail(run, "no manifest is found beside or above this program, so whether patches "
                  "remain is unknown");
    } else {
        Fail(run, "%d patch(es) remain installed:", (int)left.size());
        for (const std::string& name : left)
            Fail(run, "  %s", name.c_str());
    }
    Fail(run,
         "the product was not uninstalled; see the install log %s for why each removal "
         "failed, mend that and uninstall again",
         run.logPath[0] ? run.logPath : "(none named)");
    return StoppedCode(removed);
}

} // namespace

int FwunistRun(const char* key) {
    FrontEnd run = {};
    run.key = key;
    LogPushLevel('F');
    if (!FindDirectory(&run)) return Fail(run, "cannot find the directory of this program");
    FindLog(&run);
    Log(run, "Uninstall front end for %s\n", key);
    if (GetFileAttributesA(run.fixwright) == INVALID_FILE_ATTRIBUTES)
        return Fail(run, "%s is missing: the front end needs fixwright beside it", run.fixwright);
    if (!ReadCommand(&run)) return kFwunistFailed;

    char removeAll[kCommandSize];
    snprintf(removeAll, sizeof removeAll, "\"%s\" -e -R \"*\"", run.fixwright);
    Log(run, "Removing every patch: %s\n", removeAll);
    int removed = ProcessRun(removeAll, run.directory, 1);
    if (removed == kInterrupted || removed == kNotStarted) {
        // Interrupted from the console (or not started at all): the user
        // stopped the uninstallation, so the product's command is not run.
        Fail(run, "fixwright was interrupted or could not start; the product was not "
                  "uninstalled");
        return StoppedCode(removed);
    }
    if (removed != 0) Log(run, "fixwright ended with exit code %d\n", removed);
    // The manifest is the record of what is installed: whatever the code
    // said, the product goes only when it lists no patch.
    std::vector<std::string> left;
    int known = PatchesLeft(run, &left);
    if (!known || !left.empty()) return StopWithPatchesLeft(run, removed, known, left);

    Log(run, "Running the product's uninstall command: %s\n", run.command);
    int result = ProcessRun(run.command, nullptr, 1);
    if (result == -1)
        Log(run, "The product's uninstall command could not be started, or ended with exit "
                 "code -1\n");
    else
        Log(run, "The product's uninstall command ended with exit code %d\n", result);
    return result;
}
