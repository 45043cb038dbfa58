// The system call table of the simulated machine.
//
// Each row names one simulated call: its result type, the value it returns
// when the fault switch fails it (`error` holds the chosen error there), the
// subject the fault switch matches against, its parameters and its
// arguments. syscalls.cpp turns every row into the public function, which
// consults the fault switch and then calls the implementation Sim<name>.
// The implementations live in the file of their concern (files.cpp,
// registry.cpp, ...).
#pragma once

#include "platform/posix/diskspace.h"
#include "platform/posix/win32_posix.h"
#include "platform/runtime.h"

#define SIM_WIN32_CALLS(X)                                                                         \
    X(LPVOID, HeapAlloc, nullptr, "", (HANDLE heap, DWORD flags, SIZE_T bytes),                    \
      (heap, flags, bytes))                                                                        \
    X(UINT, GetSystemDirectoryA, 0u, "", (LPSTR buffer, UINT size), (buffer, size))                \
    X(BOOL, DeleteFileA, FALSE, path, (LPCSTR path), (path))                                       \
    X(BOOL, CreateDirectoryA, FALSE, path, (LPCSTR path, LPSECURITY_ATTRIBUTES security),          \
      (path, security))                                                                            \
    X(BOOL, RemoveDirectoryA, FALSE, path, (LPCSTR path), (path))                                  \
    X(BOOL, MoveFileExA, FALSE, existing, (LPCSTR existing, LPCSTR replacement, DWORD flags),      \
      (existing, replacement, flags))                                                              \
    X(DWORD, GetFileAttributesA, INVALID_FILE_ATTRIBUTES, path, (LPCSTR path), (path))             \
    X(BOOL, GetFileAttributesExA, FALSE, path,                                                     \
      (LPCSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID information), (path, level, information)) \
    X(BOOL, CreateHardLinkA, FALSE, existing,                                                      \
      (LPCSTR newName, LPCSTR existing, LPSECURITY_ATTRIBUTES security),                           \
      (newName, existing, security))                                                               \
    X(BOOL, SetFileAttributesA, FALSE, path, (LPCSTR path, DWORD attributes), (path, attributes))  \
    X(HANDLE, FindFirstFileA, INVALID_HANDLE_VALUE, pattern,                                       \
      (LPCSTR pattern, LPWIN32_FIND_DATAA data), (pattern, data))                                  \
    X(BOOL, FindNextFileA, FALSE, "", (HANDLE find, LPWIN32_FIND_DATAA data), (find, data))        \
    X(HANDLE, CreateFileA, INVALID_HANDLE_VALUE, path,                                             \
      (LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,  \
       DWORD flags, HANDLE templateFile),                                                          \
      (path, access, share, security, disposition, flags, templateFile))                           \
    X(BOOL, ReadFile, FALSE, "",                                                                   \
      (HANDLE file, LPVOID buffer, DWORD bytes, LPDWORD read, void* overlapped),                   \
      (file, buffer, bytes, read, overlapped))                                                     \
    X(BOOL, WriteFile, FALSE, "",                                                                  \
      (HANDLE file, LPCVOID buffer, DWORD bytes, LPDWORD written, void* overlapped),               \
      (file, buffer, bytes, written, overlapped))                                                  \
    X(BOOL, GetFileTime, FALSE, "",                                                                \
      (HANDLE file, FILETIME * creation, FILETIME * access, FILETIME * write),                     \
      (file, creation, access, write))                                                             \
    X(BOOL, GetFileInformationByHandle, FALSE, "",                                                 \
      (HANDLE file, LPBY_HANDLE_FILE_INFORMATION information), (file, information))                \
    X(BOOL, SetFileTime, FALSE, "",                                                                \
      (HANDLE file, const FILETIME* creation, const FILETIME* access, const FILETIME* write),      \
      (file, creation, access, write))                                                             \
    X(HANDLE, CreateFileMappingA, nullptr, "",                                                     \
      (HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protect, DWORD sizeHigh, DWORD sizeLow,  \
       LPCSTR name),                                                                               \
      (file, security, protect, sizeHigh, sizeLow, name))                                          \
    X(LPVOID, MapViewOfFile, nullptr, "",                                                          \
      (HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes),             \
      (mapping, access, offsetHigh, offsetLow, bytes))                                             \
    X(HMODULE, LoadLibraryExA, nullptr, path, (LPCSTR path, HANDLE reserved, DWORD flags),         \
      (path, reserved, flags))                                                                     \
    X(LSTATUS, RegOpenKeyExA, (LSTATUS)error, subKey,                                              \
      (HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result),                       \
      (key, subKey, options, access, result))                                                      \
    X(LSTATUS, RegCreateKeyExA, (LSTATUS)error, subKey,                                            \
      (HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options, REGSAM access,      \
       LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition),                         \
      (key, subKey, reserved, keyClass, options, access, security, result, disposition))           \
    X(LSTATUS, RegQueryValueExA, (LSTATUS)error, name,                                             \
      (HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize),      \
      (key, name, reserved, type, data, dataSize))                                                 \
    X(LSTATUS, RegSetValueExA, (LSTATUS)error, name,                                               \
      (HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize),       \
      (key, name, reserved, type, data, dataSize))                                                 \
    X(LSTATUS, RegDeleteValueA, (LSTATUS)error, name, (HKEY key, LPCSTR name), (key, name))        \
    X(LSTATUS, RegDeleteKeyA, (LSTATUS)error, subKey, (HKEY key, LPCSTR subKey), (key, subKey))    \
    X(LSTATUS, RegEnumKeyExA, (LSTATUS)error, "",                                                  \
      (HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved, LPSTR keyClass,      \
       LPDWORD classSize, FILETIME * lastWrite),                                                   \
      (key, index, name, nameSize, reserved, keyClass, classSize, lastWrite))                      \
    X(LSTATUS, RegEnumValueA, (LSTATUS)error, "",                                                  \
      (HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved, LPDWORD type,        \
       LPBYTE data, LPDWORD dataSize),                                                             \
      (key, index, name, nameSize, reserved, type, data, dataSize))                                \
    X(LSTATUS, RegCloseKey, (LSTATUS)error, "", (HKEY key), (key))                                 \
    X(SC_HANDLE, OpenSCManagerA, nullptr, "", (LPCSTR machine, LPCSTR database, DWORD access),     \
      (machine, database, access))                                                                 \
    X(SC_HANDLE, OpenServiceA, nullptr, name, (SC_HANDLE manager, LPCSTR name, DWORD access),      \
      (manager, name, access))                                                                     \
    X(SC_HANDLE, CreateServiceA, nullptr, name,                                                    \
      (SC_HANDLE manager, LPCSTR name, LPCSTR displayName, DWORD access, DWORD serviceType,        \
       DWORD startType, DWORD errorControl, LPCSTR binaryPath, LPCSTR loadOrderGroup,              \
       LPDWORD tagId, LPCSTR dependencies, LPCSTR account, LPCSTR password),                       \
      (manager, name, displayName, access, serviceType, startType, errorControl, binaryPath,       \
       loadOrderGroup, tagId, dependencies, account, password))                                    \
    X(BOOL, DeleteService, FALSE, "", (SC_HANDLE service), (service))                              \
    X(BOOL, QueryServiceStatus, FALSE, "", (SC_HANDLE service, LPSERVICE_STATUS status),           \
      (service, status))                                                                           \
    X(BOOL, ControlService, FALSE, "",                                                             \
      (SC_HANDLE service, DWORD control, LPSERVICE_STATUS status), (service, control, status))     \
    X(BOOL, StartServiceA, FALSE, "", (SC_HANDLE service, DWORD argc, LPCSTR * argv),              \
      (service, argc, argv))                                                                       \
    X(BOOL, CloseServiceHandle, FALSE, "", (SC_HANDLE handle), (handle))                           \
    X(BOOL, StartServiceCtrlDispatcherA, FALSE, "", (const SERVICE_TABLE_ENTRYA* table), (table))  \
    X(SERVICE_STATUS_HANDLE, RegisterServiceCtrlHandlerA, nullptr, name,                           \
      (LPCSTR name, LPHANDLER_FUNCTION handler), (name, handler))                                  \
    X(BOOL, SetServiceStatus, FALSE, "", (SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status),  \
      (handle, status))                                                                            \
    X(HANDLE, CreateEventA, nullptr, name,                                                         \
      (LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState, LPCSTR name),          \
      (security, manualReset, initialState, name))                                                 \
    X(HANDLE, OpenEventA, nullptr, name, (DWORD access, BOOL inherit, LPCSTR name),                \
      (access, inherit, name))                                                                     \
    X(BOOL, SetEvent, FALSE, "", (HANDLE event), (event))                                          \
    X(BOOL, ResetEvent, FALSE, "", (HANDLE event), (event))                                        \
    X(DWORD, WaitForSingleObject, WAIT_FAILED, "", (HANDLE handle, DWORD milliseconds),            \
      (handle, milliseconds))                                                                      \
    X(BOOL, CreateProcessA, FALSE, commandLine,                                                    \
      (LPCSTR application, LPSTR commandLine, LPSECURITY_ATTRIBUTES processSecurity,               \
       LPSECURITY_ATTRIBUTES threadSecurity, BOOL inheritHandles, DWORD creationFlags,             \
       LPVOID environment, LPCSTR currentDirectory, LPSTARTUPINFOA startup,                        \
       LPPROCESS_INFORMATION info),                                                                \
      (application, commandLine, processSecurity, threadSecurity, inheritHandles, creationFlags,   \
       environment, currentDirectory, startup, info))                                              \
    X(BOOL, GetExitCodeProcess, FALSE, "", (HANDLE process, LPDWORD exitCode),                     \
      (process, exitCode))                                                                         \
    X(BOOL, TerminateProcess, FALSE, "", (HANDLE process, UINT exitCode), (process, exitCode))     \
    X(BOOL, SetConsoleCtrlHandler, FALSE, "", (PHANDLER_ROUTINE handler, BOOL add),                \
      (handler, add))                                                                              \
    X(BOOL, FlushFileBuffers, FALSE, "", (HANDLE file), (file))                                    \
    X(DWORD, GetPrivateProfileSectionA, 0u, file,                                                  \
      (LPCSTR section, LPSTR buffer, DWORD size, LPCSTR file), (section, buffer, size, file))      \
    X(BOOL, WritePrivateProfileSectionA, FALSE, file, (LPCSTR section, LPCSTR data, LPCSTR file),  \
      (section, data, file))                                                                       \
    X(BOOL, WritePrivateProfileStringA, FALSE, file,                                               \
      (LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file), (section, key, value, file))        \
    X(DWORD, GetShortPathNameA, 0u, longPath, (LPCSTR longPath, LPSTR shortPath, DWORD size),      \
      (longPath, shortPath, size))                                                                 \
    X(BOOL, CloseHandle, SimCloseHandleFailed(handle, error), "", (HANDLE handle), (handle))       \
    X(BOOL, GetDiskFreeSpaceExA,                                                                   \
      SimDiskFreeFaulted(directory, freeToCaller, total, totalFree, error),                        \
      directory ? directory : "",                                                                  \
      (LPCSTR directory, PULARGE_INTEGER freeToCaller, PULARGE_INTEGER total,                      \
       PULARGE_INTEGER totalFree),                                                                 \
      (directory, freeToCaller, total, totalFree))

