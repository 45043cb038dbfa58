// The plan of a component's restore: the archives' handles, the entries an
// archive passes over because a later one writes them again, and the
// workers decoding ahead across all of them.
#include "archive/restore.h"

#include "archive/archive.h"
#include "archive/extract.h"
#include "archive/prefetch.h"
#include "support/pathsyntax.h"

#include <string.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

// Workers shared by a restore and those planned after it, in their order.
struct ArchiveRestoreWorkers {
    ArchivePrefetch* prefetch;
    std::vector<const ArchiveRestore*> holders;
};

struct ArchiveRestore {
    std::string directory;
    int skipRewritten = 0;
    std::vector<std::string> paths;                 // empty: none at that place
    std::vector<ArchiveHandle*> handles;            // null once extracted or unopened
    std::vector<std::vector<unsigned char>> passed; // per entry, in list order
    std::vector<int> sources;                       // the workers' source, or -1
    ArchiveRestoreWorkers* workers = nullptr;       // null without workers
};

namespace {

constexpr size_t kKeySize = 2 * ArchiveTargetSize;

// The target of an entry the walk writes; 0 for one it never writes (an
// excluded entry, SHELL, a name that fails).
bool Written(const char* directory, const ArchiveEntry* entry, char* target) {
    if (entry->flags & ArchiveFlagExcluded) return false;
    if (strcmp(entry->name, "SHELL") == 0) return false;
    return ArchiveMemberTarget(directory, entry->name, target) != 0;
}

struct Writers {
    std::map<std::string, int> last; // member name: the last archive writing it
    std::set<std::string> keys;      // every target written, by its key
};

Writers FindWriters(const ArchiveRestore* restore) {
    Writers writers;
    char target[ArchiveTargetSize], key[kKeySize];
    for (size_t i = 0; i < restore->handles.size(); ++i) {
        ArchiveHandle* handle = restore->handles[i];
        if (!handle) continue;
        for (ArchiveEntry* e = ArchiveNextEntry(handle, nullptr); e;
             e = ArchiveNextEntry(handle, e)) {
            if (!Written(restore->directory.c_str(), e, target)) continue;
            writers.last[e->name] = (int)i;
            if (PathCanonicalKey(target, key, sizeof key)) writers.keys.insert(key);
        }
    }
    return writers;
}

// 1 when some target lies inside `target`: the file written there would
// decide whether that one can be made, so it is always written.
bool HoldsOthers(const Writers& writers, const char* target) {
    char key[kKeySize];
    if (!PathCanonicalKey(target, key, sizeof key)) return true;
    std::string inside = std::string(key) + "\\";
    auto found = writers.keys.lower_bound(inside);
    return found != writers.keys.end() && found->compare(0, inside.size(), inside) == 0;
}

void MarkRewritten(ArchiveRestore* restore) {
    Writers writers = FindWriters(restore);
    char target[ArchiveTargetSize];
    for (size_t i = 0; i < restore->handles.size(); ++i) {
        ArchiveHandle* handle = restore->handles[i];
        if (!handle) continue;
        size_t place = 0;
        for (ArchiveEntry* e = ArchiveNextEntry(handle, nullptr); e;
             e = ArchiveNextEntry(handle, e), ++place) {
            if (!Written(restore->directory.c_str(), e, target)) continue;
            restore->passed[i][place] =
                writers.last[e->name] > (int)i && !HoldsOthers(writers, target);
        }
    }
}

void Open(ArchiveRestore* restore, const char* const* paths, int count) {
    for (int i = 0; i < count; ++i) {
        restore->paths.push_back(paths[i] ? paths[i] : "");
        int error;
        // Opened as the extraction opens it.
        ArchiveHandle* handle = paths[i] ? ArchiveOpen(paths[i], 2, 0, &error) : nullptr;
        restore->handles.push_back(handle);
        size_t entries = 0;
        if (handle)
            for (ArchiveEntry* e = ArchiveNextEntry(handle, nullptr); e;
                 e = ArchiveNextEntry(handle, e))
                ++entries;
        restore->passed.push_back(std::vector<unsigned char>(entries, 0));
    }
}

ArchivePrefetch* Prefetch(const ArchiveRestore* restore) {
    return restore->workers ? restore->workers->prefetch : nullptr;
}

// The plan's open archives as the workers' sources, numbered from 0 in
// `restore->sources`.
std::vector<ArchivePrefetchSource> Sources(ArchiveRestore* restore) {
    std::vector<ArchivePrefetchSource> sources;
    for (size_t i = 0; i < restore->handles.size(); ++i) {
        restore->sources.push_back(restore->handles[i] ? (int)sources.size() : -1);
        if (restore->handles[i])
            sources.push_back(
                {restore->handles[i], restore->paths[i].c_str(), restore->passed[i].data()});
    }
    return sources;
}

void StartWorkers(ArchiveRestore* restore) {
    std::vector<ArchivePrefetchSource> sources = Sources(restore);
    ArchivePrefetch* prefetch = ArchivePrefetchStart(sources.data(), (int)sources.size());
    if (prefetch) restore->workers = new ArchiveRestoreWorkers{prefetch, {restore}};
}

// Opens the plan's archives and marks what they pass over.
ArchiveRestore* Plan(const char* const* paths, int count, const char* directory,
                     int skipRewritten) {
    ArchiveRestore* restore = new ArchiveRestore();
    restore->directory = directory;
    restore->skipRewritten = skipRewritten != 0;
    Open(restore, paths, count);
    if (skipRewritten) MarkRewritten(restore);
    return restore;
}

// The archives up to `index` are over for the workers.
void RetireUpTo(ArchiveRestore* restore, int index) {
    for (int i = index; i >= 0; --i) {
        if (restore->sources[i] < 0) continue;
        ArchivePrefetchRetire(Prefetch(restore), restore->sources[i]);
        return;
    }
}

void Close(ArchiveRestore* restore, int index) {
    if (!restore->handles[index]) return;
    int error;
    ArchiveClose(restore->handles[index], 0, &error);
    restore->handles[index] = nullptr;
}

} // namespace

