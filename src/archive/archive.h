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

constexpr uint32_t ArchiveFlagExcluded = 0x80000000u;
constexpr uint32_t ArchiveFlagStored = 0x40000000u;

struct ArchiveEntry {
    char* name;
    int32_t length;
    int32_t secondValue;
    int32_t dataOffset;
    uint32_t flags;
    ArchiveEntry* next;
};

struct ArchiveHandle {
    FILE* file;
    uint32_t directoryOffset;
    ArchiveEntry* entries;
    ArchiveEntry* tail;
    uint32_t size;
    char* comment;
};

ArchiveHandle* ArchiveOpen(const char* path, int mode, uint32_t size, int* error);
int ArchiveClose(ArchiveHandle* handle, int write, int* error);
ArchiveEntry* ArchiveFindEntry(ArchiveHandle* handle, const char* name);
ArchiveEntry* ArchiveNextEntry(ArchiveHandle* handle, ArchiveEntry* previous);
int ArchiveReadInt(FILE* file, int32_t* out, int* error);
int ArchiveWriteInt(FILE* file, int32_t value, int* error);
int ArchiveReadString(FILE* file, char* buffer, int32_t capacity, int* error);
int32_t ArchiveWriteString(FILE* file, const char* text, int* error);