// The runtime wrappers fail with an errno value (`error`).
#define SIM_RUNTIME_CALLS(X)                                                                       \
    X(FILE*, RuntimeFopen, nullptr, fopen, path, (const char* path, const char* mode),             \
      (path, mode))                                                                                \
    X(int, RuntimeStat, -1, stat, path, (const char* path, RuntimeStatInfo* info), (path, info))   \
    X(int, RuntimeMkdir, -1, mkdir, path, (const char* path), (path))                              \
    X(int, RuntimeChdir, -1, chdir, path, (const char* path), (path))                              \
    X(int, RuntimeRename, -1, rename, from, (const char* from, const char* to), (from, to))        \
    X(int, RuntimeRemove, -1, remove, path, (const char* path), (path))                            \
    X(char*, RuntimeGetcwd, nullptr, getcwd, "", (char* buffer, int size), (buffer, size))         \
    X(int, RuntimeCommitStream, -1, _commit, SimStreamSubject(stream), (FILE * stream), (stream))

// The runtime's stream output calls, under their own names: streams.cpp
// defines them in place of the C library's, so every caller reaches them.
// Only streams that RuntimeFopen opened are counted and can be failed;
// the console's streams pass straight through.
#define SIM_STREAM_CALLS(X) X(fwrite) X(fputs) X(fprintf) X(fflush) X(fclose)

