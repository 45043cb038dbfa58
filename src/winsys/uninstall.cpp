// The product's entry under the Windows Uninstall key: pointed at the
// uninstall front end (fwunist.exe) and put back, and a removed patch's own
// entry deleted.
#include "winsys/uninstall.h"

#include "platform/win32.h"
#include "support/fileutil.h"
#include "support/log.h"
#include "support/runstate.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

const char kUninstallKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const int kValueSize = 512;
const int kFailed = 2;

// A string value as read: its text (terminated within the buffer) and type.
struct UninstallValue {
    char text[kValueSize];
    DWORD type;
};

FILE* entryLog = nullptr;

// What a registry refusal means, for the console line beside the log's.
const char* EntryErrorMeaning(long status) {
    switch (status) {
    case ERROR_FILE_NOT_FOUND:
        return "not found";
    case ERROR_ACCESS_DENIED:
        return "access denied; run as an administrator";
    case ERROR_MORE_DATA:
        return "longer than 511 characters";
    default:
        return "a Windows error code";
    }
}

// The reason of a failure (or a warning) on standard error: the specified
// lines go to the install log alone, where nobody running -u looks.
void EntryConsole(const char* format, ...) __attribute__((format(printf, 1, 2)));
void EntryConsole(const char* format, ...) {
    va_list args;
    va_start(args, format);
    fputs("fixwright: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
}

void CloseEntryLog() {
    if (!entryLog) return;
    LogSetFile(nullptr);
    fclose(entryLog);
    entryLog = nullptr;
}

// Opens the install log, tags what follows with 'U' and opens the product's
// entry. The log stays set for the rest of the run.
HKEY BeginEntryChange(const char* registering, const char* name) {
    const char* logPath = RunSettings.InstallLog ? RunSettings.InstallLog : "patch.log";
    // The stream stays the log file for the rest of the run and is closed
    // when the process exits; one opened by an earlier call is closed at once.
    FILE* stream = RuntimeFopen(logPath, "a");
    LogSetFile(stream);
    static int closeRegistered = 0;
    if (!closeRegistered) closeRegistered = atexit(CloseEntryLog) == 0;
    if (entryLog) fclose(entryLog);
    entryLog = stream;
    LogPushLevel('U');
    LogSeparator();
    LogWrite("%s uninstall handler for %s\n", registering, name ? name : "");
    char path[kValueSize];
    HKEY key = nullptr;
    int length = name ? snprintf(path, sizeof path, "%s\\%s", kUninstallKey, name) : -1;
    if (length < 0 || length >= (int)sizeof path) {
        LogWrite("Couldn't open uninstall key for given product.\n");
        EntryConsole("cannot open the uninstall entry %s: its key's path does not fit %d "
                     "characters",
                     name ? name : "", kValueSize - 1);
        return nullptr;
    }
    LSTATUS status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_ALL_ACCESS, &key);
    if (status != ERROR_SUCCESS) {
        LogWrite("Couldn't open uninstall key for given product.\n");
        EntryConsole("cannot open the uninstall entry HKLM\\%s: error %ld (%s)", path, (long)status,
                     EntryErrorMeaning(status));
        return nullptr;
    }
    return key;
}

// 1 when the value exists and holds a terminated string within 512 bytes;
// anything else counts as missing (*status: the registry's answer, or
// ERROR_SUCCESS for a value that is there but no such string). The type is
// kept so an expandable command stays expandable when it is moved.
int ReadValue(HKEY key, const char* name, UninstallValue* value, long* status) {
    DWORD size = kValueSize;
    value->type = REG_NONE;
    *status = RegQueryValueExA(key, name, nullptr, &value->type, (LPBYTE)value->text, &size);
    if (*status != ERROR_SUCCESS) return 0;
    if (size == 0 || size > (DWORD)kValueSize || !memchr(value->text, '\0', size)) return 0;
    if (value->type != REG_EXPAND_SZ) value->type = REG_SZ;
    return 1;
}

// A value the entry lacks, said on the console.
void EntryMissing(const char* entry, const char* value, long status, const char* what) {
    if (status == ERROR_SUCCESS)
        EntryConsole("the uninstall entry %s holds no %s (%s): its value is not a text of at "
                     "most %d characters",
                     entry, value, what, kValueSize - 1);
    else
        EntryConsole("the uninstall entry %s holds no %s (%s): error %ld (%s)", entry, value, what,
                     status, EntryErrorMeaning(status));
}

int WriteValue(HKEY key, const char* entry, const char* name, DWORD type, const char* text) {
    LSTATUS status = RegSetValueExA(key, name, 0, type, (const BYTE*)text, (DWORD)strlen(text) + 1);
    if (status == ERROR_SUCCESS) return 1;
    EntryConsole("cannot write %s of the uninstall entry %s: error %ld (%s)", name, entry,
                 (long)status, EntryErrorMeaning(status));
    return 0;
}

// Appends `argument` to `out` as one Windows command-line argument: quoted
// when it holds a blank or a quote, with quotes and the backslashes before
// them escaped. 1 when it fitted.
int AppendArgument(char* out, int size, const char* argument) {
    int used = (int)strlen(out);
    int quote = argument[0] == '\0' || strpbrk(argument, " \t\"") != nullptr;
    auto put = [&](char c) {
        if (used + 1 >= size) return 0;
        out[used++] = c;
        out[used] = '\0';
        return 1;
    };
    if (!quote) {
        for (const char* p = argument; *p; ++p)
            if (!put(*p)) return 0;
        return 1;
    }
    if (!put('"')) return 0;
    for (const char* p = argument;; ++p) {
        int backslashes = 0;
        while (*p == '\\') {
            ++backslashes;
            ++p;
        }
        // Backslashes are literal unless a quote (or the closing quote) follows.
        int repeat = (*p == '"' || *p == '\0') ? backslashes * 2 : backslashes;
        for (int i = 0; i < repeat; ++i)
            if (!put('\\')) return 0;
        if (*p == '\0') break;
        if (*p == '"' && !put('\\')) return 0;
        if (!put(*p)) return 0;
    }
    return put('"');
}

