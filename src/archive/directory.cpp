// The archive directory: the entry list, its reader and writer, and lookups.
#include "archive/archive.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Keeps a singly linked list of entries, each owning its name, and converts it to and from a
// stored form: a count, then a string and four integers per entry. Reading and appending both
// build entries with EntryNew and link them at the tail, so list order is stored order or call
// order. Failures return 0 or null, and the error pointers must not be null.
int SetError(int* error, int code) {
    *error = code;
    return 0;
}

ArchiveEntry* EntryNew(const char* name, int32_t length, int32_t secondValue, int32_t dataOffset,
                       uint32_t flags) {
    // The zeroed memory leaves `next` null, which marks the end of the list once ListAppend makes
    // this entry the tail.
    ArchiveEntry* entry = (ArchiveEntry*)calloc(1, sizeof(ArchiveEntry));
    if (!entry) return nullptr;
    size_t size = strlen(name) + 1;
    entry->name = (char*)malloc(size);
    if (!entry->name) {
        free(entry);
        return nullptr;
    }
    memcpy(entry->name, name, size);
    entry->length = length;
    entry->secondValue = secondValue;
    entry->dataOffset = dataOffset;
    entry->flags = flags;
    return entry;
}

// Head and tail must be both null or both set; the tail spares a walk through the list.
void ListAppend(ArchiveEntry** head, ArchiveEntry** tail, ArchiveEntry* entry) {
    if (*tail)
        (*tail)->next = entry;
    else
        *head = entry;
    *tail = entry;
}

// Reads one entry; nothing is allocated unless all five parts were read.
ArchiveEntry* EntryRead(FILE* file, int* error) {
    char name[ArchiveStringCapacity];
    if (!ArchiveReadString(file, name, sizeof name, error)) return nullptr;
    int32_t values[4];
    for (int32_t& value : values)
        if (!ArchiveReadInt(file, &value, error)) return nullptr;
    // The values come in the order EntryWrite stores them.
    ArchiveEntry* entry = EntryNew(name, values[0], values[1], values[2], (uint32_t)values[3]);
    if (!entry) SetError(error, ArchiveErrorBad);
    return entry;
}

int32_t EntryWrite(FILE* file, const ArchiveEntry* entry, int* error) {
    int32_t written = ArchiveWriteString(file, entry->name, error);
    if (!written) return 0;
    const int32_t values[4] = {entry->length, entry->secondValue, entry->dataOffset,
                               (int32_t)entry->flags};
    for (int32_t value : values)
        if (!ArchiveWriteInt(file, value, error)) return 0;
    // The string's reported size plus four integers of 4 bytes: a string counted as 10 gives 26,
    // and a directory of that one entry totals 30 with its count.
    return written + 16;
}

} // namespace

int ArchiveReadDirectory(FILE* file, ArchiveEntry** head, ArchiveEntry** tail, int* error) {
    *error = 0;
    if (!file || !head || !tail) return SetError(error, ArchiveErrorArgument);
    // The list must start empty, because a failed read frees everything from the head.
    if (*head || *tail) return SetError(error, ArchiveErrorArgument);
    int32_t count;
    if (!ArchiveReadInt(file, &count, error)) return 0;
    for (int32_t read = 0; read < count; ++read) {
        ArchiveEntry* entry = EntryRead(file, error);
        if (!entry) {
            // A directory is read whole or not at all.
            ArchiveFreeEntries(*head);
            *head = *tail = nullptr;
            return 0;
        }
        ListAppend(head, tail, entry);
    }
    return 1;
}

int32_t ArchiveWriteDirectory(FILE* file, const ArchiveEntry* entries, int* error) {
    *error = 0;
    if (!file) return SetError(error, ArchiveErrorArgument);
    int32_t count = 0;
    for (const ArchiveEntry* entry = entries; entry; entry = entry->next)
        ++count;
    if (!ArchiveWriteInt(file, count, error)) return 0;
    int32_t total = 4;
    for (const ArchiveEntry* entry = entries; entry; entry = entry->next) {
        int32_t written = EntryWrite(file, entry, error);
        if (!written) return 0;
        total += written;
    }
    return total;
}

void ArchiveFreeEntries(ArchiveEntry* entries) {
    while (entries) {
        // The link is saved first, since it is gone once the entry is freed.
        ArchiveEntry* next = entries->next;
        free(entries->name);
        free(entries);
        entries = next;
    }
}

int ArchiveAppendEntry(ArchiveHandle* handle, const char* name, int32_t length, int32_t secondValue,
                       int32_t dataOffset, uint32_t flags, int* error) {
    *error = 0;
    if (!handle || !name) return SetError(error, ArchiveErrorArgument);
    // The length excludes the terminator, so a name of exactly ArchiveStringCapacity bytes is
    // refused; an accepted one fits EntryRead's buffer with its terminator.
    if (strlen(name) >= (size_t)ArchiveStringCapacity)
        return SetError(error, ArchiveErrorStringLength);
    ArchiveEntry* entry = EntryNew(name, length, secondValue, dataOffset, flags);
    if (!entry) return SetError(error, ArchiveErrorWrite);
    ListAppend(&handle->entries, &handle->tail, entry);
    return 1;
}

ArchiveEntry* ArchiveFindEntry(ArchiveHandle* handle, const char* name) {
    if (!handle) return nullptr;
    // A null name matches the first entry; among duplicates the earliest wins.
    for (ArchiveEntry* entry = handle->entries; entry; entry = entry->next)
        if (!name || strcmp(entry->name, name) == 0) return entry;
    return nullptr;
}

// Null starts the walk and null ends it. `previous` is only compared until it is found in the
// list, at the cost of a search from the head on each step.
ArchiveEntry* ArchiveNextEntry(ArchiveHandle* handle, ArchiveEntry* previous) {
    if (!handle) return nullptr;
    if (!previous) return handle->entries;
    // An entry of another handle (or a stale one) must not lead anywhere.
    for (ArchiveEntry* entry = handle->entries; entry; entry = entry->next)
        if (entry == previous) return entry->next;
    return nullptr;
}
