// Decoding workers for the bzip2 members of a run of archive extractions.
//
// The members to decode are listed up front, in the order the extractions
// write them, across every archive of the run. Workers claim them in that
// order, never more than a few dozen ahead of the member being written, and
// decode each one whole into memory with the same reads the extraction
// would make, keeping where the decoder stopped and why. The window bounds
// what all decoded members hold at once, with a share kept for the member
// the extraction waits for; a member that does not fit is left to the
// extracting thread, which decodes it from its own handle as it always has.
// Workers open nothing and write nothing: their archive handles are opened
// and closed by the extracting thread, so its calls stay in the same order
// however many workers run.
#include "archive/prefetch.h"

#include "archive/body.h"
#include "platform/runtime.h"
#include "platform/win32.h"
#include "support/flushgroup.h"

#include <bzlib.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

namespace {

constexpr size_t kWindow = 64u << 20;  // all decoded bytes held at once
constexpr size_t kReserve = 16u << 20; // of it, kept for the member written next
constexpr int kMaxWorkers = 32;
// Members decoded ahead of the one being written. Large enough that the
// window, not the count, is what bounds the workers: while the removed
// revision's files are deleted they decode as far as the window holds,
// instead of a few dozen small members, and the writing that follows
// seldom waits for the member at the front.
constexpr int kLookahead = 1024;
constexpr size_t kFirstCapacity = 256u << 10;
constexpr LONG kCountLimit = 0x7FFFFFFF;
constexpr DWORD kRecheck = 20; // ms between looks at a full window

enum JobState {
    JobWaiting,   // no worker has it yet
    JobClaimed,   // a worker decodes it
    JobDone,      // decoded (to its end, or to where it failed)
    JobHere,      // left to the extracting thread
    JobDropped,   // passed over, and no worker holds it
    JobAbandoned, // passed over while a worker decoded it
};

struct Job {
    const ArchiveEntry* entry;
    int source;
    char* data;
    size_t size;
    size_t capacity;
    int state;
    int error; // 0 when the stream was decoded to its end
};

struct Worker {
    ArchivePrefetch* shared;
    FILE** files; // one per source; null once the source is retired
    HANDLE thread;
};

} // namespace

struct ArchivePrefetch {
    CRITICAL_SECTION lock; // guards everything below but the workers' files
    Job* jobs;
    int count;
    int next;    // the next job a worker claims
    int cursor;  // the next job the extraction writes
    size_t held; // capacity of every buffer a job or worker holds
    int running;
    std::atomic<int> stopping;
    std::atomic<int> retired; // sources below this one are over
    HANDLE finished;          // released when a job is decoded or a worker ends
    HANDLE room;              // released when the cursor moves or the workers stop
    Worker workers[kMaxWorkers];
    int workerCount;
    int sourceCount;
};

