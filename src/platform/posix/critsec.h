// Critical sections on the simulated machine: the Win32 in-process lock,
// declared from its documentation and kept as a recursive pthread mutex (a
// thread that holds a critical section may enter it again, as on Windows).
#pragma once

typedef int BOOL;

// Room for a pthread_mutex_t without pulling <pthread.h> into every module;
// critsec.cpp checks that it fits.
struct CRITICAL_SECTION {
    alignas(16) unsigned char opaque[64];
};
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;

void InitializeCriticalSection(LPCRITICAL_SECTION section);
void EnterCriticalSection(LPCRITICAL_SECTION section);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);
