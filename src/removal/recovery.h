// Recovery of a removal that died (killed, a power loss, the console closed
// while it rolled back): every run that loads a manifest finishes such a
// removal before it does what it was asked.
#pragma once

enum RecoveryResult {
    RecoveryNothing = 0,    // no dead removal (none, or a live one holds the marker)
    RecoveryFinished = 1,   // a dead removal was finished and its marker deleted
    RecoveryUnfinished = 2, // something is still left undone; the marker stays
};

// Finishes the dead removal whose marker lies beside `manifestPath`: not
// committed, it is rolled back as an interrupt would; committed, the steps
// after the commit point are completed (the patch's own uninstall entry,
// the journal). Then the product's service is started again when the dead
// removal may have stopped it, and the dead scratch directory and the
// marker are deleted. Says what it did on the console and in the install
// log (RunSettings). Once the journal is finished and before the service
// is started, `reload` (when given) is called with `context` to read the
// manifest, and RunSettings, again. Every step may be repeated: a recovery that is killed
// is run again, from the start, by the next run. After RecoveryFinished
// the manifest on disk may have changed: the caller loads it again.
typedef int (*RecoveryReloadFunction)(void* context);
int RecoveryRun(const char* manifestPath, RecoveryReloadFunction reload = nullptr,
                void* context = nullptr);
