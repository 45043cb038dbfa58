// Stopping the product (service or lock event) and starting its service.
#pragma once

enum StopOutcome { StopFailed = 0, StopServiceStopped = 1, StopNothingAsService = 2 };

int ProductStop(void);
int ProductStopOne(const char* serviceName, const char* lockName);
void LockNameResolve(const char* configured, char* out); // out holds 256 characters
int LockNameMatches(const char* candidate, const char* pattern, const char* token);
void* LockEventOpen(unsigned long access, int inheritable, const char* name);
int LockEventExists(const char* name);
int LockEventSignal(const char* name, int timeoutSeconds);
int ServiceIsRunning(const char* serviceName, const char* lockName);
int ServiceStop(const char* serviceName, const char* lockName, int timeoutSeconds);
int ServiceStart(const char* installDir, const char* serviceName, const char* lockName);

typedef void (*ServiceMessageFunction)(const char* format, ...);
extern ServiceMessageFunction ServiceMessageHook;
