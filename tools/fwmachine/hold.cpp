// fwmachine hold: keeps files in use, as another program would, until its
// standard input closes or it is killed.
//
// Each file is opened with CreateFileA (read access, the given sharing).
// With --image it is mapped as an image the way the loader maps a library:
// the loader shares read and delete and closes its file handle once the
// image is mapped, so only the mapping remains; an explicit --share keeps a
// handle with that sharing open as well.
#include "commands.h"
#include "win32text.h"

#include "platform/win32.h"

#include <stdio.h>
#include <string.h>

#include <vector>

namespace {

struct HoldOptions {
    DWORD share = FILE_SHARE_READ; // what Windows programs usually allow
    bool shareGiven = false;
    bool image = false;
};

// Maps an open file as an image. Windows refuses SEC_IMAGE for anything
// but a real executable; the loader's own mapping is the fallback.
int MapImage(HANDLE file, const char* path) {
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY | SEC_IMAGE, 0, 0, nullptr);
    if (mapping) {
        if (MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0)) return 1;
        CloseHandle(mapping);
    }
    if (LoadLibraryExA(path, nullptr, DONT_RESOLVE_DLL_REFERENCES)) return 1;
    return 0;
}

} // namespace

int CommandHold(int argc, char** argv) {
    HoldOptions options;
    int i = 0;
    for (; i < argc && strncmp(argv[i], "--", 2) == 0; ++i) {
        if (strncmp(argv[i], "--share=", 8) == 0) {
            if (!ParseShare(argv[i] + 8, &options.share))
                return Fail("hold: bad share letters '%s' (use r, w, d or none)", argv[i] + 8);
            options.shareGiven = true;
        } else if (strcmp(argv[i], "--image") == 0) {
            options.image = true;
        } else if (strcmp(argv[i], "--") == 0) {
            ++i;
            break;
        } else {
            return Fail("hold: unknown option '%s'", argv[i]);
        }
    }
    if (i == argc) return Fail("hold: usage: hold [--share=LETTERS|none] [--image] FILE...");

    // The loader's own sharing, unless told otherwise.
    DWORD share =
        options.image && !options.shareGiven ? FILE_SHARE_READ | FILE_SHARE_DELETE : options.share;
    std::vector<HANDLE> handles;
    for (; i < argc; ++i) {
        HANDLE file = CreateFileA(argv[i], GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return Fail("hold: cannot open %s: error %lu (%s)", argv[i],
                        (unsigned long)GetLastError(),
                        Win32ErrorText((unsigned long)GetLastError()));
        if (options.image) {
            if (!MapImage(file, argv[i]))
                return Fail("hold: cannot map %s as an image: error %lu (%s)", argv[i],
                            (unsigned long)GetLastError(),
                            Win32ErrorText((unsigned long)GetLastError()));
            if (!options.shareGiven) {
                CloseHandle(file);
                continue;
            }
        }
        handles.push_back(file);
    }
    fputs("held\n", stdout);
    fflush(stdout);
    // Until standard input closes; being killed releases everything too.
    char buffer[256];
    while (fread(buffer, 1, sizeof buffer, stdin) > 0) {
    }
    for (HANDLE file : handles)
        CloseHandle(file);
    return 0;
}
