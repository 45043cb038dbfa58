// Decoding workers for the bzip2 members of a run of archive extractions.
//
// The members to decode are listed up front, in the order the extractions
// write them, across every archive of the run. Workers claim the largest
// member not yet claimed within a lookahead of the member being written
// (one large member claimed late would leave the others idle while the
// writing waits for it). A large member is cut into runs of its blocks that
// several workers decode at once (the extracting thread cuts one it reaches
// before any worker has, and decodes runs with them); one that cannot be
// cut, or a run that fails, leaves the member to be decoded whole by the
// extracting thread, so its bytes and its error are those of a decoding
// from the start. Workers decode each one whole into memory with the same
// reads the extraction would make, keeping where the decoder stopped and
// why. The window bounds
// what all decoded members hold at once, with a share kept for the member
// the extraction waits for; a member that does not fit is left to the
// extracting thread, which decodes it from its own handle as it always has.
// Workers open nothing and write nothing: their archive handles are opened
// and closed by the extracting thread, so its calls stay in the same order
// however many workers run.
#include "archive/prefetch.h"

#include "archive/blocks.h"
#include "archive/body.h"
#include "platform/runtime.h"
#include "platform/win32.h"
#include "support/flushgroup.h"

#include <bzlib.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>

namespace {

constexpr size_t kWindow = 64u << 20;  // all decoded bytes held at once
constexpr size_t kReserve = 16u << 20; // of it, kept for the member written next
constexpr int kMaxWorkers = 32;
// The default count stops here. With eight decoders the removal waits on its
// writing thread, not on decoding; each further one only adds its decoder's
// memory (3.7 MB, and a share of the window) and contends with the others
// and with the writing thread for the processors' caches and memory, and on
// a 15-processor machine 15 were slower than 8.
constexpr int kDefaultWorkers = 8;
// Jobs (members, and parts of large ones) decoded ahead of the one being written. Large enough that
// the window, not the count, is what bounds the workers: while the removed revision's files are
// deleted they decode as far as the window holds, instead of a few dozen small members, and the
// writing that follows seldom waits for the member at the front.
constexpr int kLookahead = 4096;
constexpr size_t kFirstCapacity = 256u << 10;
constexpr int kPooled = 32;
constexpr LONG kCountLimit = 0x7FFFFFFF;
constexpr DWORD kRecheck = 20; // ms between looks at a full window
// A member of at least this many compressed bytes may hold more than one
// block (text shrinks about tenfold into 900 KB blocks): its blocks are
// looked for, and it is cut into up to kMaxParts runs of them.
constexpr uint32_t kSplitCost = 96u << 10;
constexpr int kMaxParts = 8;

enum JobState {
    JobWaiting,   // no worker has it yet
    JobClaimed,   // a worker decodes it
    JobDone,      // decoded (to its end, or to where it failed)
    JobHere,      // left to the extracting thread
    JobDropped,   // passed over, and no worker holds it
    JobAbandoned, // passed over while a worker decoded it
    JobPending,   // a part of a member whose blocks are not found yet
};

struct Job {
    const ArchiveEntry* entry;
    int source;
    uint32_t cost;         // the bytes its body spans in the archive: what decoding it takes
    int head;              // the member's first job: itself, or the one this is a part of
    int slots;             // at a member's first job: the jobs it spans
    int parts;             // at a member's first job: the runs decoded (1: decoded whole)
    int first, last;       // of a run: its blocks
    ArchiveBlocks* blocks; // at a member's first job, once cut (in a worker's copy: its member's)
    int group;             // the sources listed together with its own
    char* data;
    size_t size;
    size_t capacity;
    int state;
    int error; // 0 when the stream was decoded to its end
};

// What one thread's decoding keeps from member to member: the decoder's
// own blocks (its state and its block tables, the same sizes for every
// stream) and the buffer of a run's stream. Allocating them afresh for each
// member cost page faults and, freed on another processor, cache flushes.
constexpr int kKeptBlocks = 4;
struct DecoderScratch {
    void* blocks[kKeptBlocks];
    size_t sizes[kKeptBlocks];
    unsigned char* stream;
    size_t streamCapacity;
};

struct Worker {
    ArchivePrefetch* shared;
    FILE** files; // one per source, read under the lock; null once the source is retired
    HANDLE thread;
    DecoderScratch scratch;
};

} // namespace

