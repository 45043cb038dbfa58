// Libraries mapped as the loader maps them: LoadLibraryExA and FreeLibrary.
// The simulation runs no code from them; what matters is that a loaded
// library is a mapped image (see share.h) for as long as it is loaded.
#include "platform/posix/handle.h"
#include "platform/posix/machine.h"
#include "platform/posix/share.h"
#include "platform/posix/syscalls.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct ModuleHandle {
    SimHandle base;
    int fd; // carries the image marker
};

BOOL CloseModule(SimHandle* self) {
    ModuleHandle* module = (ModuleHandle*)self;
    SimHandleRemove(self);
    close(module->fd);
    delete module;
    return TRUE;
}

HMODULE Fail(DWORD error) {
    SetLastError(error);
    return nullptr;
}

} // namespace

HMODULE SimLoadLibraryExA(LPCSTR path, HANDLE, DWORD) {
    char host[PATH_MAX];
    if (!path || !*path) return Fail(ERROR_MOD_NOT_FOUND);
    if (!SimHostPath(path, host, sizeof host)) return Fail(ERROR_FILENAME_EXCED_RANGE);
    int fd = open(host, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return Fail(errno == ENOENT || errno == ENOTDIR ? ERROR_MOD_NOT_FOUND
                                                        : SimErrorFromErrno(errno));
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || !SimShareHoldImage(fd)) {
        close(fd);
        return Fail(ERROR_ACCESS_DENIED);
    }
    ModuleHandle* module = new ModuleHandle{{SimHandleModule, CloseModule, nullptr}, fd};
    return (HMODULE)SimHandleAdd(&module->base);
}

BOOL FreeLibrary(HMODULE handle) {
    SimHandle* module = SimHandleOf((HANDLE)handle, SimHandleModule);
    if (!module) return FALSE;
    return module->close(module);
}
