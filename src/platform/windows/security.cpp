// Private directories on Windows (see security.h): an access list of the
// directory's own, made from SDDL, read back through GetNamedSecurityInfoA.
// Every advapi32 call is found at run time: the 32-bit build must load on
// Windows 98, whose advapi32 lacks them (and where there is nothing to do).
#include "platform/security.h"

#include "platform/win32.h"

#include <stdio.h>

namespace {

typedef BOOL(WINAPI* OpenProcessTokenCall)(HANDLE, DWORD, PHANDLE);
typedef BOOL(WINAPI* GetTokenInformationCall)(HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD,
                                              PDWORD);
typedef BOOL(WINAPI* ConvertSidToStringSidCall)(PSID, LPSTR*);
typedef BOOL(WINAPI* ConvertStringSidToSidCall)(LPCSTR, PSID*);
typedef BOOL(WINAPI* ConvertStringSecurityDescriptorCall)(LPCSTR, DWORD, PSECURITY_DESCRIPTOR*,
                                                          PULONG);
// The object type is SE_FILE_OBJECT (1).
typedef DWORD(WINAPI* GetNamedSecurityInfoCall)(LPCSTR, int, SECURITY_INFORMATION, PSID*, PSID*,
                                                PACL*, PACL*, PSECURITY_DESCRIPTOR*);
typedef BOOL(WINAPI* EqualSidCall)(PSID, PSID);
typedef BOOL(WINAPI* GetAceCall)(PACL, DWORD, LPVOID*);

const int kFileObject = 1;
const DWORD kSddlRevision = 1;

struct Advapi {
    OpenProcessTokenCall openProcessToken;
    GetTokenInformationCall getTokenInformation;
    ConvertSidToStringSidCall sidToString;
    ConvertStringSidToSidCall stringToSid;
    ConvertStringSecurityDescriptorCall stringToDescriptor;
    GetNamedSecurityInfoCall getNamedSecurityInfo;
    EqualSidCall equalSid;
    GetAceCall getAce;
    // The accounts trusted as this one: itself, SYSTEM, Administrators.
    char account[192];
    PSID trusted[3];
    bool complete;
};

template <typename Call> Call Find(HMODULE module, const char* name) {
    return reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The running account's SID as text.
bool AccountSid(const Advapi& calls, char* out, size_t size) {
    HANDLE token = nullptr;
    if (!calls.openProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    union {
        TOKEN_USER user;
        char bytes[512];
    } info;
    DWORD needed = 0;
    BOOL ok = calls.getTokenInformation(token, TokenUser, &info, sizeof info, &needed);
    CloseHandle(token);
    LPSTR text = nullptr;
    if (!ok || !calls.sidToString(info.user.User.Sid, &text)) return false;
    int n = snprintf(out, size, "%s", text);
    LocalFree(text);
    return n > 0 && (size_t)n < size;
}

Advapi Load() {
    Advapi calls = {};
    HMODULE module = LoadLibraryExA("advapi32.dll", nullptr, 0);
    if (!module) return calls;
    calls.openProcessToken = Find<OpenProcessTokenCall>(module, "OpenProcessToken");
    calls.getTokenInformation = Find<GetTokenInformationCall>(module, "GetTokenInformation");
    calls.sidToString = Find<ConvertSidToStringSidCall>(module, "ConvertSidToStringSidA");
    calls.stringToSid = Find<ConvertStringSidToSidCall>(module, "ConvertStringSidToSidA");
    calls.stringToDescriptor = Find<ConvertStringSecurityDescriptorCall>(
        module, "ConvertStringSecurityDescriptorToSecurityDescriptorA");
    calls.getNamedSecurityInfo = Find<GetNamedSecurityInfoCall>(module, "GetNamedSecurityInfoA");
    calls.equalSid = Find<EqualSidCall>(module, "EqualSid");
    calls.getAce = Find<GetAceCall>(module, "GetAce");
    if (!calls.openProcessToken || !calls.getTokenInformation || !calls.sidToString ||
        !calls.stringToSid || !calls.stringToDescriptor || !calls.getNamedSecurityInfo ||
        !calls.equalSid || !calls.getAce)
        return calls;
    if (!AccountSid(calls, calls.account, sizeof calls.account)) return calls;
    const char* sids[3] = {calls.account, "S-1-5-18", "S-1-5-32-544"};
    for (int i = 0; i < 3; ++i)
        if (!calls.stringToSid(sids[i], &calls.trusted[i])) return calls;
    calls.complete = true;
    return calls;
}

const Advapi& Calls() {
    static const Advapi calls = Load();
    return calls;
}

bool OlderFamily() {
    return (GetVersion() & 0x80000000u) != 0;
}

bool Trusted(const Advapi& calls, PSID sid) {
    if (!sid) return false;
    for (PSID trusted : calls.trusted)
        if (calls.equalSid(sid, trusted)) return true;
    return false;
}

// The owner, and for a private directory its access list: every entry that
// allows anything names a trusted account. Whether the list is protected
// from inheritance is not asked: what counts is that it admits no one else,
// and a system that keeps no lists of its own (Wine) reports a default one
// of the owner and SYSTEM.
int Check(const char* path, bool privateDirectory) {
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return PlatformTrustMissing;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return PlatformTrustLink;
    if (privateDirectory && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return PlatformTrustMissing;
    if (OlderFamily()) return PlatformTrusted; // no access lists at all
    const Advapi& calls = Calls();
    if (!calls.complete) return PlatformTrustUnknown;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (calls.getNamedSecurityInfo(path, kFileObject,
                                   OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                   nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return PlatformTrustUnknown;
    int result = Trusted(calls, owner) ? PlatformTrusted : PlatformTrustOwner;
    if (result == PlatformTrusted && privateDirectory) {
        // A null access list lets everyone in.
        if (!dacl) result = PlatformTrustOpen;
        for (DWORD i = 0; result == PlatformTrusted && i < dacl->AceCount; ++i) {
            LPVOID ace = nullptr;
            if (!calls.getAce(dacl, i, &ace)) {
                result = PlatformTrustUnknown;
                break;
            }
            const ACE_HEADER* header = (const ACE_HEADER*)ace;
            if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
            if (header->AceType != ACCESS_ALLOWED_ACE_TYPE ||
                !Trusted(calls, (PSID) & ((ACCESS_ALLOWED_ACE*)ace)->SidStart))
                result = PlatformTrustOpen;
        }
    }
    LocalFree(descriptor);
    return result;
}

} // namespace

int PlatformCreatePrivateDirectory(const char* path) {
    if (OlderFamily()) return CreateDirectoryA(path, nullptr) ? 1 : 0;
    const Advapi& calls = Calls();
    if (!calls.complete) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return 0;
    }
    // P: nothing inherited from the parent; OICI: what is made inside
    // inherits these three entries alone.
    char sddl[320];
    int n = snprintf(sddl, sizeof sddl, "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;%s)",
                     calls.account);
    if (n < 0 || n >= (int)sizeof sddl) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!calls.stringToDescriptor(sddl, kSddlRevision, &descriptor, nullptr)) return 0;
    SECURITY_ATTRIBUTES security = {sizeof security, descriptor, FALSE};
    BOOL made = CreateDirectoryA(path, &security);
    DWORD error = GetLastError();
    LocalFree(descriptor);
    SetLastError(error);
    return made ? 1 : 0;
}

int PlatformCheckPrivateDirectory(const char* path) {
    return Check(path, true);
}

int PlatformCheckOwnEntry(const char* path) {
    return Check(path, false);
}
