// The Win32 error phrases (see win32text.h). Numbers, not the platform's
// names: the table reads the same on every build.
#include "win32text.h"

namespace {

// Maps Win32 error numbers to short phrases for messages. Win32ErrorText scans a constant table of
// these pairs and returns the text of the first match, so no state is kept and the result needs no
// freeing.
struct ErrorPhrase {
    unsigned long code;
    const char* text;
};

// The lookup is linear, so entries may stand in any order, but a repeated code would hide the
// later phrase. The numbers are matched exactly: 1060 gives "the service does not exist", while
// 1059 has no entry and falls through.
const ErrorPhrase kPhrases[] = {
    {0, "success"},
    {2, "the file, key or value does not exist"},
    {3, "the path does not exist"},
    {5, "access is denied"},
    {6, "the handle is invalid"},
    {8, "not enough memory"},
    {17, "the file cannot be moved to another drive"},
    {18, "no more files"},
    {29, "the device cannot be written"},
    {32, "the file is in use by another process"},
    {80, "the file exists"},
    {87, "a parameter is wrong"},
    {112, "the disk is full"},
    {120, "not supported on this Windows family"},
    {122, "the buffer is too small"},
    {123, "the name is not valid"},
    {126, "the module cannot be found"},
    {145, "the directory is not empty"},
    {161, "the path is not valid"},
    {183, "it already exists"},
    {206, "the name is too long"},
    {234, "more data is available"},
    {259, "no more items"},
    {267, "the name is not a directory"},
    {1009, "the registry is damaged"},
    {1018, "the registry key is marked for deletion"},
    {1052, "the control is not valid for this service"},
    {1053, "the service did not respond in time"},
    {1054, "the service's thread cannot be created"},
    {1056, "the service is already running"},
    {1060, "the service does not exist"},
    {1061, "the service cannot accept the control now"},
    {1062, "the service has not been started"},
    {1063, "the program was not started as a service"},
    {1072, "the service is marked for deletion"},
    {1073, "the service already exists"},
};

} // namespace

const char* Win32ErrorText(unsigned long code) {
    for (const ErrorPhrase& phrase : kPhrases)
        if (phrase.code == code) return phrase.text;
    // Never null, so callers can pass the result straight to %s.
    return "unknown error";
}
