// Fuzz target: any bytes as a backup archive, extracted over a small install
// tree with the journal started, as a removal extracts its backups, and then
// rolled back: the tree and the reboot list must be exactly as before. One
// file of the tree is held open without sharing throughout, so replacing it
// takes the locked-target path (reboot operations the rollback withdraws).
// Tree, journal and reboot list are made afresh for every input.
//
//   fuzz_rollback -artifact_prefix=/tmp/ $PWD/corpus $PWD/fuzz/rollback_seeds
#include "scratch.h"

#include "archive/extract.h"
#include "journal/journal.h"
#include "platform/win32.h"
#include "support/fileutil.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <map>
#include <string>

namespace {

const char kInstallDir[] = "C:\\P";
const char kJournalDir[] = "C:\\FWJ";
const char kArchive[] = "C:\\in.bak";
const char kLocked[] = "C:\\P\\locked.dll";
const FuzzEntry kTree[] = {
    {"P/", nullptr},     {"FWJ/", nullptr},    {"P/a.dll", "a"},      {"P/locked.dll", "locked"},
    {"P/sub/", nullptr}, {"P/sub/b.dll", "b"}, {"P/Empty/", nullptr}, {"P/readme.txt", "read only"},
};
const char kReadOnly[] = "C:\\P\\readme.txt";

// The reboot list, or "(none)" when there is none.
std::string PendingList() {
    std::string data;
    return FuzzPendingList(&data) ? data : "(none)";
}

void MakeTree(const uint8_t* data, size_t size) {
    FuzzRemoveTree(FuzzDriveC() + "/P");
    FuzzRemoveTree(FuzzDriveC() + "/FWJ");
    FuzzLayTree(FuzzDriveC(), kTree, sizeof kTree / sizeof kTree[0]);
    if (!SetFileAttributesA(kReadOnly, FILE_ATTRIBUTE_READONLY)) abort();
    FuzzWriteHostFile(FuzzDriveC() + "/in.bak", data, size);
    FuzzForgetRebootOperations();
}

[[noreturn]] void Fail(const char* what) {
    fprintf(stderr, "fuzz_rollback: %s\n", what);
    abort();
}

// Members must land inside the install directory: leave out absolute
// names, names with a drive or a rooted one, and any that climb out.
void ConfineToInstallDir(ArchiveHandle* handle) {
    for (ArchiveEntry* entry = handle->entries; entry; entry = entry->next) {
        const char* name = entry->name;
        if (PathIsAbsolute(name) || name[0] == '\\' || name[0] == '/' || strchr(name, ':') ||
            strstr(name, ".."))
            entry->flags |= ArchiveFlagExcluded;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MakeTree(data, size);
    std::map<std::string, std::string> before = FuzzSnapshot(FuzzDriveC() + "/P");
    std::string pendingBefore = PendingList();

    int error = 0;
    ArchiveHandle* handle = ArchiveOpen(kArchive, 2, 0, &error);
    if (!handle) return 0;
    ConfineToInstallDir(handle);
    HANDLE locked = CreateFileA(kLocked, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (locked == INVALID_HANDLE_VALUE) abort();
    if (!JournalStart(kJournalDir)) abort();
    ArchiveExtractAll(handle, kInstallDir, 1, &error);
    ArchiveClose(handle, 0, &error);
    if (!JournalRollback()) Fail("the rollback failed"); // nothing here can stop one
    JournalClose();
    CloseHandle(locked);

    if (FuzzSnapshot(FuzzDriveC() + "/P") != before) Fail("the tree is not as before");
    if (PendingList() != pendingBefore) Fail("the reboot list is not as before");
    return 0;
}