namespace {

void Release(HANDLE semaphore, LONG count) {
    // A count already at its limit wakes every waiter anyway.
    ReleaseSemaphore(semaphore, count, nullptr);
}

// Waits for a semaphore; a wait that fails is retried after a pause, since
// every waiter checks what it waits for again anyway.
void Await(HANDLE semaphore) {
    if (WaitForSingleObject(semaphore, INFINITE) != WAIT_OBJECT_0) Sleep(1);
}

// 1 when the worker decoding job `index` should give it up. The lock is held.
bool GivenUp(ArchivePrefetch* shared, int index) {
    return shared->stopping.load() || shared->jobs[index].state == JobAbandoned;
}

// Reserves room in the window for a buffer growing from `from` to `to`
// bytes. The member the extraction writes next may use the whole window;
// one further ahead waits while it would eat into the share kept for that
// member, and gives up when passed over. The lock is held, and may be left
// while waiting. 0 when there is no room.
int Reserve(ArchivePrefetch* shared, int index, size_t from, size_t to) {
    for (;;) {
        size_t limit = index == shared->cursor ? kWindow : kWindow - kReserve;
        if (shared->held - from + to <= limit) {
            shared->held += to - from;
            return 1;
        }
        if (index == shared->cursor || GivenUp(shared, index)) return 0;
        LeaveCriticalSection(&shared->lock);
        WaitForSingleObject(shared->room, kRecheck);
        EnterCriticalSection(&shared->lock);
    }
}

// Grows a worker's buffer to hold `want` bytes inside the window; 0 when
// the window has no room for it.
int Grow(ArchivePrefetch* shared, int index, Job* job, size_t want) {
    if (want <= job->capacity) return 1;
    size_t capacity = job->capacity ? job->capacity : kFirstCapacity;
    while (capacity < want)
        capacity *= 2;
    EnterCriticalSection(&shared->lock);
    int fits = Reserve(shared, index, job->capacity, capacity);
    LeaveCriticalSection(&shared->lock);
    if (!fits) return 0;
    char* grown = static_cast<char*>(realloc(job->data, capacity));
    if (!grown) {
        EnterCriticalSection(&shared->lock);
        shared->held -= capacity - job->capacity;
        LeaveCriticalSection(&shared->lock);
        return 0;
    }
    job->data = grown;
    job->capacity = capacity;
    return 1;
}

// Frees a job's buffer; the lock is held.
void Discard(ArchivePrefetch* shared, Job* job) {
    free(job->data);
    shared->held -= job->capacity;
    job->data = nullptr;
    job->size = job->capacity = 0;
}

int Seek(FILE* file, const ArchiveEntry* entry) {
    if (entry->dataOffset < 0 || (int64_t)entry->dataOffset > (int64_t)LONG_MAX) return 0;
    return fseek(file, (long)entry->dataOffset, SEEK_SET) == 0;
}

// 1 while the job is still wanted.
bool Wanted(ArchivePrefetch* shared, const Job* job) {
    return !shared->stopping.load() && job->source >= shared->retired.load();
}

// Decodes job `index` into `job` (a copy the worker owns) with the reads
// the extraction makes, so the bytes kept are the bytes it would have
// written before stopping. 0 when the member is left to the extracting
// thread.
int Decode(ArchivePrefetch* shared, FILE* file, int index, Job* job) {
    if (!Seek(file, job->entry)) {
        job->error = ArchiveErrorSeek;
        return 1;
    }
    int status = BZ_OK;
    BZFILE* stream = BZ2_bzReadOpen(&status, file, 0 /*verbosity*/, 1 /*small*/, nullptr, 0);
    if (status != BZ_OK || !stream) {
        if (stream) BZ2_bzReadClose(&status, stream);
        job->error = ArchiveErrorDecoder;
        return 1;
    }
    int kept = 1;
    int got;
    do {
        if (!Wanted(shared, job) || !Grow(shared, index, job, job->size + ArchiveChunkSize)) {
            kept = 0;
            break;
        }
        got = BZ2_bzRead(&status, stream, job->data + job->size, ArchiveChunkSize);
        if (status != BZ_OK && status != BZ_STREAM_END) break;
        if (got > 0) job->size += (size_t)got;
    } while (got > 0 && status == BZ_OK);
    job->error = status == BZ_STREAM_END ? 0 : ArchiveErrorBad;
    int closeStatus;
    BZ2_bzReadClose(&closeStatus, stream);
    return kept;
}

// Claims the next job that is still wanted; -1 when the workers stop or
// every job is taken. The lock is held, and may be left while waiting.
int Claim(ArchivePrefetch* shared) {
    for (;;) {
        if (shared->stopping.load() || shared->next >= shared->count) return -1;
        Job* job = &shared->jobs[shared->next];
        if (job->state != JobWaiting) {
            ++shared->next;
            continue;
        }
        if (shared->next < shared->cursor + kLookahead) {
            job->state = JobClaimed;
            return shared->next++;
        }
        LeaveCriticalSection(&shared->lock);
        Await(shared->room);
        EnterCriticalSection(&shared->lock);
    }
}

// Hands a decoded job over, or frees it when the extraction passed it by.
void Deliver(ArchivePrefetch* shared, int index, Job* decoded, int kept) {
    Job* job = &shared->jobs[index];
    if (job->state == JobAbandoned || !kept) {
        Discard(shared, decoded);
        job->state = job->state == JobAbandoned ? JobDropped : JobHere;
    } else {
        *job = *decoded;
        job->state = JobDone;
    }
    Release(shared->finished, 1);
}

DWORD WINAPI Work(LPVOID parameter) {
    Worker* worker = static_cast<Worker*>(parameter);
    ArchivePrefetch* shared = worker->shared;
    EnterCriticalSection(&shared->lock);
    for (int index; (index = Claim(shared)) >= 0;) {
        Job decoded = shared->jobs[index];
        LeaveCriticalSection(&shared->lock);
        int kept = Decode(shared, worker->files[decoded.source], index, &decoded);
        EnterCriticalSection(&shared->lock);
        Deliver(shared, index, &decoded, kept);
    }
    // The last touch of the shared record: once `running` is seen at 0 it
    // may be freed.
    Release(shared->finished, 1);
    --shared->running;
    LeaveCriticalSection(&shared->lock);
    return 0;
}

bool Decodable(ArchiveHandle* handle, const ArchiveEntry* entry) {
    if ((entry->flags & ArchiveFlagExcluded) || strcmp(entry->name, "SHELL") == 0 ||
        strcmp(entry->name, "*") == 0)
        return false;
    ArchiveEntry* body = ArchiveFindEntry(handle, entry->name);
    return body && !(body->flags & ArchiveFlagStored);
}

// The compressed bodies the member walks write, in their order: each member
// writes the body of the first entry of its name.
int ListJobs(ArchivePrefetch* shared, const ArchivePrefetchSource* sources, int count) {
    int total = 0;
    for (int s = 0; s < count; ++s) {
        ArchiveHandle* handle = sources[s].handle;
        for (ArchiveEntry* e = ArchiveNextEntry(handle, nullptr); e;
             e = ArchiveNextEntry(handle, e))
            ++total;
    }
    shared->jobs = static_cast<Job*>(calloc(total ? total : 1, sizeof(Job)));
    if (!shared->jobs) return 0;
    for (int s = 0; s < count; ++s) {
        ArchiveHandle* handle = sources[s].handle;
        int place = 0;
        for (ArchiveEntry* e = ArchiveNextEntry(handle, nullptr); e;
             e = ArchiveNextEntry(handle, e), ++place) {
            if (sources[s].passedOver && sources[s].passedOver[place]) continue;
            if (!Decodable(handle, e)) continue;
            Job* job = &shared->jobs[shared->count++];
            job->entry = ArchiveFindEntry(handle, e->name);
            job->source = s;
        }
    }
    return 1;
}

void CloseFiles(Worker* worker, int below) {
    for (int s = 0; s < below; ++s) {
        if (worker->files[s]) fclose(worker->files[s]);
        worker->files[s] = nullptr;
    }
}

void Free(ArchivePrefetch* shared) {
    for (int i = 0; i < shared->count; ++i)
        free(shared->jobs[i].data);
    free(shared->jobs);
    for (int i = 0; i < shared->workerCount; ++i) {
        if (shared->workers[i].thread) CloseHandle(shared->workers[i].thread);
        CloseFiles(&shared->workers[i], shared->sourceCount);
        free(shared->workers[i].files);
    }
    if (shared->finished) CloseHandle(shared->finished);
    if (shared->room) CloseHandle(shared->room);
    DeleteCriticalSection(&shared->lock);
    delete shared;
}

// A worker's handles, one on each archive; 0 when one cannot be opened.
int OpenFiles(Worker* worker, const ArchivePrefetchSource* sources, int count) {
    worker->files = static_cast<FILE**>(calloc(count, sizeof(FILE*)));
    if (!worker->files) return 0;
    for (int s = 0; s < count; ++s) {
        worker->files[s] = RuntimeFopen(sources[s].path, "rb");
        if (worker->files[s]) continue;
        CloseFiles(worker, s);
        free(worker->files);
        worker->files = nullptr;
        return 0;
    }
    return 1;
}

// Opens the workers' handles, all before the first worker runs.
void OpenWorkers(ArchivePrefetch* shared, const ArchivePrefetchSource* sources, int wanted) {
    while (shared->workerCount < wanted &&
           OpenFiles(&shared->workers[shared->workerCount], sources, shared->sourceCount))
        ++shared->workerCount;
}

void StartThreads(ArchivePrefetch* shared) {
    for (int i = 0; i < shared->workerCount; ++i) {
        Worker* worker = &shared->workers[i];
        worker->shared = shared;
        EnterCriticalSection(&shared->lock);
        ++shared->running;
        LeaveCriticalSection(&shared->lock);
        DWORD id;
        worker->thread = CreateThread(nullptr, 0, Work, worker, 0, &id);
        if (worker->thread) continue;
        EnterCriticalSection(&shared->lock);
        --shared->running;
        LeaveCriticalSection(&shared->lock);
    }
}

// Passes a job by; the lock is held.
void PassBy(ArchivePrefetch* shared, Job* job) {
    if (job->state == JobWaiting) job->state = JobDropped;
    if (job->state == JobClaimed) job->state = JobAbandoned;
    if (job->state == JobDone) {
        Discard(shared, job);
        job->state = JobDropped;
    }
}

// Waits until no worker decodes job `index`; the lock is held, and left
// while waiting.
void AwaitJob(ArchivePrefetch* shared, int index) {
    Job* job = &shared->jobs[index];
    while ((job->state == JobWaiting || job->state == JobClaimed || job->state == JobAbandoned) &&
           shared->running > 0) {
        LeaveCriticalSection(&shared->lock);
        Await(shared->finished);
        EnterCriticalSection(&shared->lock);
    }
}

// Takes the job that holds the entry's body once a worker is done with it;
// the jobs passed on the way are dropped. Null when no job holds it.
Job* Take(ArchivePrefetch* shared, const ArchiveEntry* entry) {
    EnterCriticalSection(&shared->lock);
    int found = shared->cursor;
    while (found < shared->count && shared->jobs[found].entry != entry)
        ++found;
    if (found == shared->count) {
        LeaveCriticalSection(&shared->lock);
        return nullptr;
    }
    LONG passedBy = 0;
    for (; shared->cursor < found; ++shared->cursor, ++passedBy)
        PassBy(shared, &shared->jobs[shared->cursor]);
    // The cursor moved: workers waiting for room may claim again.
    if (passedBy) Release(shared->room, passedBy);
    AwaitJob(shared, found);
    Job* job = &shared->jobs[found];
    ++shared->cursor;
    if (job->state != JobDone) job->state = JobHere;
    LeaveCriticalSection(&shared->lock);
    Release(shared->room, 1);
    return job;
}

// Writes what a worker decoded, with the results the extraction's own
// decoding would have had; closes the output.
int WriteDecoded(ArchivePrefetch* shared, Job* job, FILE* out, int* error) {
    int written = 1;
    for (size_t at = 0; at < job->size && written; at += ArchiveChunkSize) {
        size_t piece = job->size - at < ArchiveChunkSize ? job->size - at : ArchiveChunkSize;
        written = fwrite(job->data + at, 1, piece, out) == piece;
    }
    int ok = written && job->error == 0;
    // A full disk is no damaged archive, as in the extraction's decoding.
    *error = ok ? 0 : written ? job->error : ArchiveErrorWrite;
    EnterCriticalSection(&shared->lock);
    Discard(shared, job);
    LeaveCriticalSection(&shared->lock);
    // Durable as the extraction's own output is.
    if (!FlushGroupClose(out) && ok) {
        *error = ArchiveErrorWrite;
        ok = 0;
    }
    return ok;
}

} // namespace

