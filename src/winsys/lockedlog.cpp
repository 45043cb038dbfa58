// The locked-file log: appended around each write, never held open.
#include "winsys/lockedlog.h"

#include "journal/journal.h"
#include "support/fileutil.h"
#include "winsys/pending.h"

#include "platform/runtime.h"
#include "platform/win32.h"

#include <stdio.h>

namespace {

int Append(const char* logPath, const char* lines) {
    if (!FileExists(logPath)) {
        // The log goes away at the reboot that carries out what it lists. The
        // journal learns of it, so a rollback that withdraws those operations
        // withdraws this one too; it learns first, so that no deletion is
        // pending that it does not know of. A log nothing would delete is not
        // made: it would stay for good.
        if (!JournalRememberReboot(logPath, nullptr)) return 0;
        if (!PendingSchedule(logPath, nullptr)) return 0;
    }
    FILE* log = RuntimeFopen(logPath, "a");
    if (!log) return 0;
    // A full disk must say "Can't append", not leave the lines out quietly;
    // committed, as every file a completed removal leaves must be.
    int ok = fputs(lines, log) >= 0;
    if (RuntimeCommit(log) != 0) ok = 0;
    if (fclose(log) != 0) ok = 0;
    return ok;
}

} // namespace

int LockedLogAppend(const char* logPath, const char* lines) {
    if (!logPath || !lines) return 0;
    // The log is a file of the install directory like any other: a rollback
    // puts it back as it was (or deletes it when this removal created it).
    // One the journal cannot take is not written.
    if (!JournalChangeBegin(logPath)) return 0;
    int ok = Append(logPath, lines);
    JournalChangeEnd();
    return ok;
}
