// File handles: CreateFileA, ReadFile, WriteFile and image mappings.
// Placeholder: not simulated yet.
#include "platform/posix/syscalls.h"

HANDLE SimCreateFileA(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return INVALID_HANDLE_VALUE;
}
BOOL SimReadFile(HANDLE, LPVOID, DWORD, LPDWORD, void*) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}
BOOL SimWriteFile(HANDLE, LPCVOID, DWORD, LPDWORD, void*) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}
HANDLE SimCreateFileMappingA(HANDLE, LPSECURITY_ATTRIBUTES, DWORD, DWORD, DWORD, LPCSTR) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return nullptr;
}
LPVOID SimMapViewOfFile(HANDLE, DWORD, DWORD, DWORD, SIZE_T) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return nullptr;
}
BOOL UnmapViewOfFile(LPCVOID) { return TRUE; }
