// Directory listings kept current by inotify (see dircache.h).
#include "platform/posix/dircache.h"

#include "platform/posix/machine.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <stdio.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <pthread.h>
#include <set>
#include <string>
#include <utility>

namespace {

// Enough for the directories of a product and its backups; the oldest
// listing goes when a new one would pass it.
constexpr size_t kMaxListings = 256;

constexpr uint32_t kChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

struct Listing {
    // Folded name -> its spellings; a case-sensitive host may hold several.
    std::map<std::string, std::set<std::string>> names;
    std::pair<dev_t, ino_t> inode;
};

struct Cache {
    std::mutex lock;
    int fd = -1;
    bool tried = false;
    std::map<int, Listing> byWatch; // watch numbers only grow: the first is the oldest
    std::map<std::pair<dev_t, ino_t>, int> byInode;
    std::set<dev_t> unwatched; // file systems found to raise no event for some changes
    // Directories read once, unwatched: the next lookup of one watches it.
    std::set<std::pair<dev_t, ino_t>> readOnce;
};

Cache& TheCache();
void Reset(Cache& cache);

// A forked child shares the parent's inotify descriptor: events the child
// read would be gone for the parent, whose listings would then miss them.
// The child starts afresh with a queue of its own; the lock is held across
// the fork so that no listing is half changed in the child's copy.
void LockBeforeFork() {
    TheCache().lock.lock();
}

void UnlockInParent() {
    TheCache().lock.unlock();
}

void StartAfreshInChild() {
    Cache& cache = TheCache();
    // The descriptor is closed in the child only: the parent reads on.
    Reset(cache);
    cache.lock.unlock();
}

Cache& TheCache() {
    static Cache* cache = [] {
        Cache* made = new Cache; // never destroyed: handler threads may outlive exit
        pthread_atfork(LockBeforeFork, UnlockInParent, StartAfreshInChild);
        return made;
    }();
    return *cache;
}

std::string Fold(const char* name, size_t length) {
    std::string folded(name, length);
    for (char& c : folded)
        c = SimFoldCase(c);
    return folded;
}

// Changes made elsewhere than this host's kernel (a network share, a file
// system in user space) raise no event; only local file systems are kept.
bool EventsSeeEveryChange(long type) {
    switch (type) {
    case EXT4_SUPER_MAGIC: // ext2, ext3 and ext4 alike
    case TMPFS_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

// Forgets every listing; the next lookup starts a new watch from scratch.
void Reset(Cache& cache) {
    if (cache.fd >= 0) close(cache.fd);
    cache.fd = -1;
    cache.tried = false;
    cache.byWatch.clear();
    cache.byInode.clear();
    cache.readOnce.clear();
}

bool Ready(Cache& cache) {
    if (!cache.tried) {
        cache.tried = true;
        cache.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    }
    return cache.fd >= 0;
}

void Forget(Cache& cache, int watch) {
    auto found = cache.byWatch.find(watch);
    if (found == cache.byWatch.end()) return;
    cache.byInode.erase(found->second.inode);
    cache.byWatch.erase(found);
}

// One event: a name made or gone in a watched directory, or the watch gone
// with its directory.
void Apply(Cache& cache, const struct inotify_event* event) {
    if (event->mask & IN_IGNORED) return Forget(cache, event->wd);
    auto found = cache.byWatch.find(event->wd);
    if (found == cache.byWatch.end() || event->len == 0) return;
    std::string name(event->name, strnlen(event->name, event->len));
    auto& names = found->second.names;
    std::string folded = Fold(name.data(), name.size());
    if (event->mask & (IN_CREATE | IN_MOVED_TO)) names[folded].insert(name);
    if (event->mask & (IN_DELETE | IN_MOVED_FROM)) {
        auto spellings = names.find(folded);
        if (spellings == names.end()) return;
        spellings->second.erase(name);
        if (spellings->second.empty()) names.erase(spellings);
    }
}

// Applies every queued event; false when the listings cannot be trusted
// any more (the queue overflowed, or reading it failed) and were dropped.
bool Drain(Cache& cache) {
    alignas(struct inotify_event) char buffer[16384];
    for (;;) {
        ssize_t got = read(cache.fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN) return true;
        if (got <= 0) {
            Reset(cache);
            return false;
        }
        for (ssize_t at = 0; at < got;) {
            const struct inotify_event* event = (const struct inotify_event*)(buffer + at);
            if (event->mask & IN_Q_OVERFLOW) {
                Reset(cache);
                return false;
            }
            Apply(cache, event);
            at += (ssize_t)(sizeof *event + event->len);
        }
        // A read takes every queued event that fits: room left for the
        // largest means the queue was empty, and asking again is wasted.
        if ((size_t)got + sizeof(struct inotify_event) + NAME_MAX + 1 <= sizeof buffer) return true;
    }
}

void MakeRoom(Cache& cache) {
    if (cache.byWatch.size() < kMaxListings) return;
    int oldest = cache.byWatch.begin()->first;
    inotify_rm_watch(cache.fd, oldest);
    Forget(cache, oldest);
}

// Watches the directory open on `dirFd`, then reads it: a change after the
// watch began is an event, one before it is in what readdir returns.
Listing* Read(Cache& cache, int dirFd) {
    struct statfs volume;
    struct stat st;
    if (fstat(dirFd, &st) != 0 || fstatfs(dirFd, &volume) != 0) return nullptr;
    if (!EventsSeeEveryChange((long)volume.f_type)) {
        cache.unwatched.insert(st.st_dev);
        return nullptr;
    }
    // Through the descriptor, so the watch is on the directory listed even
    // if its path is being renamed meanwhile.
    char self[32];
    snprintf(self, sizeof self, "/proc/self/fd/%d", dirFd);
    MakeRoom(cache);
    int watch = inotify_add_watch(cache.fd, self, kChanges | IN_ONLYDIR);
    if (watch < 0) return nullptr;
    Listing& listing = cache.byWatch[watch];
    if (cache.byInode.count(listing.inode = {st.st_dev, st.st_ino})) return &listing;
    DIR* dir = fdopendir(dup(dirFd));
    if (!dir) {
        inotify_rm_watch(cache.fd, watch);
        cache.byWatch.erase(watch);
        return nullptr;
    }
    while (struct dirent* entry = readdir(dir)) {
        size_t length = strlen(entry->d_name);
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        listing.names[Fold(entry->d_name, length)].insert(entry->d_name);
    }
    closedir(dir);
    cache.byInode[listing.inode] = watch;
    return &listing;
}

Listing* ListingOf(Cache& cache, const char* directory) {
    int dirFd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return nullptr;
    Listing* listing = Read(cache, dirFd);
    close(dirFd);
    return listing;
}

// The listing that answers for `directory` now, with every queued event
// applied; null when there is none to be had. `known`: as in
// SimDirCacheRespell.
Listing* Current(Cache& cache, const char* directory, const struct stat* known) {
    // Which directory the path names now, before the events are applied:
    // one that replaced it has its predecessor's removal queued already.
    struct stat st;
    if (known && S_ISDIR(known->st_mode))
        st = *known;
    else if (stat(directory, &st) != 0 || !S_ISDIR(st.st_mode))
        return nullptr;
    if (cache.unwatched.count(st.st_dev)) return nullptr;
    // The first lookup of a directory reads it (the caller does): nothing
    // is kept of it but that it was read.
    const std::pair<dev_t, ino_t> inode = {st.st_dev, st.st_ino};
    if (!cache.byInode.count(inode) && cache.readOnce.insert(inode).second) return nullptr;
    if (!Ready(cache)) return nullptr;
    if (!Drain(cache) && !Ready(cache)) return nullptr;
    auto kept = cache.byInode.find({st.st_dev, st.st_ino});
    if (kept != cache.byInode.end()) return &cache.byWatch[kept->second];
    return ListingOf(cache, directory);
}

} // namespace

int SimDirCacheRespell(const char* directory, const struct stat* known, char* name, size_t length) {
    Cache& cache = TheCache();
    std::lock_guard<std::mutex> guard(cache.lock);
    Listing* listing = Current(cache, directory, known);
    if (!listing) return -1;
    auto spellings = listing->names.find(Fold(name, length));
    if (spellings == listing->names.end()) return 0;
    memcpy(name, spellings->second.begin()->data(), length);
    return 1;
}

int SimDirCacheNames(const char* directory, const char* literal, std::vector<std::string>* names) {
    Cache& cache = TheCache();
    std::lock_guard<std::mutex> guard(cache.lock);
    Listing* listing = Current(cache, directory, nullptr);
    if (!listing) return 0;
    names->clear();
    if (literal) {
        if (strcmp(literal, ".") == 0 || strcmp(literal, "..") == 0) names->push_back(literal);
        auto spellings = listing->names.find(Fold(literal, strlen(literal)));
        if (spellings != listing->names.end())
            names->assign(spellings->second.begin(), spellings->second.end());
        return 1;
    }
    names->push_back(".");
    names->push_back("..");
    for (const auto& [folded, spellings] : listing->names)
        names->insert(names->end(), spellings.begin(), spellings.end());
    return 1;
}