// Every row by the name a fault rule gives it.
#define SIM_CALL_ENUM_WIN32(ret, name, ...) SimCall_##name,
#define SIM_CALL_ENUM_RUNTIME(ret, name, fail, faultName, ...) SimCall_##faultName,
#define SIM_CALL_ENUM_STREAM(name) SimCall_##name,
enum SimCall {
    SIM_WIN32_CALLS(SIM_CALL_ENUM_WIN32) SIM_RUNTIME_CALLS(SIM_CALL_ENUM_RUNTIME)
        SIM_STREAM_CALLS(SIM_CALL_ENUM_STREAM) SimCall_alloc, // malloc, and so operator new
    SimCallCount
};
#undef SIM_CALL_ENUM_WIN32
#undef SIM_CALL_ENUM_RUNTIME
#undef SIM_CALL_ENUM_STREAM

// The checked entry point of the _commit row (RuntimeCommit's second half).
int RuntimeCommitStream(FILE* stream);

// The rule name of each row, indexed by SimCall.
extern const char* const kSimCallNames[SimCallCount];

// The path a stream was opened with, or null for a stream that RuntimeFopen
// did not open (the console's).
const char* SimStreamSubject(FILE* stream);
// CloseHandle failed by the fault switch still closes the handle (as a
// failing close still frees its descriptor); returns FALSE with `error` set.
BOOL SimCloseHandleFailed(HANDLE handle, DWORD error);

