// The 32-bit runtime's semaphores, made where the older Windows family can.
//
// libgcc's thread primitives (the mutexes its unwinder and the C++ runtime's
// static initialisation take) make their semaphores with CreateSemaphoreW.
// Windows 95, 98 and Me export it but fail it with ERROR_CALL_NOT_IMPLEMENTED,
// and such a mutex lets two contending threads in at once. Its import slot
// is defined here, so the linker binds those calls to CreateSemaphoreA,
// which every Windows has, and imports no CreateSemaphoreW at all. This file
// is linked into each executable as an object (not from a library), so the
// slot is defined before libgcc asks for it.
#include "platform/win32.h"

#if defined(__i386__)

namespace {

HANDLE WINAPI CreateSemaphoreAnsi(LPSECURITY_ATTRIBUTES attributes, LONG initial, LONG maximum,
                                  LPCWSTR name) {
    // The runtime makes only unnamed semaphores; a name would need converting.
    if (name) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return nullptr;
    }
    return CreateSemaphoreA(attributes, initial, maximum, nullptr);
}

} // namespace

extern "C" {
extern void* const fwCreateSemaphoreW __asm__("__imp__CreateSemaphoreW@16");
void* const fwCreateSemaphoreW = reinterpret_cast<void*>(&CreateSemaphoreAnsi);
}

#endif
