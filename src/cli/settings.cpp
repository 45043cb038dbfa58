/*
 * Looks up the /Product keys and stores the pointers in RunSettings without copying the texts, so
 * the hive must outlive their use.
 */
#include "cli/settings.h"

#include "support/runstate.h"

void ProductSettingsRead(Section hive) {
    const char* log = HiveGetString(hive, nullptr, "/Product/InstallLog");
    // An InstallLog that is present but empty stays empty.
    RunSettings.InstallLog = log ? log : "patch.log";
    RunSettings.LongName = HiveGetString(hive, nullptr, "/Product/LongName");
    RunSettings.InstallDir = HiveGetString(hive, nullptr, "/Product/InstallDir");
    RunSettings.ServiceName = HiveGetString(hive, nullptr, "/Product/ServiceName");
    RunSettings.LockName = HiveGetString(hive, nullptr, "/Product/LockName");
    RunSettings.BackupDir = HiveGetString(hive, nullptr, "/Product/BackupDir");
}
