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
const char kSessionManager[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
const char kPendingValue[] = "PendingFileRenameOperations";

struct Entry {
    const char* path; // below the install directory; a trailing "/" makes a directory
    const char* text;
};
const Entry kTree[] = {
    {"a.dll", "a"},     {"locked.dll", "locked"}, {"sub/", nullptr},
    {"sub/b.dll", "b"}, {"Empty/", nullptr},      {"readme.txt", "read only"},
};
const char kReadOnly[] = "C:\\P\\readme.txt";

const std::string& DriveC() {
    static const std::string* dir = [] {
        std::string drive = FuzzScratchDir() + "/machine/drive_c";
        GetFileAttributesA("C:\\"); // the first simulated call lays the machine out
        return new std::string(drive);
    }();
    return *dir;
}

void WriteHostFile(const std::string& path, const uint8_t* bytes, size_t size) {
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) abort();
    if (size && fwrite(bytes, 1, size, file) != size) abort();
    fclose(file);
}

HKEY SessionManager() {
    static HKEY key = [] {
        DriveC();
        HKEY made = nullptr;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSessionManager, 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &made, nullptr) != ERROR_SUCCESS)
            abort();
        return made;
    }();
    return key;
}

std::string PendingList() {
    DWORD type = 0, size = 0;
    if (RegQueryValueExA(SessionManager(), kPendingValue, nullptr, &type, nullptr, &size) !=
        ERROR_SUCCESS)
        return "(none)";
    std::string data(size, '\0');
    if (RegQueryValueExA(SessionManager(), kPendingValue, nullptr, &type, (LPBYTE)data.data(),
                         &size) != ERROR_SUCCESS)
        abort();
    data.resize(size);
    return data;
}

void MakeTree(const uint8_t* data, size_t size) {
    FuzzRemoveTree(DriveC() + "/P");
    FuzzRemoveTree(DriveC() + "/FWJ");
    std::string install = DriveC() + "/P";
    if (mkdir(install.c_str(), 0755) != 0 || mkdir((DriveC() + "/FWJ").c_str(), 0755) != 0) abort();
    for (const Entry& entry : kTree) {
        std::string path = install + "/" + entry.path;
        if (!entry.text) {
            if (mkdir(path.c_str(), 0755) != 0) abort();
        } else {
            WriteHostFile(path, (const uint8_t*)entry.text, strlen(entry.text));
        }
    }
    if (!SetFileAttributesA(kReadOnly, FILE_ATTRIBUTE_READONLY)) abort();
    WriteHostFile(DriveC() + "/in.bak", data, size);
    RegDeleteValueA(SessionManager(), kPendingValue);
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
    std::map<std::string, std::string> before = FuzzSnapshot(DriveC() + "/P");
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
    if (!JournalRollback()) abort(); // nothing here can stop a rollback
    JournalClose();
    CloseHandle(locked);

    if (FuzzSnapshot(DriveC() + "/P") != before) abort();
    if (PendingList() != pendingBefore) abort();
    return 0;
}
