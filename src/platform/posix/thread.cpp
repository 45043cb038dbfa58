// Threads as pthreads and semaphores as a count under a mutex and a
// condition. A thread handle is signalled once the thread has returned; the
// thread itself owns its record with the handle, so closing the handle of a
// running thread leaves the thread running, as on Windows.
#include "platform/posix/thread.h"

#include "platform/posix/handle.h"

#include <errno.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

namespace {

// A mutex, a condition and what they guard, shared by the thread's handle
// and the thread itself: the last of the two to let go frees it.
struct Waitable {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
};

struct ThreadRecord {
    Waitable sync;
    LPTHREAD_START_ROUTINE start;
    LPVOID parameter;
    int finished;
    int holders; // the handle and the running thread
};

struct ThreadHandle {
    SimHandle base;
    ThreadRecord* record;
};

struct SemaphoreHandle {
    SimHandle base;
    Waitable sync;
    LONG count;
    LONG maximum;
};

void LetGo(ThreadRecord* record) {
    pthread_mutex_lock(&record->sync.mutex);
    int last = --record->holders == 0;
    pthread_mutex_unlock(&record->sync.mutex);
    if (last) delete record;
}

void* Run(void* argument) {
    ThreadRecord* record = static_cast<ThreadRecord*>(argument);
    record->start(record->parameter);
    pthread_mutex_lock(&record->sync.mutex);
    record->finished = 1;
    pthread_cond_broadcast(&record->sync.changed);
    pthread_mutex_unlock(&record->sync.mutex);
    LetGo(record);
    return nullptr;
}

// The moment a wait of `milliseconds` from now ends.
timespec Deadline(DWORD milliseconds) {
    timespec at;
    clock_gettime(CLOCK_REALTIME, &at);
    at.tv_sec += milliseconds / 1000;
    at.tv_nsec += (long)(milliseconds % 1000) * 1000000L;
    if (at.tv_nsec >= 1000000000L) {
        at.tv_sec += 1;
        at.tv_nsec -= 1000000000L;
    }
    return at;
}

// Waits under the held mutex until `ready` holds or the time is up.
template <typename Ready> DWORD WaitUntil(Waitable* sync, DWORD milliseconds, Ready ready) {
    timespec at = Deadline(milliseconds == INFINITE ? 0 : milliseconds);
    while (!ready()) {
        if (milliseconds == INFINITE) {
            pthread_cond_wait(&sync->changed, &sync->mutex);
        } else if (pthread_cond_timedwait(&sync->changed, &sync->mutex, &at) == ETIMEDOUT) {
            if (!ready()) return WAIT_TIMEOUT;
        }
    }
    return WAIT_OBJECT_0;
}

DWORD WaitThread(SimHandle* self, DWORD milliseconds) {
    ThreadRecord* record = ((ThreadHandle*)self)->record;
    pthread_mutex_lock(&record->sync.mutex);
    DWORD result = WaitUntil(&record->sync, milliseconds, [&] { return record->finished != 0; });
    pthread_mutex_unlock(&record->sync.mutex);
    return result;
}

BOOL CloseThread(SimHandle* self) {
    ThreadHandle* thread = (ThreadHandle*)self;
    SimHandleRemove(self);
    LetGo(thread->record);
    delete thread;
    return TRUE;
}

DWORD WaitSemaphore(SimHandle* self, DWORD milliseconds) {
    SemaphoreHandle* semaphore = (SemaphoreHandle*)self;
    pthread_mutex_lock(&semaphore->sync.mutex);
    DWORD result = WaitUntil(&semaphore->sync, milliseconds, [&] { return semaphore->count > 0; });
    if (result == WAIT_OBJECT_0) --semaphore->count;
    pthread_mutex_unlock(&semaphore->sync.mutex);
    return result;
}

BOOL CloseSemaphore(SimHandle* self) {
    SimHandleRemove(self);
    delete (SemaphoreHandle*)self;
    return TRUE;
}

} // namespace

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD, LPDWORD threadId) {
    if (!start) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    ThreadRecord* record = new ThreadRecord;
    record->start = start;
    record->parameter = parameter;
    record->finished = 0;
    record->holders = 2;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (stackSize) pthread_attr_setstacksize(&attributes, stackSize);
    pthread_t id;
    int failed = pthread_create(&id, &attributes, Run, record);
    pthread_attr_destroy(&attributes);
    if (failed) {
        delete record;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (threadId) *threadId = (DWORD)(uintptr_t)id;
    ThreadHandle* thread = new ThreadHandle;
    thread->base.kind = SimHandleThread;
    thread->base.close = CloseThread;
    thread->base.wait = WaitThread;
    thread->record = record;
    return SimHandleAdd(&thread->base);
}

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCSTR name) {
    // The program makes unnamed semaphores only; a named one would be a
    // machine-wide object like the events.
    if (name || maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    SemaphoreHandle* semaphore = new SemaphoreHandle;
    semaphore->base.kind = SimHandleSemaphore;
    semaphore->base.close = CloseSemaphore;
    semaphore->base.wait = WaitSemaphore;
    semaphore->count = initialCount;
    semaphore->maximum = maximumCount;
    return SimHandleAdd(&semaphore->base);
}

BOOL ReleaseSemaphore(HANDLE handle, LONG releaseCount, PLONG previousCount) {
    SemaphoreHandle* semaphore = (SemaphoreHandle*)SimHandleOf(handle, SimHandleSemaphore);
    if (!semaphore) return FALSE;
    pthread_mutex_lock(&semaphore->sync.mutex);
    LONG before = semaphore->count;
    int fits = releaseCount > 0 && releaseCount <= semaphore->maximum - before;
    if (fits) {
        semaphore->count += releaseCount;
        pthread_cond_broadcast(&semaphore->sync.changed);
    }
    pthread_mutex_unlock(&semaphore->sync.mutex);
    if (!fits) {
        SetLastError(ERROR_TOO_MANY_POSTS);
        return FALSE;
    }
    if (previousCount) *previousCount = before;
    return TRUE;
}

void GetSystemInfo(LPSYSTEM_INFO info) {
    *info = SYSTEM_INFO{};
    long processors = sysconf(_SC_NPROCESSORS_ONLN);
    info->wProcessorArchitecture = 0; // x86
    info->dwPageSize = 4096;
    info->dwNumberOfProcessors = processors > 0 ? (DWORD)processors : 1;
    info->dwAllocationGranularity = 65536;
}