int ArchivePrefetchWorkers() {
    const char* text = getenv("FIXWRIGHT_THREADS");
    if (text && *text) {
        char* end;
        long count = strtol(text, &end, 10);
        if (*end == '\0' && count >= 1) return count < kMaxWorkers ? (int)count : kMaxWorkers;
    }
    if (GetVersion() & 0x80000000u) return 1;
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    int count = (int)info.dwNumberOfProcessors;
    return count < 1 ? 1 : count < kMaxWorkers ? count : kMaxWorkers;
}

ArchivePrefetch* ArchivePrefetchStart(const ArchivePrefetchSource* sources, int count) {
    int wanted = ArchivePrefetchWorkers();
    if (!sources || count < 1 || wanted < 2) return nullptr;
    for (int s = 0; s < count; ++s)
        if (!sources[s].handle || !sources[s].path) return nullptr;
    ArchivePrefetch* shared = new ArchivePrefetch();
    InitializeCriticalSection(&shared->lock);
    shared->sourceCount = count;
    // With fewer than two members to decode there is nothing to overlap.
    if (!ListJobs(shared, sources, count) || shared->count < 2) {
        Free(shared);
        return nullptr;
    }
    if (wanted > shared->count) wanted = shared->count;
    shared->finished = CreateSemaphoreA(nullptr, 0, kCountLimit, nullptr);
    shared->room = CreateSemaphoreA(nullptr, 0, kCountLimit, nullptr);
    if (shared->finished && shared->room) OpenWorkers(shared, sources, wanted);
    if (shared->workerCount > 0) StartThreads(shared);
    if (shared->running == 0) {
        Free(shared);
        return nullptr;
    }
    return shared;
}

