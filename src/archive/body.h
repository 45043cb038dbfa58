// Member bodies: copying a stored body or decoding a bzip2 body into an
// output stream. Shared by extraction and by the archive tool's check.
#pragma once

#include "archive/archive.h"

#include <stdint.h>

// Size of the transfer buffer of one member.
constexpr int32_t ArchiveChunkSize = 0x8000;

// Writes the entry's body into `out` and closes it; a null `out` decodes to
// nowhere. Returns 1, or 0 with the error set (3 a damaged stream, or a body
// that is not the length its entry declares, of which nothing past that
// length is written; 67 the output cannot be written, 68, 69, 132).
int ArchiveBodyWrite(ArchiveHandle* handle, const ArchiveEntry* entry, FILE* out, int* error);

// libbzip2's small mode takes about 2.3 MB a stream against 3.7 MB, at 1.7
// times the CPU. It is kept for the older Windows family (`version` as
// GetVersion gives it, top bit set) and for small machines: under 1 GiB of
// physical memory, or where `streams` decoders at 3.7 MB each would take
// more than a sixteenth of it. Either mode decodes the same bytes. 1 for
// small mode.
int ArchiveDecoderSmallFor(uint32_t version, uint64_t physical, int streams);

// The mode of this machine, for one decoder per worker and one for the
// extracting thread; asked once.
int ArchiveDecoderSmall();
