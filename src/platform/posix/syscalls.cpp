// Every simulated call passes through here: the fault switch first, then the
// implementation. A test makes any call fail by name, without touching the
// module above.
#include "platform/posix/syscalls.h"

#include "platform/posix/fault.h"

#include <errno.h>

#define SIM_NAME_WIN32(ret, name, ...) #name,
#define SIM_NAME_RUNTIME(ret, name, fail, faultName, ...) #faultName,
#define SIM_NAME_STREAM(name) #name,
const char* const kSimCallNames[SimCallCount] = {SIM_WIN32_CALLS(SIM_NAME_WIN32) SIM_RUNTIME_CALLS(
    SIM_NAME_RUNTIME) SIM_STREAM_CALLS(SIM_NAME_STREAM) "alloc"};

#define SIM_DEFINE_WIN32(ret, name, fail, subject, params, args)                                   \
    ret name params {                                                                              \
        if (DWORD error = SimFaultCheck(SimCall_##name, subject)) {                                \
            SetLastError(error);                                                                   \
            return fail;                                                                           \
        }                                                                                          \
        return Sim##name args;                                                                     \
    }

#define SIM_DEFINE_RUNTIME(ret, name, fail, faultName, subject, params, args)                      \
    ret name params {                                                                              \
        if (DWORD error = SimFaultCheck(SimCall_##faultName, subject)) {                           \
            errno = (int)error;                                                                    \
            return fail;                                                                           \
        }                                                                                          \
        return Sim##name args;                                                                     \
    }

// Stream rows are not expanded into functions here; they contribute only names and enumerators.
SIM_WIN32_CALLS(SIM_DEFINE_WIN32)
SIM_RUNTIME_CALLS(SIM_DEFINE_RUNTIME)
