// The process-wide run state that the driver sets and the modules read.
#pragma once

// The product's settings from the manifest's /Product section. Each is null
// when absent, or points into the manifest's hive for the whole run.
struct ProductSettings {
    const char* InstallLog;
    const char* LongName;
    const char* InstallDir;
    const char* ServiceName;
    const char* LockName;
    const char* BackupDir;
};

extern ProductSettings RunSettings;

// Set by -f, and by the removal of every patch ("*").
extern int ForceMode;

// The run's scratch directory (an absolute path, heap-owned), or null.
extern char* ScratchDir;

// The product's name in messages: LongName, or a neutral stand-in.
const char* ProductLongName(void);
