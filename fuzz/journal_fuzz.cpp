// Fuzz target: the lists of a journal left by a removal that died, recovered
// over a small install tree. The input holds the list files COPIES,
// NEWFILES, NEWDIRS and REBOOT, apart by a byte 0x01; a fifth part, however
// empty, makes the journal committed. The recovery must not crash, and a
// second recovery of the same journal must change nothing more (every undo
// step may be repeated). Tree, journal and reboot list are made afresh for
// every input.
//
//   fuzz_journal -artifact_prefix=/tmp/ $PWD/corpus $PWD/fuzz/journal_seeds
#include "journal_lists.h"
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
const FuzzEntry kTree[] = {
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

void MakeTree(const std::vector<std::string>& parts) {
    FuzzRemoveTree(FuzzDriveC() + "/P");
    FuzzRemoveTree(FuzzDriveC() + "/FWJ");
    FuzzLayTree(FuzzDriveC(), kTree, sizeof kTree / sizeof kTree[0]);
    for (size_t i = 0; i < parts.size() && i < (size_t)kParts; ++i)
        FuzzWriteHostFile(FuzzDriveC() + "/FWJ/" + kListNames[i], parts[i].data(), parts[i].size());
    FuzzForgetRebootOperations();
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
    std::map<std::string, std::string> once = FuzzSnapshot(FuzzDriveC(), "/FWJ/LOG");
    int again = 0;
    JournalRecover(kJournalDir, &again);
    if (again != committed) abort();
    if (FuzzSnapshot(FuzzDriveC(), "/FWJ/LOG") != once) abort();
    return 0;
}
