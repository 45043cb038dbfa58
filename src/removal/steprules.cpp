/*
 * Works out how one revision of a component is stepped back. Its reference count and the current
 * revision pick the kind of step, and a scan of the revision names finds the number to return to.
 * The functions keep no state between calls; only the backup path depends on a run setting, the
 * backup directory.
 */
#include "removal/steprules.h"

#include "support/fileutil.h"
#include "support/runstate.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>

namespace {

constexpr char kSelfComponent[] = "fixwright";

// A revision's name read as a decimal integer; 0 when it does not start
// with a number. Saturates instead of overflowing.
int RevisionNumber(const char* name) {
    if (!name) return 0;
    int negative = 0;
    if (*name == '-' || *name == '+') negative = *name++ == '-';
    long long value = 0;
    for (; *name >= '0' && *name <= '9'; ++name) {
        value = value * 10 + (*name - '0');
        // Clamped at each digit, so a long name cannot overflow `value`. The bound is one above
        // INT_MAX so that "-2147483648" still reads exactly.
        if (value > (long long)INT_MAX + 1) value = (long long)INT_MAX + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    return (int)value;
}

} // namespace

StepChoice StepChoose(Section hive, Section revisions, const char* component, int revision) {
    StepChoice choice;
    choice.current =
        HiveGetInt(hive, nullptr, revision, "/Components/%s/CurrentRevision", component);
    choice.refs = HiveGetInt(hive, revisions, 1, "%d/RefCount", revision);
    // Sharing is tested first: a current revision with a RefCount of 2 is StepShared, not
    // StepCurrent.
    if (choice.refs > 1)
        choice.kind = StepShared;
    else if (revision != choice.current)
        choice.kind = StepInactive;
    else
        choice.kind = StepCurrent;
    return choice;
}

int StepPreviousRevision(Section revisions, int revision) {
    int previous = 0;
    HiveIter iter;
    HiveIterBegin(&iter, revisions);
    for (HiveNode* node = HiveIterNext(&iter); node; node = HiveIterNext(&iter)) {
        int number = RevisionNumber(HiveNodeName(node));
        // Entries may come in any order: with 3, 1 and 7 recorded, revision 7 gives 3. Names that
        // are not numbers read as 0 and drop out here.
        if (number > 0 && number < revision && number > previous) previous = number;
    }
    HiveIterEnd(&iter);
    return previous;
}

int StepBackupPath(const char* component, int revision, char* name, int nameSize, char* out,
                   int size) {
    int length =
        snprintf(name, (size_t)nameSize, "%s-%d.bak", component ? component : "", revision);
    // snprintf returns the untruncated length, so `nameSize` or more means `name` was cut.
    return RunSettings.BackupDir && length >= 0 && length < nameSize &&
           PathJoin(RunSettings.BackupDir, name, out, size);
}

int StepPassesOverBadBackups(const char* component) {
    return component && strcmp(component, kSelfComponent) == 0;
}