// The front end's command line, from "%s\bin\fwunist.exe %s": the directory
// above the one holding this program, and the entry's name. 1 when it fits.
int FrontEndCommandLine(const char* name, char* out, int size) {
    char program[kValueSize];
    DWORD length = GetModuleFileNameA(nullptr, program, sizeof program);
    if (length == 0 || length >= sizeof program) {
        LogWrite("Couldn't find the path of this program.\n");
        EntryConsole("cannot find the path of this program: error %lu",
                     length ? (unsigned long)ERROR_INSUFFICIENT_BUFFER
                            : (unsigned long)GetLastError());
        return 0;
    }
    char binDirectory[kValueSize];
    char topDirectory[kValueSize];
    PathDirName(program, binDirectory, sizeof binDirectory);
    PathDirName(binDirectory, topDirectory, sizeof topDirectory);
    char frontEnd[kValueSize];
    int written = snprintf(frontEnd, sizeof frontEnd, "%s\\bin\\fwunist.exe", topDirectory);
    if (written >= 0 && written < (int)sizeof frontEnd)
        written = snprintf(out, size, "\"%s\" ", frontEnd);
    if (written < 0 || written >= size || !AppendArgument(out, size, name)) {
        LogWrite("The uninstall command line for %s does not fit %d characters.\n", name, size - 1);
        EntryConsole("the uninstall front end's command line for %s does not fit %d characters",
                     name, size - 1);
        return 0;
    }
    // Written all the same: the tools may be put in place afterwards.
    if (GetFileAttributesA(frontEnd) == INVALID_FILE_ATTRIBUTES) {
        unsigned long error = (unsigned long)GetLastError();
        LogWrite("Warning: the uninstall front end %s does not exist; uninstalling the product "
                 "will fail until it is there\n",
                 frontEnd);
        EntryConsole("warning: the uninstall front end %s does not exist (error %lu); "
                     "uninstalling the product will fail until it is there",
                     frontEnd, error);
    }
    return 1;
}

} // namespace

int UninstallOverrideSet(const char* name) {
    HKEY key = BeginEntryChange("Registering", name);
    if (!key) return kFailed;
    UninstallValue own;
    long status = ERROR_SUCCESS;
    if (!ReadValue(key, "UninstallString", &own, &status)) {
        LogWrite("Couldn't find UninstallString entry.\n");
        EntryMissing(name, "UninstallString", status, "the product's uninstall command");
        RegCloseKey(key);
        return kFailed;
    }
    UninstallValue saved;
    if (ReadValue(key, "Fixwright_Uninst", &saved, &status)) {
        LogWrite("It looks like this entry has been patched before. The original uninstall "
                 "command will be preserved\n");
        own = saved;
    }
    // Built before anything is written, so a failure leaves the entry as it was.
    char commandLine[kValueSize];
    if (!FrontEndCommandLine(name, commandLine, sizeof commandLine)) {
        RegCloseKey(key);
        return kFailed;
    }
    if (!WriteValue(key, name, "Fixwright_Uninst", own.type, own.text)) {
        LogWrite("Failed to write 'Fixwright_Uninst'=%s\n", own.text);
        RegCloseKey(key);
        return kFailed;
    }
    if (!WriteValue(key, name, "UninstallString", REG_SZ, commandLine)) {
        LogWrite("Failed to write 'UninstallString'=%s\n", commandLine);
        RegCloseKey(key);
        return kFailed;
    }
    LogWrite("Uninstall registry patched successfully");
    RegCloseKey(key);
    return 0;
}

int UninstallOverrideRemove(const char* name) {
    HKEY key = BeginEntryChange("Deregistering", name);
    if (!key) return kFailed;
    UninstallValue saved;
    long status = ERROR_SUCCESS;
    if (!ReadValue(key, "Fixwright_Uninst", &saved, &status)) {
        LogWrite("Couldn't find Fixwright_Uninst entry.\n");
        EntryMissing(name, "Fixwright_Uninst", status, "kept by -u; the entry is not redirected");
        RegCloseKey(key);
        return kFailed;
    }
    LogWrite("Restoring original uninstall entry\n");
    if (!WriteValue(key, name, "UninstallString", saved.type, saved.text)) {
        LogWrite("Failed to write 'UninstallString'=%s\n", saved.text);
        RegCloseKey(key);
        return kFailed;
    }
    RegDeleteValueA(key, "Fixwright_Uninst");
    LogWrite("Entry restored\n");
    RegCloseKey(key);
    return 0;
}

int UninstallKeyDelete(const char* name) {
    LogWrite("Removing Win32 Uninstall key: %s\n", name ? name : "");
    // An empty name would name the Uninstall key itself.
    if (!name || !*name) return 1;
    HKEY key;
    LSTATUS status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kUninstallKey, 0, KEY_ALL_ACCESS, &key);
    if (status == ERROR_SUCCESS) {
        status = RegDeleteKeyA(key, name);
        RegCloseKey(key);
    }
    // An entry that is not there is already gone; any other refusal leaves
    // the removed patch listed among the installed programs.
    if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) return 1;
    LogPrint("Couldn't remove Win32 Uninstall key `%s' (error %ld).\n", name, (long)status);
    return 0;
}