int ArchivePrefetchWrite(ArchivePrefetch* prefetch, ArchiveHandle* handle,
                         const ArchiveEntry* entry, FILE* out, int* error) {
    if (!prefetch || !handle || !handle->file || !entry || !out ||
        (entry->flags & ArchiveFlagStored))
        return ArchiveBodyWrite(handle, entry, out, error);
    Job* job = Take(prefetch, entry);
    if (!job || job->state != JobDone) return ArchiveBodyWrite(handle, entry, out, error);
    *error = 0;
    return WriteDecoded(prefetch, job, out, error);
}

void ArchivePrefetchRetire(ArchivePrefetch* prefetch, int index) {
    if (!prefetch || index < 0 || index >= prefetch->sourceCount) return;
    EnterCriticalSection(&prefetch->lock);
    // Later sources never come before: everything up to this one is over.
    if (prefetch->retired.load() < index + 1) prefetch->retired.store(index + 1);
    int last = prefetch->cursor;
    while (last < prefetch->count && prefetch->jobs[last].source <= index)
        PassBy(prefetch, &prefetch->jobs[last++]);
    if (last > prefetch->cursor) {
        prefetch->cursor = last;
        Release(prefetch->room, prefetch->workerCount);
    }
    for (int j = 0; j < last; ++j)
        AwaitJob(prefetch, j);
    LeaveCriticalSection(&prefetch->lock);
    // No worker reads these archives any more.
    for (int i = 0; i < prefetch->workerCount; ++i)
        CloseFiles(&prefetch->workers[i], index + 1);
}

void ArchivePrefetchStop(ArchivePrefetch* prefetch) {
    if (!prefetch) return;
    prefetch->stopping.store(1);
    Release(prefetch->room, prefetch->workerCount);
    EnterCriticalSection(&prefetch->lock);
    while (prefetch->running > 0) {
        LeaveCriticalSection(&prefetch->lock);
        Await(prefetch->finished);
        EnterCriticalSection(&prefetch->lock);
    }
    LeaveCriticalSection(&prefetch->lock);
    // The workers touch nothing shared any more; their threads may still be
    // returning, and the handles are closed after they have.
    for (int i = 0; i < prefetch->workerCount; ++i)
        if (prefetch->workers[i].thread) WaitForSingleObject(prefetch->workers[i].thread, INFINITE);
    Free(prefetch);
}
