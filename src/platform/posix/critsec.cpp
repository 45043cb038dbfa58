// Critical sections as recursive pthread mutexes. They never fail: a
// mutex that cannot be made or taken is a broken process, not an error the
// program could report.
#include "platform/posix/critsec.h"

#include <pthread.h>
#include <stdlib.h>

static_assert(sizeof(pthread_mutex_t) <= sizeof(CRITICAL_SECTION::opaque));
static_assert(alignof(pthread_mutex_t) <= alignof(CRITICAL_SECTION));

namespace {

pthread_mutex_t* mutexOf(LPCRITICAL_SECTION section) {
    return reinterpret_cast<pthread_mutex_t*>(section->opaque);
}

void require(int result) {
    if (result != 0) abort();
}

} // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
    pthread_mutexattr_t attributes;
    require(pthread_mutexattr_init(&attributes));
    require(pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE));
    require(pthread_mutex_init(mutexOf(section), &attributes));
    pthread_mutexattr_destroy(&attributes);
}

void EnterCriticalSection(LPCRITICAL_SECTION section) {
    require(pthread_mutex_lock(mutexOf(section)));
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
    return pthread_mutex_trylock(mutexOf(section)) == 0;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
    require(pthread_mutex_unlock(mutexOf(section)));
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) {
    pthread_mutex_destroy(mutexOf(section));
}
