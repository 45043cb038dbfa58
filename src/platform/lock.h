// In-process locks: a Win32 critical section (on the simulated machine a
// recursive pthread mutex, platform/posix/critsec.h). The thread holding a
// lock may take it again. Nothing here needs a thread library, so the
// Windows builds link none and load on every system the program supports.
#pragma once

// A lock at namespace scope, made ready before main runs: a lock first used
// by the console handler's thread and the main thread at once is never seen
// half made. Never destroyed: a handler may still hold it while the process
// exits.
struct PlatformLock {
    CRITICAL_SECTION section;
    PlatformLock() { InitializeCriticalSection(&section); }
    PlatformLock(const PlatformLock&) = delete;
    PlatformLock& operator=(const PlatformLock&) = delete;
};

inline void PlatformLockEnter(PlatformLock* lock) {
    EnterCriticalSection(&lock->section);
}
inline void PlatformLockLeave(PlatformLock* lock) {
    LeaveCriticalSection(&lock->section);
}

// 1 when the lock was free and is now held. For tests only: the older
// Windows family has no TryEnterCriticalSection, and a shipped program that
// imported it would not start there.
inline int PlatformLockTry(PlatformLock* lock) {
    return TryEnterCriticalSection(&lock->section) != 0;
}

// Holds a lock for the rest of the enclosing scope.
struct PlatformLockHold {
    PlatformLock* lock;
    explicit PlatformLockHold(PlatformLock& held) : lock(&held) { PlatformLockEnter(lock); }
    ~PlatformLockHold() { PlatformLockLeave(lock); }
    PlatformLockHold(const PlatformLockHold&) = delete;
    PlatformLockHold& operator=(const PlatformLockHold&) = delete;
};
