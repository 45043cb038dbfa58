// Durable sizes of written files, for the fault switch's powerloss (see
// durable.h).
#include "platform/posix/durable.h"

#include "platform/posix/fault.h"

#include <fcntl.h>
#include <limits.h>
#include <libgen.h>
#include <map>
#include <mutex>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

struct Tracked {
    std::string path; // absolute, resolved host path
    off_t durable;
    std::vector<std::string> links; // its other names, as `path`
};

using Identity = std::pair<dev_t, ino_t>;

struct DurableTable {
    std::mutex lock;
    std::map<Identity, Tracked> files;
};

DurableTable& Table() {
    static DurableTable* table = new DurableTable; // never destroyed: used while dying
    return *table;
}

// The resolved absolute path of the file open on `fd`.
bool PathOf(int fd, std::string* path) {
    char link[64];
    char target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return false;
    target[n] = '\0';
    *path = target;
    return true;
}

// `host` with its directory resolved (the name itself may not exist yet).
std::string Resolved(const char* host) {
    std::string copy = host;
    std::string name = basename(copy.data());
    copy = host;
    char directory[PATH_MAX];
    if (!realpath(dirname(copy.data()), directory)) return host;
    return std::string(directory) + "/" + name;
}

// The name the file still has: its own, else a link's; null when gone.
const char* NameLeft(const Identity& identity, const Tracked& tracked, struct stat* st) {
    if (lstat(tracked.path.c_str(), st) == 0 && Identity{st->st_dev, st->st_ino} == identity)
        return tracked.path.c_str();
    for (const std::string& link : tracked.links) {
        if (lstat(link.c_str(), st) == 0 && Identity{st->st_dev, st->st_ino} == identity)
            return link.c_str();
    }
    return nullptr;
}

void Record(int fd, bool flushed) {
    if (!SimFaultPowerLossArmed()) return;
    struct stat st;
    std::string path;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !PathOf(fd, &path)) return;
    DurableTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    Identity identity{st.st_dev, st.st_ino};
    auto found = table.files.find(identity);
    if (found == table.files.end()) {
        table.files[identity] = Tracked{path, st.st_size, {}};
        return;
    }
    // Opened under another of its names: the one it had stays known.
    Tracked& tracked = found->second;
    if (tracked.path != path && !tracked.links.empty()) tracked.links.push_back(tracked.path);
    tracked.path = path;
    // A truncation is kept like any change of the file's metadata.
    if (flushed || st.st_size < found->second.durable) found->second.durable = st.st_size;
}

// FIXWRIGHT_SYNC=1: a flush also reaches the host's disk, as Windows'
// does, so a benchmark can show what the program's flushes cost. Off by
// default: the tests flush thousands of times and need no real disk.
bool HostSyncWanted() {
    static const bool wanted = [] {
        const char* text = getenv("FIXWRIGHT_SYNC");
        return text && strcmp(text, "1") == 0;
    }();
    return wanted;
}

} // namespace

void SimDurableOpened(int fd) {
    Record(fd, false);
}

void SimDurableFlushed(int fd) {
    if (HostSyncWanted()) fdatasync(fd);
    Record(fd, true);
}

void SimDurableFlushedVolume(int fd) {
    if (HostSyncWanted()) syncfs(fd);
    if (!SimFaultPowerLossArmed()) return;
    std::string root;
    if (!PathOf(fd, &root)) return;
    root += "/";
    DurableTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    for (auto& entry : table.files) {
        Tracked& tracked = entry.second;
        struct stat st;
        const char* name = NameLeft(entry.first, tracked, &st);
        if (name && strncmp(name, root.c_str(), root.size()) == 0) tracked.durable = st.st_size;
    }
}

void SimDurableLinked(const char* existing, const char* link) {
    if (!SimFaultPowerLossArmed()) return;
    struct stat st;
    if (lstat(existing, &st) != 0) return;
    DurableTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    auto found = table.files.find(Identity{st.st_dev, st.st_ino});
    if (found != table.files.end()) found->second.links.push_back(Resolved(link));
}

namespace {

void Rename(std::string* path, const std::string& oldPath, const std::string& newPath) {
    if (*path == oldPath) {
        *path = newPath;
    } else if (path->compare(0, oldPath.size() + 1, oldPath + "/") == 0) {
        *path = newPath + path->substr(oldPath.size());
    }
}

} // namespace

void SimDurableRenamed(const char* from, const char* to) {
    if (!SimFaultPowerLossArmed()) return;
    std::string oldPath = Resolved(from);
    std::string newPath = Resolved(to);
    DurableTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    for (auto& entry : table.files) {
        Rename(&entry.second.path, oldPath, newPath);
        for (std::string& link : entry.second.links)
            Rename(&link, oldPath, newPath);
    }
}

void SimDurableLoseUnflushed(void) {
    DurableTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    for (const auto& entry : table.files) {
        struct stat st;
        // Gone under every name (the deletion stays); a name another file
        // took since is not this file's.
        const char* path = NameLeft(entry.first, entry.second, &st);
        if (!path || st.st_size <= entry.second.durable) continue;
        // A file made read-only since is cut back all the same.
        bool readOnly = !(st.st_mode & S_IWUSR);
        if (readOnly) chmod(path, st.st_mode | S_IWUSR);
        if (truncate(path, entry.second.durable) != 0) {
        }
        if (readOnly) chmod(path, st.st_mode);
    }
}
