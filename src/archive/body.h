// Member bodies: copying a stored body or decoding a bzip2 body into an
// output stream. Shared by extraction and by the archive tool's check.
#pragma once

#include "archive/archive.h"

// Size of the transfer buffer of one member.
constexpr int32_t ArchiveChunkSize = 0x8000;

// Writes the entry's body into `out` and closes it; a null `out` decodes to
// nowhere. Returns 1, or 0 with the error set (3 a damaged stream, or a body
// that is not the length its entry declares, of which nothing past that
// length is written; 67 the output cannot be written, 68, 69, 132).
int ArchiveBodyWrite(ArchiveHandle* handle, const ArchiveEntry* entry, FILE* out, int* error);
