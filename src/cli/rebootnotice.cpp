// The reboot notice, from the pending reboot operations before and after
// the removal step.
#include "cli/rebootnotice.h"

#include "support/fileutil.h"
#include "support/log.h"
#include "support/pathsyntax.h"
#include "support/runstate.h"
#include "winsys/pending.h"

#include <stdio.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

const int kKeySize = 1024;
const char kLockedLog[] = "InstallORV\\locked.log";

std::vector<PendingOperation> before;

std::string KeyOf(const std::string& recorded) {
    char key[kKeySize];
    return PathCanonicalKey(PendingPathOf(recorded).c_str(), key, sizeof key) ? key : recorded;
}

int LockedLogPath(char* out, int size) {
    return RunSettings.InstallDir && PathJoin(RunSettings.InstallDir, kLockedLog, out, size);
}

// The operations of `after` that `earlier` does not hold (each earlier one
// matches once: the list only grows at its end and loses what is withdrawn).
std::vector<PendingOperation> Added(const std::vector<PendingOperation>& after) {
    std::vector<PendingOperation> earlier = before, added;
    for (const PendingOperation& op : after) {
        auto same = std::find_if(earlier.begin(), earlier.end(), [&](const PendingOperation& e) {
            return e.from == op.from && e.to == op.to;
        });
        if (same != earlier.end())
            earlier.erase(same);
        else
            added.push_back(op);
    }
    return added;
}

} // namespace

void RebootNoticeBegin(void) {
    if (!PendingRead(&before)) before.clear();
}

int RebootNoticeFiles(void) {
    std::vector<PendingOperation> after;
    if (!PendingRead(&after)) return 0;
    char logPath[kKeySize];
    std::string logKey = LockedLogPath(logPath, sizeof logPath) ? KeyOf(logPath) : "";
    // A file is named by what the reboot leaves changed: the target of a
    // move, the path of a deletion.
    std::set<std::string> files;
    for (const PendingOperation& op : Added(after)) {
        std::string key = KeyOf(op.to.empty() ? op.from : op.to);
        if (key != logKey) files.insert(key);
    }
    return (int)files.size();
}

int RebootNoticePrint(void) {
    int files = RebootNoticeFiles();
    if (files == 0) return 0;
    char logPath[kKeySize];
    if (LockedLogPath(logPath, sizeof logPath) && FileExists(logPath))
        LogPrint("%d file(s) in use wait for the next restart of Windows, listed in `%s'.\n", files,
                 logPath);
    else
        LogPrint("%d file(s) in use wait for the next restart of Windows, listed under "
                 "PendingFileRenameOperations in the registry.\n",
                 files);
    return files;
}
