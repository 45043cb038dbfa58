// Maintenance scripts: the command lines of a component's "Uninstall" or
// "PostUninstall" section, run in script-name order.
#include "removal/scripts.h"

#include "journal/journal.h"
#include "platform/win32.h"
#include "support/fileutil.h"
#include "support/log.h"
#include "support/process.h"
#include "support/runstate.h"

#include <string.h>

static const char kInstallDirToken[] = "$INSTALLDIR";
static const char kTempDirToken[] = "$TEMPDIR";

int ScriptNameAfter(const char* a, const char* b) {
    if (!a) return 0;
    if (!b) return 1;
    size_t lengthA = strlen(a);
    size_t lengthB = strlen(b);
    if (lengthA != lengthB) return lengthA > lengthB;
    for (size_t i = 0; i < lengthA; ++i) {
        // Signed on purpose: bytes from 128 up sort before every 7-bit character.
        signed char ca = (signed char)a[i];
        signed char cb = (signed char)b[i];
        if (ca != cb) return ca > cb;
    }
    return 0;
}

HiveNode* ScriptsNext(Section scripts, const char* last) {
    HiveNode* best = nullptr;
    HiveIter iter;
    HiveIterBegin(&iter, scripts);
    for (HiveNode* node = HiveIterNext(&iter); node; node = HiveIterNext(&iter)) {
        const char* name = HiveNodeName(node);
        if (!ScriptNameAfter(name, last)) continue;
        if (!best || ScriptNameAfter(HiveNodeName(best), name)) best = node;
    }
    HiveIterEnd(&iter);
    return best;
}

// Drops a leading `token` and the one separator after it; 1 when it was
// there. `*path` becomes 1 when that separator was a path's ("$TEMPDIR\x":
// what follows is a name in that directory), 0 for a blank ("$TEMPDIR x":
// the token only chose the working directory).
static int ScriptsStripToken(const char** command, const char* token, int* path) {
    size_t length = strlen(token);
    if (strncmp(*command, token, length) != 0) return 0;
    *command += length;
    *path = **command == '\\' || **command == '/';
    if (**command) ++*command;
    return 1;
}

int ScriptsCommand(const char* text, const char* sourceDir, const char* tempDir, char* command,
                   int size, const char** directory) {
    return ScriptsCommand(text, sourceDir, tempDir, command, size, directory, nullptr);
}

int ScriptsCommand(const char* text, const char* sourceDir, const char* tempDir, char* command,
                   int size, const char** directory, int* named) {
    const char* rest = text;
    int inDirectory = 0;
    if (ScriptsStripToken(&rest, kInstallDirToken, &inDirectory)) *directory = sourceDir;
    if (ScriptsStripToken(&rest, kTempDirToken, &inDirectory)) *directory = tempDir;
    if (named) *named = inDirectory;
    // Without a scratch directory "$TEMPDIR" means the current directory,
    // as it does for the working directory; an empty text would turn
    // "$TEMPDIR\x" into the drive root's "\x".
    const char* tempValue = tempDir ? tempDir : ".";
    return PlaceholderSubstituteQuoted(rest, command, size, kTempDirToken, kInstallDirToken,
                                       tempValue, sourceDir);
}

// Runs one script; its exit code, or -1 when it could not be run.
static int ScriptsRunOne(const char* name, const char* commandText, const char* sourceDir,
                         const char* workDir) {
    const char* directory = workDir;
    char command[ScriptCommandSize];
    int named = 0;
    if (!ScriptsCommand(commandText, sourceDir, ScratchDir, command, sizeof command, &directory,
                        &named)) {
        // A cut command could name another program or another file.
        LogWrite("Script %s does not fit its command buffer: not run.\n", name);
        return -1;
    }
    LogPrint("Executing script %s in directory %s.\n", command, directory ? directory : "cwd");
    // The program is found before it starts and named to the start, so
    // that no program planted in the working directory (InstallDir, the
    // scratch directory) or at a blank of a longer name runs instead.
    return ProcessRunProgram(command, directory, named, 1);
}

// A script that could not be started, because the program its command
// names by a path is not there, says so beside "Execution failed (-1)".
static void ScriptsSayMissingProgram(const char* name, const char* text, const char* sourceDir,
                                     const char* workDir) {
    const char* directory = workDir;
    char command[ScriptCommandSize];
    if (!ScriptsCommand(text, sourceDir, ScratchDir, command, sizeof command, &directory)) return;
    const char* start = command;
    while (*start == ' ' || *start == '\t')
        ++start;
    char program[ScriptCommandSize];
    size_t length = *start == '"' ? strcspn(++start, "\"") : strcspn(start, " \t");
    memcpy(program, start, length);
    program[length] = '\0';
    if (!strpbrk(program, "\\/")) return; // a bare name is searched for: no one place to name
    char full[ScriptCommandSize + 512];
    if (!PathIsAbsolute(program) && directory) {
        if (!PathJoin(directory, program, full, sizeof full)) return;
    } else {
        lstrcpynA(full, program, sizeof full);
    }
    if (GetFileAttributesA(full) != INVALID_FILE_ATTRIBUTES) return;
    LogPrint("The program %s of script %s does not exist.\n", program, name);
}

int ScriptsRun(Section hive, const char* component, const char* sourceDir, const char* workDir,
               const char* kind) {
    if (!component || !kind) return 1;
    Section scripts = HiveGetSection(hive, nullptr, "/Components/%s/%s", component, kind);
    if (!scripts) return 1;
    if (!sourceDir) sourceDir = "";
    LogPrint("Executing %s scripts for %s from %s\n", kind, component, sourceDir);

    int result = 1;
    const char* last = nullptr;
    for (HiveNode* node = ScriptsNext(scripts, last); node; node = ScriptsNext(scripts, last)) {
        last = HiveNodeName(node);
        if (HiveNodeSection(node)) {
            LogWrite("Skipping script %s: not a command line.\n", last);
            continue;
        }
        // A script changes files the journal knows nothing of: none starts
        // once a rollback has begun (an interrupt's, on the other thread).
        if (JournalRollbackBegun()) return 0;
        const char* text = HiveNodeValue(node);
        int code = ScriptsRunOne(last, text ? text : "", sourceDir, workDir);
        if (code != 0) {
            LogPrint("Execution failed (%d)\n", code);
            if (code == -1) ScriptsSayMissingProgram(last, text ? text : "", sourceDir, workDir);
            result = 0;
        }
    }
    return result;
}
