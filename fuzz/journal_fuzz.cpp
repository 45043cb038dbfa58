// Fuzz target: the lists of a journal left by a removal that died, recovered
// over a small install tree. The input holds the list files COPIES,
// NEWFILES, NEWDIRS and REBOOT, apart by a byte 0x01; a fifth part, however
// empty, makes the journal committed. The recovery must not crash, and a
// second recovery of the same journal must change nothing more (every undo
// step may be repeated). Tree, journal and reboot list are made afresh for
// every input.
//
//   fuzz_journal -artifact_prefix=/tmp/ $PWD/corpus $PWD/fuzz/journal_seeds
#include "scratch.h"

#include "journal/journal.h"
#include "platform/win32.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

namespace {

const char kJournalDir[] = "C:\\FWJ";
const char* const kListNames[] = {"COPIES", "NEWFILES", "NEWDIRS", "REBOOT", "COMMITTED"};
const int kParts = 5;

// The tree a removal left: a changed file, a new file, a new directory, a
// file moved aside, and the journal's copies of what was changed.
struct Entry {
    const char* path; // below drive_c; a trailing "/" makes a directory
    const char* text;
};
const Entry kTree[] = {
    {"P/", nullptr},
    {"P/a.dll", "changed a"},
    {"P/new.dll", "new"},
    {"P/newdir/", nullptr},
    {"P/sub/", nullptr},
    {"P/sub/b.dllX", "original b"},
    {"FWJ/", nullptr},
    {"FWJ/C/", nullptr},
    {"FWJ/C/P/", nullptr},
    {"FWJ/C/P/a.dll", "original a"},
    {"FWJ/S1/", nullptr},
    {"FWJ/S1/C/", nullptr},
    {"FWJ/S1/C/P/", nullptr},
    {"FWJ/S1/C/P/sub/", nullptr},
    {"FWJ/S1/C/P/sub/b.dll", "b at level 1"},
};

const std::string& DriveC() {
    static const std::string* dir = [] {
        std::string drive = FuzzScratchDir() + "/machine/drive_c";
        GetFileAttributesA("C:\\"); // the first simulated call lays the machine out
        return new std::string(drive);
    }();
    return *dir;
}

void WriteHostFile(const std::string& path, const char* bytes, size_t size) {
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) abort();
    if (size && fwrite(bytes, 1, size, file) != size) abort();
    fclose(file);
}

// Paths the lists name must stay on the machine's drive C: (drive Z: and
// rooted or relative names reach the host's own files). A field holding a
// separator or a colon must start with "C:\"; no "/", "..", "\\" (UNC),
// "?" or "*" anywhere.
int StaysOnDriveC(const std::string& text) {
    if (text.find_first_of("/?*") != std::string::npos || text.find("..") != std::string::npos ||
        text.find("\\\\") != std::string::npos)
        return 0;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of("\t\n\r\x01", start);
        if (end == std::string::npos) end = text.size();
        std::string field = text.substr(start, end - start);
        if (field.find_first_of("\\:") != std::string::npos) {
            if (field.size() < 3 || (field[0] != 'C' && field[0] != 'c') || field[1] != ':' ||
                field[2] != '\\' || field.find(':', 2) != std::string::npos)
                return 0;
        }
        start = end + 1;
    }
    return 1;
}

void ForgetRebootOperations() {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0,
                      KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return;
    RegDeleteValueA(key, "PendingFileRenameOperations");
    RegCloseKey(key);
}

void MakeTree(const std::vector<std::string>& parts) {
    FuzzRemoveTree(DriveC() + "/P");
    FuzzRemoveTree(DriveC() + "/FWJ");
    for (const Entry& entry : kTree) {
        std::string path = DriveC() + "/" + entry.path;
        if (!entry.text) {
            if (mkdir(path.c_str(), 0755) != 0) abort();
        } else {
            WriteHostFile(path, entry.text, strlen(entry.text));
        }
    }
    for (size_t i = 0; i < parts.size() && i < (size_t)kParts; ++i)
        WriteHostFile(DriveC() + "/FWJ/" + kListNames[i], parts[i].data(), parts[i].size());
    ForgetRebootOperations();
}

std::vector<std::string> Split(const uint8_t* data, size_t size) {
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0x01)
            parts.emplace_back();
        else
            parts.back() += (char)data[i];
    }
    return parts;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text((const char*)data, size);
    if (!StaysOnDriveC(text)) return 0;
    // Relative names resolve in the scratch directory.
    if (chdir(FuzzScratchDir().c_str()) != 0) abort();
    MakeTree(Split(data, size));
    int committed = 0;
    JournalRecover(kJournalDir, &committed);
    std::map<std::string, std::string> once = FuzzSnapshot(DriveC(), "/FWJ/LOG");
    int again = 0;
    JournalRecover(kJournalDir, &again);
    if (again != committed) abort();
    if (FuzzSnapshot(DriveC(), "/FWJ/LOG") != once) abort();
    return 0;
}
