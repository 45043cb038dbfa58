// The service control manager of the simulated machine. Placeholder.
#include "platform/posix/syscalls.h"

namespace {
BOOL NotYet() {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}
} // namespace

SC_HANDLE SimOpenSCManagerA(LPCSTR, LPCSTR, DWORD) { return NotYet(), nullptr; }
SC_HANDLE SimOpenServiceA(SC_HANDLE, LPCSTR, DWORD) { return NotYet(), nullptr; }
SC_HANDLE SimCreateServiceA(SC_HANDLE, LPCSTR, LPCSTR, DWORD, DWORD, DWORD, DWORD, LPCSTR, LPCSTR,
                            LPDWORD, LPCSTR, LPCSTR, LPCSTR) {
    return NotYet(), nullptr;
}
BOOL SimDeleteService(SC_HANDLE) { return NotYet(); }
BOOL SimQueryServiceStatus(SC_HANDLE, LPSERVICE_STATUS) { return NotYet(); }
BOOL SimControlService(SC_HANDLE, DWORD, LPSERVICE_STATUS) { return NotYet(); }
BOOL SimStartServiceA(SC_HANDLE, DWORD, LPCSTR*) { return NotYet(); }
BOOL SimCloseServiceHandle(SC_HANDLE) { return NotYet(); }
BOOL SimStartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA*) { return NotYet(); }
SERVICE_STATUS_HANDLE SimRegisterServiceCtrlHandlerA(LPCSTR, LPHANDLER_FUNCTION) {
    return NotYet(), nullptr;
}
BOOL SimSetServiceStatus(SERVICE_STATUS_HANDLE, LPSERVICE_STATUS) { return NotYet(); }
