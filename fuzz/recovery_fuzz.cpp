// Fuzz target: where a recovery writes. The lists of a journal left by a
// removal that died (the input, as fuzz_journal takes it: COPIES, NEWFILES,
// NEWDIRS and REBOOT apart by a byte 0x01, a fifth part making the journal
// committed) are recovered over a small install tree beside other files of
// the drive; every file or directory of drive C: that the recovery adds,
// changes or removes outside the journal must be one that a list names, or
// a directory above one (a copy goes back into the directories it came
// from). Tree, journal and reboot list are made afresh for every input.
//
//   fuzz_recovery -artifact_prefix=/tmp/ $PWD/corpus $PWD/fuzz/recovery_seeds
#include "journal_lists.h"
#include "scratch.h"

#include "journal/journal.h"
#include "platform/win32.h"
#include "support/pathsyntax.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

const char kJournalDir[] = "C:\\FWJ";
const char* const kListNames[] = {"COPIES", "NEWFILES", "NEWDIRS", "REBOOT", "COMMITTED"};
const int kParts = 5;

// As fuzz_journal's tree, and files no list of the seeds names: the
// product's others and another program's.
const FuzzEntry kTree[] = {
    {"P/", nullptr},
    {"P/a.dll", "changed a"},
    {"P/new.dll", "new"},
    {"P/newdir/", nullptr},
    {"P/sub/", nullptr},
    {"P/sub/b.dllX", "original b"},
    {"P/keep.dll", "keep"},
    {"Other/", nullptr},
    {"Other/data.txt", "another program's"},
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

std::string Key(const std::string& path) {
    char key[1024];
    return PathCanonicalKey(path.c_str(), key, sizeof key) ? key : "";
}

// The keys of every path field of the lists, and of the directories above
// each.
std::set<std::string> MayTouch(const std::string& text) {
    std::set<std::string> keys;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of("\t\n\r\x01", start);
        if (end == std::string::npos) end = text.size();
        std::string field = text.substr(start, end - start);
        if (field.size() > 3 && field[1] == ':') {
            for (size_t cut = field.size(); cut > 2; cut = field.rfind('\\', cut - 1)) {
                std::string key = Key(field.substr(0, cut));
                if (!key.empty()) keys.insert(key);
                if (cut == std::string::npos || cut == 0) break;
            }
        }
        start = end + 1;
    }
    return keys;
}

// "/P/a.dll" of the drive's snapshot as the Windows path C:\P\a.dll.
std::string WindowsPath(const std::string& name) {
    std::string path = "C:" + name;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

void MakeTree(const std::vector<std::string>& parts) {
    FuzzRemoveTree(FuzzDriveC() + "/P");
    FuzzRemoveTree(FuzzDriveC() + "/Other");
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
    // Relative names resolve in the scratch directory, off drive C:.
    if (chdir(FuzzScratchDir().c_str()) != 0) abort();
    MakeTree(Split(data, size));
    std::map<std::string, std::string> before = FuzzSnapshot(FuzzDriveC());
    int committed = 0;
    JournalRecover(kJournalDir, &committed);
    std::map<std::string, std::string> after = FuzzSnapshot(FuzzDriveC());
    std::set<std::string> allowed = MayTouch(text);
    std::set<std::string> names;
    for (const auto& entry : before)
        names.insert(entry.first);
    for (const auto& entry : after)
        names.insert(entry.first);
    for (const std::string& name : names) {
        if (name.empty() || name == "/FWJ" || name.rfind("/FWJ/", 0) == 0) continue;
        auto was = before.find(name);
        auto now = after.find(name);
        bool same = was != before.end() && now != after.end() && was->second == now->second;
        // A directory's mode is all its snapshot holds: its entries are
        // judged on their own.
        if (same || allowed.count(Key(WindowsPath(name)))) continue;
        fprintf(stderr, "fuzz_recovery: the recovery touched %s, which no list names\n",
                WindowsPath(name).c_str());
        abort();
    }
    return 0;
}