struct ArchivePrefetch {
    CRITICAL_SECTION lock; // guards everything below
    Job* jobs;
    int count;
    int capacity; // of `jobs`
    int groups;   // of sources listed: at the start, and added since
    int next;     // the next job a worker claims
    int cursor;   // the next job the extraction writes
    size_t held;  // capacity of every buffer a job or worker holds
    int running;
    std::atomic<int> stopping;
    std::atomic<int> retired; // sources below this one are over
    HANDLE finished;          // released when a job is decoded or a worker ends
    HANDLE room;              // released when the cursor moves or the workers stop
    HANDLE more;              // released when members are added or the workers stop
    Worker workers[kMaxWorkers];
    DecoderScratch scratch; // the extracting thread's
    // Buffers of members written, for the next members to decode into:
    // counted in `held` still, and freed when the window needs their room.
    char* pool[kPooled];
    size_t pooledCapacity[kPooled];
    int pooled;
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
// Frees the pooled buffers; the lock is held.
void Drain(ArchivePrefetch* shared) {
    while (shared->pooled > 0) {
        --shared->pooled;
        free(shared->pool[shared->pooled]);
        shared->held -= shared->pooledCapacity[shared->pooled];
    }
}

int Reserve(ArchivePrefetch* shared, int index, size_t from, size_t to) {
    for (;;) {
        bool front = shared->jobs[index].head == shared->cursor;
        size_t limit = front ? kWindow : kWindow - kReserve;
        if (shared->held - from + to > limit) Drain(shared);
        if (shared->held - from + to <= limit) {
            shared->held += to - from;
            return 1;
        }
        if (front || GivenUp(shared, index)) return 0;
        LeaveCriticalSection(&shared->lock);
        WaitForSingleObject(shared->room, kRecheck);
        EnterCriticalSection(&shared->lock);
    }
}

// Grows a worker's buffer to hold `want` bytes inside the window; 0 when
// the window has no room for it.
int Grow(ArchivePrefetch* shared, int index, Job* job, size_t want) {
    if (want <= job->capacity) return 1;
    if (!job->data) {
        // A buffer written already, room and all: no page of it faults again.
        EnterCriticalSection(&shared->lock);
        if (shared->pooled > 0) {
            --shared->pooled;
            job->data = shared->pool[shared->pooled];
            job->capacity = shared->pooledCapacity[shared->pooled];
        }
        LeaveCriticalSection(&shared->lock);
        if (want <= job->capacity) return 1;
    }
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

// Frees a job's buffer, or pools it for the next; the lock is held.
void Discard(ArchivePrefetch* shared, Job* job) {
    if (job->data && shared->pooled < kPooled) {
        shared->pool[shared->pooled] = job->data;
        shared->pooledCapacity[shared->pooled++] = job->capacity;
    } else {
        free(job->data);
        shared->held -= job->capacity;
    }
    job->data = nullptr;
    job->size = job->capacity = 0;
}

// The copy of job `index` that its decoding fills, with the blocks of its
// member (a run's own job does not hold them). The lock is held.
Job Working(const ArchivePrefetch* shared, int index) {
    Job copy = shared->jobs[index];
    copy.blocks = shared->jobs[copy.head].blocks;
    return copy;
}

// libbzip2's allocation through a thread's scratch: a block of a size kept
// is handed out again. Each block carries its size in front of it, since
// libbzip2 frees without one.
constexpr size_t kBlockHeader = 16; // keeps the decoder's blocks aligned as malloc's

void* ScratchAlloc(void* opaque, int items, int size) {
    DecoderScratch* scratch = static_cast<DecoderScratch*>(opaque);
    size_t bytes = (size_t)items * (size_t)size;
    for (int i = 0; i < kKeptBlocks; ++i)
        if (scratch->blocks[i] && scratch->sizes[i] == bytes) {
            char* block = static_cast<char*>(scratch->blocks[i]);
            scratch->blocks[i] = nullptr;
            return block + kBlockHeader;
        }
    char* block = static_cast<char*>(malloc(bytes + kBlockHeader));
    if (!block) return nullptr;
    memcpy(block, &bytes, sizeof bytes);
    return block + kBlockHeader;
}

void ScratchFree(void* opaque, void* pointer) {
    if (!pointer) return;
    DecoderScratch* scratch = static_cast<DecoderScratch*>(opaque);
    char* block = static_cast<char*>(pointer) - kBlockHeader;
    size_t bytes;
    memcpy(&bytes, block, sizeof bytes);
    for (int i = 0; i < kKeptBlocks; ++i)
        if (!scratch->blocks[i]) {
            scratch->blocks[i] = block;
            scratch->sizes[i] = bytes;
            return;
        }
    free(block);
}

void ScratchRelease(DecoderScratch* scratch) {
    for (int i = 0; i < kKeptBlocks; ++i) {
        free(scratch->blocks[i]);
        scratch->blocks[i] = nullptr;
    }
    free(scratch->stream);
    scratch->stream = nullptr;
    scratch->streamCapacity = 0;
}

// A decoder that allocates through `scratch`; 0 when it cannot start.
int ScratchDecoder(bz_stream* bz, DecoderScratch* scratch) {
    memset(bz, 0, sizeof *bz);
    bz->bzalloc = ScratchAlloc;
    bz->bzfree = ScratchFree;
    bz->opaque = scratch;
    return BZ2_bzDecompressInit(bz, 0 /*verbosity*/, ArchiveDecoderSmall()) == BZ_OK;
}

int Seek(FILE* file, const ArchiveEntry* entry) {
    if (entry->dataOffset < 0 || (int64_t)entry->dataOffset > (int64_t)LONG_MAX) return 0;
    return fseek(file, (long)entry->dataOffset, SEEK_SET) == 0;
}

// 1 while the job is still wanted.
bool Wanted(ArchivePrefetch* shared, const Job* job) {
    return !shared->stopping.load() && job->source >= shared->retired.load();
}

// One read of the extraction's decoder (BZ2_bzRead): fills the output to
// its end or to the stream's end, reading the archive BZ_MAX_UNUSED bytes at
// a time. The decoder's status; what a read that failed decoded is not
// output, as BZ2_bzRead returns none of it.
int ReadChunk(bz_stream* bz, FILE* file, char* in) {
    for (;;) {
        if (bz->avail_in == 0 && !feof(file)) {
            size_t got = fread(in, 1, BZ_MAX_UNUSED, file);
            if (ferror(file)) return BZ_IO_ERROR;
            bz->next_in = in;
            bz->avail_in = (unsigned)got;
        }
        int status = BZ2_bzDecompress(bz);
        if (status != BZ_OK) return status;
        if (feof(file) && bz->avail_in == 0 && bz->avail_out > 0) return BZ_UNEXPECTED_EOF;
        if (bz->avail_out == 0) return BZ_OK;
    }
}

// Decodes job `index` into `job` (a copy the thread owns) with the reads of
// the extraction's decoding, so the bytes kept and the error are those it
// would have had: it stops at the stream's end, at a failed read, or one
// byte past the declared length. 0 when the member is left to the
// extracting thread.
int Decode(ArchivePrefetch* shared, FILE* file, int index, Job* job, DecoderScratch* scratch) {
    if (!Seek(file, job->entry)) {
        job->error = ArchiveErrorSeek;
        return 1;
    }
    bz_stream bz;
    if (!ScratchDecoder(&bz, scratch)) {
        job->error = ArchiveErrorDecoder;
        return 1;
    }
    char in[BZ_MAX_UNUSED];
    int kept = 1, status = BZ_OK;
    const size_t declared = (size_t)job->entry->length;
    while (status == BZ_OK && job->size <= declared) {
        if (!Wanted(shared, job) || !Grow(shared, index, job, job->size + ArchiveChunkSize)) {
            kept = 0;
            break;
        }
        size_t room = declared + 1 - job->size;
        unsigned want = room < ArchiveChunkSize ? (unsigned)room : ArchiveChunkSize;
        bz.next_out = job->data + job->size;
        bz.avail_out = want;
        status = ReadChunk(&bz, file, in);
        if (status == BZ_OK || status == BZ_STREAM_END) job->size += want - bz.avail_out;
    }
    job->error = status == BZ_STREAM_END && job->size == declared ? 0 : ArchiveErrorBad;
    BZ2_bzDecompressEnd(&bz);
    return kept;
}

// Decodes the run of blocks of job `index` (a copy the worker owns) from a
// stream of just those blocks. 0 when the window has no room for it.
int DecodeRun(ArchivePrefetch* shared, FILE* file, int index, Job* job, DecoderScratch* scratch) {
    const ArchiveBlocks* blocks = job->blocks;
    size_t room = ArchiveBlocksStreamSize(blocks, job->first, job->last);
    if (room > scratch->streamCapacity) {
        free(scratch->stream);
        scratch->stream = static_cast<unsigned char*>(malloc(room));
        scratch->streamCapacity = scratch->stream ? room : 0;
    }
    unsigned char* stream = scratch->stream;
    size_t size = stream ? ArchiveBlocksStream(file, job->entry->dataOffset, blocks, job->first,
                                               job->last, stream)
                         : 0;
    job->error = ArchiveErrorBad;
    bz_stream bz;
    int kept = 1;
    if (size && ScratchDecoder(&bz, scratch)) {
        bz.next_in = reinterpret_cast<char*>(stream);
        bz.avail_in = (unsigned)size;
        int status = BZ_OK;
        // A run longer than its whole member may be is no part of it.
        while (status == BZ_OK && job->size <= (size_t)job->entry->length) {
            if (!Wanted(shared, job) || !Grow(shared, index, job, job->size + ArchiveChunkSize)) {
                kept = 0;
                break;
            }
            bz.next_out = job->data + job->size;
            bz.avail_out = (unsigned)(job->capacity - job->size);
            unsigned before = bz.avail_in + bz.avail_out;
            status = BZ2_bzDecompress(&bz);
            job->size = job->capacity - bz.avail_out;
            // A stream cut short makes no progress and never ends.
            if (status == BZ_OK && bz.avail_in + bz.avail_out == before) break;
        }
        if (status == BZ_STREAM_END) job->error = 0;
        BZ2_bzDecompressEnd(&bz);
    }
    return kept;
}

// Gives each part of member `head` its run of blocks, about equal in
// number, and lets the workers claim them; parts left over are dropped. A
// member that could not be cut (`blocks` null) is decoded whole by its
// first job. The lock is held.
void Publish(ArchivePrefetch* shared, int head, ArchiveBlocks* blocks) {
    Job* member = &shared->jobs[head];
    int parts = blocks ? (blocks->count < member->slots ? blocks->count : member->slots) : 1;
    member->blocks = blocks;
    member->parts = parts;
    LONG published = 0;
    for (int p = 0; p < member->slots; ++p) {
        Job* job = &shared->jobs[head + p];
        if (p < parts && blocks) {
            job->first = blocks->count * p / parts;
            job->last = blocks->count * (p + 1) / parts;
            uint64_t bits = blocks->start[job->last] - blocks->start[job->first];
            job->cost = (uint32_t)(bits / 8);
        }
        if (p == 0 || job->state != JobPending) continue;
        job->state = p < parts ? JobWaiting : JobDropped;
        if (p < parts) ++published;
    }
    if (published) {
        Release(shared->room, published);
        Release(shared->more, published); // for workers that had taken every job
    }
}

// Finds the blocks of a member the worker claimed whole and publishes its
// parts; the copy the worker holds takes its own run. The lock is held, and
// left while the archive is read.
void Cut(ArchivePrefetch* shared, FILE* file, int index, Job* job) {
    LeaveCriticalSection(&shared->lock);
    ArchiveBlocks* blocks = static_cast<ArchiveBlocks*>(malloc(sizeof(ArchiveBlocks)));
    if (blocks && !ArchiveBlocksFind(file, job->entry->dataOffset, job->cost, blocks)) {
        free(blocks);
        blocks = nullptr;
    }
    EnterCriticalSection(&shared->lock);
    Publish(shared, index, blocks);
    const Job& member = shared->jobs[index];
    job->blocks = member.blocks;
    job->parts = member.parts;
    job->first = member.first;
    job->last = member.last;
}

// The waiting job of the greatest cost among those the lookahead reaches
// from `first` in its group (the members of sources added later wait for
// those before them); -1 when none waits. The lock is held.
int Largest(const ArchivePrefetch* shared, int first) {
    int end =
        shared->cursor + kLookahead < shared->count ? shared->cursor + kLookahead : shared->count;
    int best = -1;
    for (int i = first; i < end && shared->jobs[i].group == shared->jobs[first].group; ++i)
        if (shared->jobs[i].state == JobWaiting &&
            (best < 0 || shared->jobs[i].cost > shared->jobs[best].cost))
            best = i;
    return best;
}

// A waiting job of the member the extraction writes next; -1 when none
// waits. The lock is held.
int Front(const ArchivePrefetch* shared) {
    if (shared->cursor >= shared->count) return -1;
    const Job* member = &shared->jobs[shared->cursor];
    for (int p = 0; p < member->slots && shared->cursor + p < shared->count; ++p)
        if (member[p].state == JobWaiting) return shared->cursor + p;
    return -1;
}

// The first waiting job, when the lookahead reaches it; -1 otherwise. The
// lock is held.
int InOrder(const ArchivePrefetch* shared) {
    return shared->next < shared->cursor + kLookahead ? shared->next : -1;
}

// Claims the job wanted most that is still wanted; -1 when the workers
// stop. With every job taken it waits for more (ArchivePrefetchAppend). The
// lock is held, and may be left while waiting.
int Claim(ArchivePrefetch* shared) {
    for (;;) {
        if (shared->stopping.load()) return -1;
        while (shared->next < shared->count && shared->jobs[shared->next].state != JobWaiting)
            ++shared->next;
        // The member the extraction writes next goes first: the writing
        // waits for it now. Then the largest, while the window has room to
        // spare; once it fills, members in their order, since one decoded
        // far ahead holds room that those before it need.
        int index = Front(shared);
        if (index < 0 && shared->next < shared->count)
            index = shared->held < kWindow / 2 ? Largest(shared, shared->next) : InOrder(shared);
        if (index >= 0) {
            shared->jobs[index].state = JobClaimed;
            return index;
        }
        // With every job taken only added members wake it, not each move of
        // the cursor.
        HANDLE awaited = shared->next < shared->count ? shared->room : shared->more;
        LeaveCriticalSection(&shared->lock);
        Await(awaited);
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
        job->data = decoded->data;
        job->size = decoded->size;
        job->capacity = decoded->capacity;
        job->error = decoded->error;
        job->state = JobDone;
    }
    Release(shared->finished, 1);
}

DWORD WINAPI Work(LPVOID parameter) {
    Worker* worker = static_cast<Worker*>(parameter);
    ArchivePrefetch* shared = worker->shared;
    EnterCriticalSection(&shared->lock);
    for (int index; (index = Claim(shared)) >= 0;) {
        Job decoded = Working(shared, index);
        FILE* file = worker->files[decoded.source];
        if (decoded.head == index && decoded.slots > 1) Cut(shared, file, index, &decoded);
        LeaveCriticalSection(&shared->lock);
        bool run = decoded.head != index || decoded.parts > 1;
        int kept = run ? DecodeRun(shared, file, index, &decoded, &worker->scratch)
                       : Decode(shared, file, index, &decoded, &worker->scratch);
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

// A member the walk writes from its own bzip2 body; one of a negative
// length fails before its body is read.
bool Decodable(const ArchiveEntry* entry) {
    if ((entry->flags & ArchiveFlagExcluded) || strcmp(entry->name, "SHELL") == 0 ||
        strcmp(entry->name, "*") == 0)
        return false;
    return !(entry->flags & ArchiveFlagStored) && entry->length >= 0;
}

// What the body at `offset` spans: up to the next body or the directory.
// The directory's own lengths are not trusted for it; only the order of
// the claims depends on it.
uint32_t Span(const int32_t* offsets, int count, int32_t offset, uint32_t end) {
    int low = 0, high = count;
    while (low < high) {
        int middle = (low + high) / 2;
        if (offsets[middle] <= offset)
            low = middle + 1;
        else
            high = middle;
    }
    uint32_t next = low < count ? (uint32_t)offsets[low] : end;
    return offset >= 0 && next > (uint32_t)offset ? next - (uint32_t)offset : 0;
}

// The offsets of every body of the archive, in ascending order; null when
// there is no memory (every span then counts as 0).
int32_t* SortedOffsets(ArchiveHandle* handle, int* count) {
    *count = 0;
    for (ArchiveEntry* e = ArchiveNextEntry(handle, nullptr); e; e = ArchiveNextEntry(handle, e))
        ++*count;
    int32_t* offsets = static_cast<int32_t*>(malloc((*count ? *count : 1) * sizeof(int32_t)));
    if (!offsets) return nullptr;
    int i = 0;
    for (ArchiveEntry* e = ArchiveNextEntry(handle, nullptr); e; e = ArchiveNextEntry(handle, e))
        offsets[i++] = e->dataOffset;
    // The template, not the runtime's qsort: every runtime import must be
    // vetted against the oldest systems (packaging/imports-*.txt).
    std::sort(offsets, offsets + *count);
    return offsets;
}

// Appends a job for body `entry` of source `source`; null when no memory
// is left.
Job* AddJob(ArchivePrefetch* shared, const ArchiveEntry* entry, int source) {
    if (shared->count == shared->capacity) {
        int grown = shared->capacity ? shared->capacity * 2 : 64;
        Job* jobs = static_cast<Job*>(realloc(shared->jobs, grown * sizeof(Job)));
        if (!jobs) return nullptr;
        shared->jobs = jobs;
        shared->capacity = grown;
    }
    Job* job = &shared->jobs[shared->count];
    memset(job, 0, sizeof *job);
    job->entry = entry;
    job->source = source;
    job->group = shared->groups;
    job->head = shared->count++;
    job->slots = job->parts = 1;
    return job;
}

// Lists the jobs of one member: one, or one per part when it is large
// enough to cut. 0 when no memory is left.
int ListMember(ArchivePrefetch* shared, const ArchiveEntry* entry, int source, uint32_t cost) {
    Job* job = AddJob(shared, entry, source);
    if (!job) return 0;
    job->cost = cost;
    if (cost < kSplitCost) return 1;
    int head = job->head;
    shared->jobs[head].slots = kMaxParts;
    for (int p = 1; p < kMaxParts; ++p) {
        if (!(job = AddJob(shared, entry, source))) return 0;
        job->head = head;
        job->state = JobPending;
    }
    return 1;
}

// The compressed bodies the member walks write, in their order: each member
// writes its own body, also when an earlier entry has its name. Source `s` is source
// `first + s` of the jobs.
int ListJobs(ArchivePrefetch* shared, const ArchivePrefetchSource* sources, int count, int first) {
    for (int s = 0; s < count; ++s) {
        ArchiveHandle* handle = sources[s].handle;
        int offsetCount;
        int32_t* offsets = SortedOffsets(handle, &offsetCount);
        int place = 0, listed = 1;
        for (ArchiveEntry* e = ArchiveNextEntry(handle, nullptr); e && listed;
             e = ArchiveNextEntry(handle, e), ++place) {
            if (sources[s].passedOver && sources[s].passedOver[place]) continue;
            if (!Decodable(e)) continue;
            uint32_t cost =
                offsets ? Span(offsets, offsetCount, e->dataOffset, handle->directoryOffset) : 0;
            listed = ListMember(shared, e, first + s, cost);
        }
        free(offsets);
        if (!listed) return 0;
    }
    return shared->jobs != nullptr || shared->count == 0;
}

void CloseFiles(Worker* worker, int below) {
    for (int s = 0; s < below; ++s) {
        if (worker->files[s]) fclose(worker->files[s]);
        worker->files[s] = nullptr;
    }
}

void Free(ArchivePrefetch* shared) {
    for (int i = 0; i < shared->count; ++i) {
        free(shared->jobs[i].data);
        free(shared->jobs[i].blocks);
    }
    free(shared->jobs);
    for (int i = 0; i < shared->workerCount; ++i) {
        if (shared->workers[i].thread) CloseHandle(shared->workers[i].thread);
        CloseFiles(&shared->workers[i], shared->sourceCount);
        free(shared->workers[i].files);
        ScratchRelease(&shared->workers[i].scratch);
    }
    ScratchRelease(&shared->scratch);
    Drain(shared);
    if (shared->finished) CloseHandle(shared->finished);
    if (shared->room) CloseHandle(shared->room);
    if (shared->more) CloseHandle(shared->more);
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

// The number of workers started.
int StartThreads(ArchivePrefetch* shared) {
    int started = 0;
    for (int i = 0; i < shared->workerCount; ++i) {
        Worker* worker = &shared->workers[i];
        worker->shared = shared;
        EnterCriticalSection(&shared->lock);
        ++shared->running;
        LeaveCriticalSection(&shared->lock);
        DWORD id;
        worker->thread = CreateThread(nullptr, 0, Work, worker, 0, &id);
        if (worker->thread) {
            ++started;
            continue;
        }
        EnterCriticalSection(&shared->lock);
        --shared->running;
        LeaveCriticalSection(&shared->lock);
    }
    return started;
}

// Passes a job by; the lock is held.
void PassBy(ArchivePrefetch* shared, Job* job) {
    if (job->state == JobWaiting || job->state == JobPending) job->state = JobDropped;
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
    while ((job->state == JobClaimed || job->state == JobAbandoned) && shared->running > 0) {
        LeaveCriticalSection(&shared->lock);
        Await(shared->finished);
        EnterCriticalSection(&shared->lock);
    }
}

// Makes sure job `index` of the member at the front is decoded: one no
// worker claimed is decoded here, from the extraction's own file, rather
// than waited for. The lock is held, and left while decoding or waiting.
void Settle(ArchivePrefetch* shared, FILE* file, int index) {
    Job* job = &shared->jobs[index];
    if (job->state == JobWaiting) {
        job->state = JobClaimed;
        Job decoded = Working(shared, index);
        LeaveCriticalSection(&shared->lock);
        int kept = DecodeRun(shared, file, index, &decoded, &shared->scratch);
        EnterCriticalSection(&shared->lock);
        Deliver(shared, index, &decoded, kept);
    }
    AwaitJob(shared, index);
}

// Begins a member no worker has begun, in the extracting thread: a small
// one is left to the extraction (the workers are busy on larger ones); a
// large one is cut here and its first run decoded, while the workers that
// come free claim the others, rather than decoded whole on one core. The
// lock is held, and left while reading.
void Begin(ArchivePrefetch* shared, FILE* file, int index) {
    Job* member = &shared->jobs[index];
    if (member->slots == 1) {
        member->state = JobHere;
        return;
    }
    member->state = JobClaimed;
    Job decoded = Working(shared, index);
    Cut(shared, file, index, &decoded);
    if (shared->jobs[index].parts == 1) {
        // Not cut: decoded whole by the extraction, as it always was.
        shared->jobs[index].state = JobHere;
        return;
    }
    LeaveCriticalSection(&shared->lock);
    int kept = DecodeRun(shared, file, index, &decoded, &shared->scratch);
    EnterCriticalSection(&shared->lock);
    Deliver(shared, index, &decoded, kept);
}

// Takes the member that holds the entry's body once every part of it is
// decoded; the jobs passed on the way are dropped. Null when no job holds
// it.
Job* Take(ArchivePrefetch* shared, FILE* file, const ArchiveEntry* entry) {
    EnterCriticalSection(&shared->lock);
    int found = shared->cursor;
    while (found < shared->count &&
           (shared->jobs[found].entry != entry || shared->jobs[found].head != found))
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
    Job* member = &shared->jobs[found];
    if (member->state == JobWaiting) Begin(shared, file, found);
    AwaitJob(shared, found); // cut, when it is cut, and its first run decoded
    for (int p = 1; p < member->slots; ++p)
        if (member->state == JobHere)
            PassBy(shared, &shared->jobs[found + p]);
        else
            Settle(shared, file, found + p);
    shared->cursor = found + member->slots;
    if (member->state != JobDone) member->state = JobHere;
    LeaveCriticalSection(&shared->lock);
    Release(shared->room, member->slots);
    return member;
}

// 1 when every part of the member was decoded: whole, to its end or to
// where it failed, or in runs that all decoded to their ends.
bool Decoded(const Job* member) {
    if (member->state != JobDone) return false;
    if (member->parts == 1) return true;
    for (int p = 0; p < member->parts; ++p)
        if (member[p].state != JobDone || member[p].error != 0) return false;
    return true;
}

void DiscardMember(ArchivePrefetch* shared, Job* member) {
    EnterCriticalSection(&shared->lock);
    for (int p = 0; p < member->slots; ++p)
        if (member[p].data) Discard(shared, &member[p]);
    LeaveCriticalSection(&shared->lock);
}

// Writes what the workers decoded, with the results the extraction's own
// decoding would have had; closes the output.
int WriteDecoded(ArchivePrefetch* shared, Job* member, FILE* out, int* error) {
    int written = 1;
    // Nothing past the declared length reaches the output, as in the
    // extraction's decoding; a body of another length is damaged.
    size_t left = (size_t)member->entry->length, total = 0;
    for (int p = 0; p < member->parts && written; ++p) {
        const Job* job = &member[p];
        total += job->size;
        for (size_t at = 0; at < job->size && written && left > 0; at += ArchiveChunkSize) {
            size_t piece = job->size - at < ArchiveChunkSize ? job->size - at : ArchiveChunkSize;
            if (piece > left) piece = left;
            written = !out || fwrite(job->data + at, 1, piece, out) == piece;
            left -= piece;
        }
    }
    bool damaged = member->error != 0 || total != (size_t)member->entry->length;
    int ok = written && !damaged;
    // A full disk is no damaged archive, as in the extraction's decoding.
    *error = ok              ? 0
             : !written      ? ArchiveErrorWrite
             : member->error ? member->error
                             : ArchiveErrorBad;
    DiscardMember(shared, member);
    // Durable as the extraction's own output is.
    if (out && !FlushGroupClose(out) && ok) {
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
    return count < 1 ? 1 : count < kDefaultWorkers ? count : kDefaultWorkers;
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
    if (!ListJobs(shared, sources, count, 0) || shared->count < 2) {
        Free(shared);
        return nullptr;
    }
    if (wanted > shared->count) wanted = shared->count;
    shared->finished = CreateSemaphoreA(nullptr, 0, kCountLimit, nullptr);
    shared->room = CreateSemaphoreA(nullptr, 0, kCountLimit, nullptr);
    shared->more = CreateSemaphoreA(nullptr, 0, kCountLimit, nullptr);
    if (shared->finished && shared->room && shared->more) OpenWorkers(shared, sources, wanted);
    // `running` is the workers' to change once they run.
    if (shared->workerCount == 0 || StartThreads(shared) == 0) {
        Free(shared);
        return nullptr;
    }
    return shared;
}

namespace {

// Room in every worker's handles for `sources` sources; the lock is held
// (the workers read them under it). 0 when there is no memory.
bool GrowFiles(ArchivePrefetch* prefetch, int sources) {
    for (int w = 0; w < prefetch->workerCount; ++w) {
        Worker* worker = &prefetch->workers[w];
        FILE** files = static_cast<FILE**>(realloc(worker->files, sources * sizeof(FILE*)));
        if (!files) return false;
        worker->files = files;
    }
    return true;
}

} // namespace

int ArchivePrefetchAppend(ArchivePrefetch* prefetch, const ArchivePrefetchSource* sources,
                          int count) {
    if (!prefetch || !sources || count < 1) return -1;
    for (int s = 0; s < count; ++s)
        if (!sources[s].handle || !sources[s].path) return -1;
    // The workers' handles are opened first, by this thread, as at the start.
    Worker opened[kMaxWorkers] = {};
    int ready = 0;
    while (ready < prefetch->workerCount && OpenFiles(&opened[ready], sources, count))
        ++ready;
    EnterCriticalSection(&prefetch->lock);
    int first = prefetch->sourceCount, before = prefetch->count;
    ++prefetch->groups;
    bool added = ready == prefetch->workerCount && ListJobs(prefetch, sources, count, first) &&
                 GrowFiles(prefetch, first + count);
    if (added) {
        for (int w = 0; w < prefetch->workerCount; ++w) {
            memcpy(prefetch->workers[w].files + first, opened[w].files, count * sizeof(FILE*));
            free(opened[w].files);
        }
        prefetch->sourceCount += count;
    } else {
        prefetch->count = before;
        --prefetch->groups;
    }
    LeaveCriticalSection(&prefetch->lock);
    if (!added) {
        for (int w = 0; w < ready; ++w) {
            CloseFiles(&opened[w], count);
            free(opened[w].files);
        }
        return -1;
    }
    Release(prefetch->more, prefetch->workerCount);
    return first;
}

int ArchivePrefetchWrite(ArchivePrefetch* prefetch, ArchiveHandle* handle,
                         const ArchiveEntry* entry, FILE* out, int* error) {
    if (!prefetch || !handle || !handle->file || !entry || (entry->flags & ArchiveFlagStored))
        return ArchiveBodyWrite(handle, entry, out, error);
    Job* member = Take(prefetch, handle->file, entry);
    if (!member) return ArchiveBodyWrite(handle, entry, out, error);
    if (!Decoded(member)) {
        // Decoded from its start here, so its bytes and its error are
        // those of the serial path.
        DiscardMember(prefetch, member);
        return ArchiveBodyWrite(handle, entry, out, error);
    }
    *error = 0;
    return WriteDecoded(prefetch, member, out, error);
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
    Release(prefetch->more, prefetch->workerCount);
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