// Gives the implementation the same result type and parameters as the public call: the DeleteFileA
// row declares BOOL SimDeleteFileA(LPCSTR path). The `fail` and `subject` columns are accepted and
// dropped, as a declaration has no use for them. An implementation written with other parameter
// types would be a separate C++ overload, so the mismatch shows up as an unresolved symbol at link
// time and not where it was written. Calling the Sim form directly skips the fault check that the
// public function makes.
#define SIM_DECLARE_WIN32(ret, name, fail, subject, params, args) ret Sim##name params;
// Here the function's name is pasted, not faultName, so the fopen row declares SimRuntimeFopen,
// returning FILE* and taking the same path and mode. The two names of a row therefore serve
// different ends: `name` ties the public function to its implementation, while faultName is what a
// rule and the enum use. The generated wrapper sets errno only when the fault switch fails the
// call; in the ordinary case it returns whatever the Sim form returns and leaves errno as that
// form left it.
#define SIM_DECLARE_RUNTIME(ret, name, fail, faultName, subject, params, args) ret Sim##name params;
// Expanding the tables here lets a file that includes this header define or call a Sim function
// against a checked prototype, and lets the wrappers in syscalls.cpp call them before any
// definition is seen. The expanders end each row with a semicolon, so none follows the list. They
// are undefined again straight afterwards, but SIM_WIN32_CALLS, SIM_RUNTIME_CALLS and
// SIM_STREAM_CALLS must stay defined, because syscalls.cpp expands them again to build the names
// and the first two to build the functions. A new Win32 row also needs its public prototype in
// win32_posix.h.
SIM_WIN32_CALLS(SIM_DECLARE_WIN32)
SIM_RUNTIME_CALLS(SIM_DECLARE_RUNTIME)
#undef SIM_DECLARE_WIN32
#undef SIM_DECLARE_RUNTIME
