// The phrases of the archive error codes.
#include "archive/archive.h"

namespace {

// Turns an error code into a fixed phrase by scanning a constant table from the top; the text is a
// string literal, so callers must not free or change it.
struct ErrorPhrase {
    int code;
    const char* text;
};

const ErrorPhrase kPhrases[] = {
    {ArchiveErrorArgument, "a required argument is missing"},
    {ArchiveErrorStringLength, "a name or text longer than 255 bytes"},
    {ArchiveErrorBad, "not a backup archive, or a damaged member"},
    {ArchiveErrorOpen, "cannot open or create the file"},
    {ArchiveErrorWrite, "cannot write"},
    {ArchiveErrorRead, "cannot read"},
    {ArchiveErrorSeek, "cannot seek"},
    {ArchiveErrorExists, "the target exists"},
    {ArchiveErrorAccess, "the target is in use or access was refused"},
    {ArchiveErrorDecoder, "the bzip2 decoder cannot start"},
};

} // namespace

const char* ArchiveErrorText(int code) {
    for (const ErrorPhrase& phrase : kPhrases)
        if (phrase.code == code) return phrase.text;
    // Codes without a row end here, so the result is never null.
    return "unknown error";
}
