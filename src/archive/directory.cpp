// The archive directory: the entry list, its reader and writer, and lookups.
#include "archive/archive.h"

#include <stdint.h>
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

namespace {

// Both tables of the index: open addressing, kept at most half full, so a
// lookup probes a slot or two whatever the directory's size.
constexpr uint32_t kFirstSlots = 16;

uint32_t NameHash(const char* name) {
    uint32_t hash = 2166136261u; // FNV-1a
    for (const unsigned char* at = (const unsigned char*)name; *at; ++at)
        hash = (hash ^ *at) * 16777619u;
    return hash;
}

uint32_t AddressHash(const ArchiveEntry* entry) {
    uint64_t bits = (uint64_t)(uintptr_t)entry;
    return (uint32_t)((bits >> 4) * 0x9E3779B97F4A7C15ull >> 32);
}

} // namespace

struct ArchiveIndex {
    ArchiveEntry** byName;    // the first entry of each name
    ArchiveEntry** byAddress; // every entry of the list
    uint32_t mask;            // slots of each table, less one
    uint32_t count;           // entries held
};

namespace {

// Adds an entry; a name already held keeps its first entry.
void IndexAdd(ArchiveIndex* index, ArchiveEntry* entry) {
    uint32_t slot = AddressHash(entry) & index->mask;
    while (index->byAddress[slot])
        slot = (slot + 1) & index->mask;
    index->byAddress[slot] = entry;
    for (slot = NameHash(entry->name) & index->mask; index->byName[slot];
         slot = (slot + 1) & index->mask)
        if (strcmp(index->byName[slot]->name, entry->name) == 0) break;
    if (!index->byName[slot]) index->byName[slot] = entry;
    ++index->count;
}

// The handle's index, made now if it has none; null when there is no
// memory for it (the lookups then walk the list).
ArchiveIndex* IndexOf(ArchiveHandle* handle) {
    if (handle->index) return handle->index;
    uint64_t count = 0;
    for (const ArchiveEntry* entry = handle->entries; entry; entry = entry->next)
        ++count;
    uint64_t slots = kFirstSlots;
    while (slots < 2 * count)
        slots *= 2;
    if (slots > 0x40000000u) return nullptr;
    ArchiveIndex* index = (ArchiveIndex*)calloc(1, sizeof(ArchiveIndex));
    if (!index) return nullptr;
    index->byName = (ArchiveEntry**)calloc(slots, sizeof(ArchiveEntry*));
    index->byAddress = (ArchiveEntry**)calloc(slots, sizeof(ArchiveEntry*));
    index->mask = (uint32_t)slots - 1;
    handle->index = index;
    if (!index->byName || !index->byAddress) {
        ArchiveIndexFree(handle);
        return nullptr;
    }
    for (ArchiveEntry* entry = handle->entries; entry; entry = entry->next)
        IndexAdd(index, entry);
    return index;
}

// An entry appended to the list joins the index, or the index goes and
// the next lookup makes it again, twice as large, once it would be more
// than half full.
void IndexAppended(ArchiveHandle* handle, ArchiveEntry* entry) {
    ArchiveIndex* index = handle->index;
    if (!index) return;
    if (2 * ((uint64_t)index->count + 1) > (uint64_t)index->mask + 1)
        ArchiveIndexFree(handle);
    else
        IndexAdd(index, entry);
}

ArchiveEntry* FindInList(ArchiveHandle* handle, const char* name) {
    for (ArchiveEntry* entry = handle->entries; entry; entry = entry->next) {
        ++handle->lookupSteps;
        if (strcmp(entry->name, name) == 0) return entry;
    }
    return nullptr;
}

// 1 when `entry` is one of the handle's own entries. A stranger (of
// another handle, or freed) is compared by its address only, never read.
int HoldsEntry(ArchiveHandle* handle, const ArchiveEntry* entry) {
    ArchiveIndex* index = IndexOf(handle);
    if (!index) {
        for (const ArchiveEntry* held = handle->entries; held; held = held->next) {
            ++handle->lookupSteps;
            if (held == entry) return 1;
        }
        return 0;
    }
    for (uint32_t slot = AddressHash(entry) & index->mask; index->byAddress[slot];
         slot = (slot + 1) & index->mask) {
        ++handle->lookupSteps;
        if (index->byAddress[slot] == entry) return 1;
    }
    return 0;
}

} // namespace

void ArchiveIndexFree(ArchiveHandle* handle) {
    if (!handle || !handle->index) return;
    free(handle->index->byName);
    free(handle->index->byAddress);
    free(handle->index);
    handle->index = nullptr;
}

ArchiveEntry* ArchiveFindEntry(ArchiveHandle* handle, const char* name) {
    if (!handle) return nullptr;
    if (!name) return handle->entries;
    ArchiveIndex* index = IndexOf(handle);
    if (!index) return FindInList(handle, name);
    for (uint32_t slot = NameHash(name) & index->mask; index->byName[slot];
         slot = (slot + 1) & index->mask) {
        ++handle->lookupSteps;
        if (strcmp(index->byName[slot]->name, name) == 0) return index->byName[slot];
    }
    return nullptr;
}

ArchiveEntry* ArchiveNextEntry(ArchiveHandle* handle, ArchiveEntry* previous) {
    if (!handle) return nullptr;
    if (!previous) return handle->entries;
    // An entry of another handle (or a stale one) must not lead anywhere.
    return HoldsEntry(handle, previous) ? previous->next : nullptr;
}

int ArchiveAppendEntry(ArchiveHandle* handle, const char* name, int32_t length, int32_t secondValue,
                       int32_t dataOffset, uint32_t flags, int* error) {
    *error = 0;
    if (!handle || !name) return SetError(error, ArchiveErrorArgument);
    if (strlen(name) >= (size_t)ArchiveStringCapacity)
        return SetError(error, ArchiveErrorStringLength);
    ArchiveEntry* entry = EntryNew(name, length, secondValue, dataOffset, flags);
    if (!entry) return SetError(error, ArchiveErrorWrite);
    ListAppend(&handle->entries, &handle->tail, entry);
    IndexAppended(handle, entry);
    return 1;
}
