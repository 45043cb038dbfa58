// Directories only this account may use, and the test of one.
//
// On the NT family a private directory has an access list of its own that
// lets in only the account that runs the program, SYSTEM and
// Administrators, and inherits nothing from its parent (a TMP such as
// C:\Windows\Temp lets every user add files and folders to what is made in
// it). The advapi32 calls are looked up when first needed, never imported,
// so the program still loads on systems without them. The older family has
// no access lists: a directory is made as any other and every test passes.
#pragma once

enum PlatformTrust {
    PlatformTrusted = 0,
    PlatformTrustLink = 1,    // a reparse point (junction, symbolic link, mount point)
    PlatformTrustOwner = 2,   // owned by another account
    PlatformTrustOpen = 3,    // its access list lets other accounts in
    PlatformTrustUnknown = 4, // its owner or access list cannot be read
    PlatformTrustMissing = 5, // not there, or not of the kind expected
};

// Makes `path` a new private directory. 1 when made; 0 with GetLastError
// set (ERROR_ALREADY_EXISTS when something is there: it is never taken).
int PlatformCreatePrivateDirectory(const char* path);

// Whether `path` is as PlatformCreatePrivateDirectory made it: a directory,
// no reparse point, owned by this account (or SYSTEM or Administrators),
// with an access list of its own that admits no one else. PlatformTrusted
// or why not.
int PlatformCheckPrivateDirectory(const char* path);

// Whether `path`, inside a private directory, is no reparse point and owned
// by this account (or SYSTEM or Administrators). PlatformTrusted or why not.
int PlatformCheckOwnEntry(const char* path);

// A short text for a PlatformTrust value, for messages.
inline const char* PlatformTrustText(int trust) {
    switch (trust) {
    case PlatformTrusted:
        return "as this program makes it";
    case PlatformTrustLink:
        return "a link (a junction, a symbolic link or a mount point)";
    case PlatformTrustOwner:
        return "owned by another account";
    case PlatformTrustOpen:
        return "open to other accounts";
    case PlatformTrustUnknown:
        return "of an owner or access list that cannot be read";
    default:
        return "missing, or not of the kind expected";
    }
}
