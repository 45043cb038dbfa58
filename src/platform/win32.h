// The one header through which every module reaches the operating system.
//
// On Windows it is <windows.h> and the C runtime. On POSIX it declares the
// project's own Win32 subset, implemented in platform/posix/ as a simulated
// Windows machine. No module above this layer tests which platform it is on.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include "platform/posix/critsec.h"
#include "platform/posix/diskspace.h"
#include "platform/posix/memory.h"
#include "platform/posix/thread.h"
#include "platform/posix/win32_posix.h"
#endif

#include "platform/links.h"
#include "platform/lock.h"
#include "platform/runtime.h"
