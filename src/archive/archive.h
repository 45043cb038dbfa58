// The backup archive format: member bodies, then a directory, a comment and
// a 4-byte trailer giving the distance from the directory to the end.
#pragma once

#include <stdint.h>
#include <stdio.h>

enum ArchiveError {
    ArchiveErrorArgument = 1,
    ArchiveErrorStringLength = 2,
    ArchiveErrorBad = 3,
    ArchiveErrorOpen = 66,
    ArchiveErrorWrite = 67,
    ArchiveErrorRead = 68,
    ArchiveErrorSeek = 69,
    ArchiveErrorExists = 70,
    ArchiveErrorAccess = 71,
    ArchiveErrorDecoder = 132,
};

// A short phrase for an archive error code, to print beside the number
// ("error 68 (cannot read)"); "unknown error" for a code not above.
const char* ArchiveErrorText(int code);

constexpr uint32_t ArchiveFlagExcluded = 0x80000000u;
constexpr uint32_t ArchiveFlagStored = 0x40000000u;

// Mode bit of ArchiveOpen: create a new archive instead of opening one.
constexpr int ArchiveModeCreate = 1;
// Mode bit of ArchiveOpen: open an existing archive for reading only, for
// readers that must never hold a file open for writing.
constexpr int ArchiveModeReadOnly = 4;

// Strings in the file hold at most 255 bytes; readers use 256-byte buffers.
constexpr int32_t ArchiveStringCapacity = 256;

struct ArchiveEntry {
    char* name;
    int32_t length;
    int32_t secondValue;
    int32_t dataOffset;
    uint32_t flags;
    ArchiveEntry* next;
};

// The directory's lookups by name and by entry (directory.cpp), made at the
// first lookup so that a walk over n members costs n steps, not n*n.
struct ArchiveIndex;

struct ArchiveHandle {
    FILE* file;
    uint32_t directoryOffset;
    ArchiveEntry* entries;
    ArchiveEntry* tail;
    uint32_t size;
    char* comment;
    ArchiveIndex* index; // null until a lookup needs it
    // Entries the lookups below looked at, over the handle's life: what a
    // walk of the directory costs, for tests that bound it.
    uint64_t lookupSteps;
};

ArchiveHandle* ArchiveOpen(const char* path, int mode, uint32_t size, int* error);
int ArchiveClose(ArchiveHandle* handle, int write, int* error);
ArchiveEntry* ArchiveFindEntry(ArchiveHandle* handle, const char* name);
ArchiveEntry* ArchiveNextEntry(ArchiveHandle* handle, ArchiveEntry* previous);
int ArchiveReadInt(FILE* file, int32_t* out, int* error);
int ArchiveWriteInt(FILE* file, int32_t value, int* error);
// A negative length, like one of `capacity` or more, is error 2: nothing is
// read past the length field and nothing is written to the buffer.
int ArchiveReadString(FILE* file, char* buffer, int32_t capacity, int* error);
int32_t ArchiveWriteString(FILE* file, const char* text, int* error);

// Reads the count and the entries at the current position onto the list
// `*head`/`*tail`, which must be empty (else error 1).
int ArchiveReadDirectory(FILE* file, ArchiveEntry** head, ArchiveEntry** tail, int* error);
// Returns the bytes written (4 for an empty list), 0 on failure.
int32_t ArchiveWriteDirectory(FILE* file, const ArchiveEntry* entries, int* error);
void ArchiveFreeEntries(ArchiveEntry* entries);
// Frees the handle's index (ArchiveClose does); the next lookup makes it again.
void ArchiveIndexFree(ArchiveHandle* handle);

// Appends an entry (a copy of `name`) at the tail of the handle's list, for
// writers that build a created archive; the body must already be in the file.
int ArchiveAppendEntry(ArchiveHandle* handle, const char* name, int32_t length, int32_t secondValue,
                       int32_t dataOffset, uint32_t flags, int* error);