ArchiveRestore* ArchiveRestoreStart(const char* const* paths, int count, const char* directory,
                                    int skipRewritten) {
    if (!paths || count < 0 || !directory) return nullptr;
    ArchiveRestore* restore = Plan(paths, count, directory, skipRewritten);
    StartWorkers(restore);
    return restore;
}

ArchiveRestore* ArchiveRestoreStartAfter(ArchiveRestore* before, const char* const* paths,
                                         int count, const char* directory, int skipRewritten) {
    if (!before || !before->workers || !paths || count < 0 || !directory) return nullptr;
    ArchiveRestore* restore = Plan(paths, count, directory, skipRewritten);
    std::vector<ArchivePrefetchSource> sources = Sources(restore);
    int first = sources.empty()
                    ? -1
                    : ArchivePrefetchAppend(Prefetch(before), sources.data(), (int)sources.size());
    if (first < 0) {
        ArchiveRestoreStop(restore);
        return nullptr;
    }
    // Numbered as the workers number them, after every source before.
    for (int& source : restore->sources)
        if (source >= 0) source += first;
    restore->workers = before->workers;
    restore->workers->holders.push_back(restore);
    return restore;
}

int ArchiveRestoreIsFor(const ArchiveRestore* restore, const char* const* paths, int count,
                        const char* directory, int skipRewritten) {
    if (!restore || !paths || count != (int)restore->paths.size() || !directory ||
        restore->directory != directory || restore->skipRewritten != (skipRewritten != 0))
        return 0;
    for (int i = 0; i < count; ++i)
        if (restore->paths[i] != (paths[i] ? paths[i] : "")) return 0;
    return 1;
}

int ArchiveRestoreExtract(ArchiveRestore* restore, int index, const char* path,
                          const char* directory, int* error) {
    if (!restore || index < 0 || index >= (int)restore->handles.size() || !path || !directory ||
        !restore->handles[index] || restore->paths[index] != path ||
        restore->directory != directory) {
        if (restore && index >= 0 && index < (int)restore->handles.size()) {
            RetireUpTo(restore, index);
            Close(restore, index);
        }
        return ArchiveExtractToDirWithError(path, directory, error);
    }
    int ok = ArchiveExtractOpened(restore->handles[index], path, directory, Prefetch(restore),
                                  restore->passed[index].data(), error);
    RetireUpTo(restore, index);
    Close(restore, index);
    return ok;
}

void ArchiveRestoreStop(ArchiveRestore* restore) {
    if (!restore) return;
    ArchiveRestoreWorkers* workers = restore->workers;
    if (workers && workers->holders.size() == 1) {
        ArchivePrefetchStop(workers->prefetch);
        delete workers;
    } else if (workers) {
        // The workers go on with the restores planned after this one. Its
        // sources are over once no restore before it holds them.
        std::vector<const ArchiveRestore*>& holders = workers->holders;
        if (holders.front() == restore) RetireUpTo(restore, (int)restore->handles.size() - 1);
        holders.erase(std::find(holders.begin(), holders.end(), restore));
    }
    for (size_t i = 0; i < restore->handles.size(); ++i)
        Close(restore, (int)i);
    delete restore;
}
