// File calls: error codes, the read-only attribute, share modes, lookups
// that ignore case, and names Windows will not create.
#include "conform.h"

#include <stdio.h>
#include <string.h>

#include <string>

namespace {

const DWORD kAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::string At(const char* name) {
    return ConformPath(name);
}

HANDLE Open(const std::string& path, DWORD access, DWORD share, DWORD disposition) {
    return CreateFileA(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

void Make(const std::string& path) {
    HANDLE file = Open(path, GENERIC_WRITE, 0, CREATE_ALWAYS);
    DWORD written = 0;
    WriteFile(file, "content", 7, &written, nullptr);
    CloseHandle(file);
}

// The name a listing gives for `path`, or "" when it lists nothing.
std::string Listed(const std::string& path) {
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA(path.c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return "";
    FindClose(find);
    return entry.cFileName;
}

} // namespace

CONFORM_CASE(FileCallsFailWithTheirErrors) {
    SetLastError(0);
    CHECK(Open(At("missing.txt"), GENERIC_READ, kAll, OPEN_EXISTING) == INVALID_HANDLE_VALUE);
    CHECK_ERROR(ERROR_FILE_NOT_FOUND);
    CHECK(Open(At("nodir\\x.txt"), GENERIC_READ, kAll, OPEN_EXISTING) == INVALID_HANDLE_VALUE);
    CHECK_ERROR(ERROR_PATH_NOT_FOUND);
    CHECK(GetFileAttributesA(At("missing.txt").c_str()) == INVALID_FILE_ATTRIBUTES);
    CHECK_ERROR(ERROR_FILE_NOT_FOUND);
    CHECK(!DeleteFileA(At("missing.txt").c_str()));
    CHECK_ERROR(ERROR_FILE_NOT_FOUND);
    Make(At("here.txt"));
    CHECK(Open(At("here.txt"), GENERIC_WRITE, 0, CREATE_NEW) == INVALID_HANDLE_VALUE);
    CHECK_ERROR(ERROR_FILE_EXISTS);
    CHECK(!CreateDirectoryA(At("here.txt").c_str(), nullptr));
    CHECK_ERROR(ERROR_ALREADY_EXISTS);
    CHECK(CreateDirectoryA(At("full").c_str(), nullptr));
    Make(At("full\\inside.txt"));
    CHECK(!RemoveDirectoryA(At("full").c_str()));
    CHECK_ERROR(ERROR_DIR_NOT_EMPTY);
    DeleteFileA(At("full\\inside.txt").c_str());
    CHECK(RemoveDirectoryA(At("full").c_str()));
}

// The older family has no MoveFileExA (Wine keeps the NT family's when
// it reports an older version).
CONFORM_CASE(RenamesFailWithTheirErrors) {
    Make(At("here.txt"));
    Make(At("other.txt"));
    if (ConformOlderFamily()) {
        SetLastError(0);
        TODO_WINE(!MoveFileExA(At("here.txt").c_str(), At("to.txt").c_str(), 0) &&
                  GetLastError() == ERROR_CALL_NOT_IMPLEMENTED);
        return;
    }
    CHECK(!MoveFileExA(At("missing.txt").c_str(), At("to.txt").c_str(), 0));
    CHECK_ERROR(ERROR_FILE_NOT_FOUND);
    CHECK(!MoveFileExA(At("here.txt").c_str(), At("other.txt").c_str(), 0));
    CHECK_ERROR(ERROR_ALREADY_EXISTS);
    CHECK(MoveFileExA(At("here.txt").c_str(), At("other.txt").c_str(), MOVEFILE_REPLACE_EXISTING));
    CHECK(GetFileAttributesA(At("here.txt").c_str()) == INVALID_FILE_ATTRIBUTES);
}

CONFORM_CASE(ReadOnlyRefusesWritesAndDeletesUntilCleared) {
    std::string path = At("ro.txt");
    Make(path);
    CHECK(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
    CHECK((GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_READONLY) != 0);
    // Wine keeps the attribute as the Unix write permission, which a
    // process run as root passes.
    SetLastError(0);
    HANDLE writer = Open(path, GENERIC_WRITE, kAll, OPEN_EXISTING);
    TODO_WINE(writer == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED);
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    CHECK(!DeleteFileA(path.c_str()));
    CHECK_ERROR(ERROR_ACCESS_DENIED);
    HANDLE reader = Open(path, GENERIC_READ, kAll, OPEN_EXISTING);
    CHECK(reader != INVALID_HANDLE_VALUE);
    CloseHandle(reader);
    CHECK(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL));
    CHECK(DeleteFileA(path.c_str()));
}

// CREATE_ALWAYS over a hidden or system file is refused unless the new
// attributes name them again.
CONFORM_CASE(HiddenAndSystemFilesAreReplacedOnlyWhenNamedAgain) {
    struct {
        DWORD kept, given;
        int replaced;
    } cases[] = {
        {FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_NORMAL, 0},
        {FILE_ATTRIBUTE_SYSTEM, FILE_ATTRIBUTE_HIDDEN, 0},
        {FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_HIDDEN, 1},
        {FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, FILE_ATTRIBUTE_HIDDEN, 0},
        {FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM,
         FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, 1},
    };
    std::string path = At("kept.txt");
    for (const auto& c : cases) {
        Make(path);
        CHECK(SetFileAttributesA(path.c_str(), c.kept));
        // A simulated machine on a host file system without extended
        // attributes keeps read-only only.
        if ((GetFileAttributesA(path.c_str()) & c.kept) != c.kept) return;
        SetLastError(0);
        HANDLE file =
            CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, c.given, nullptr);
        DWORD error = GetLastError();
        if (c.replaced) {
            CHECK(file != INVALID_HANDLE_VALUE);
        } else {
            // Wine replaces such a file all the same.
            TODO_WINE(file == INVALID_HANDLE_VALUE && error == ERROR_ACCESS_DENIED);
        }
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        CHECK(DeleteFileA(path.c_str()));
    }
}

CONFORM_CASE(ANewOpenMustAgreeWithTheHolderBothWays) {
    struct {
        DWORD heldAccess, heldShare, access, share;
        int opens;
    } cases[] = {
        {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, kAll, 1},
        {GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, kAll, 0},
        {GENERIC_READ, 0, GENERIC_READ, kAll, 0},
        {GENERIC_READ, FILE_SHARE_WRITE, GENERIC_WRITE, kAll, 1},
        {GENERIC_READ, FILE_SHARE_READ, DELETE, kAll, 0},
        {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, DELETE, kAll, 1},
        {GENERIC_READ, kAll, GENERIC_READ, FILE_SHARE_WRITE, 0},
        {GENERIC_WRITE, kAll, GENERIC_READ, FILE_SHARE_READ, 0},
        {GENERIC_WRITE, kAll, GENERIC_READ, FILE_SHARE_WRITE, 1},
    };
    std::string path = At("held.txt");
    Make(path);
    for (const auto& c : cases) {
        HANDLE held = Open(path, c.heldAccess, c.heldShare, OPEN_EXISTING);
        CHECK(held != INVALID_HANDLE_VALUE);
        SetLastError(0);
        HANDLE second = Open(path, c.access, c.share, OPEN_EXISTING);
        CHECK((second != INVALID_HANDLE_VALUE) == (c.opens != 0));
        if (second == INVALID_HANDLE_VALUE) {
            CHECK_ERROR(ERROR_SHARING_VIOLATION);
        } else {
            CloseHandle(second);
        }
        CloseHandle(held);
    }
}

CONFORM_CASE(DeleteAndRenameOfAHeldFileNeedDeleteSharing) {
    std::string path = At("busy.txt");
    Make(path);
    HANDLE held = Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    CHECK(!DeleteFileA(path.c_str()));
    CHECK_ERROR(ERROR_SHARING_VIOLATION);
    if (!ConformOlderFamily()) {
        CHECK(!MoveFileExA(path.c_str(), At("moved.txt").c_str(), 0));
        CHECK_ERROR(ERROR_SHARING_VIOLATION);
    }
    CloseHandle(held);
    CHECK(DeleteFileA(path.c_str()));
}

CONFORM_CASE(LookupsIgnoreCaseAndANewNameKeepsItsOwn) {
    Make(At("MixedCase.Txt"));
    CHECK(GetFileAttributesA(At("MIXEDCASE.TXT").c_str()) != INVALID_FILE_ATTRIBUTES);
    HANDLE file = Open(At("mixedcase.txt"), GENERIC_READ, kAll, OPEN_EXISTING);
    CHECK(file != INVALID_HANDLE_VALUE);
    CloseHandle(file);
    CHECK(Listed(At("mixedCASE.txt")) == "MixedCase.Txt");
    // Replacing it under another case keeps the name it had.
    Make(At("MIXEDCASE.TXT"));
    CHECK(Listed(At("mixedcase.txt")) == "MixedCase.Txt");
    CHECK(Open(At("MIXEDCASE.TXT"), GENERIC_WRITE, 0, CREATE_NEW) == INVALID_HANDLE_VALUE);
    CHECK_ERROR(ERROR_FILE_EXISTS);
    CHECK(DeleteFileA(At("MIXEDcase.txt").c_str()));
}

CONFORM_CASE(NamesWithReservedCharactersAreRefused) {
    for (const char* name : {"a?b", "a*b", "a<b", "a>b", "a|b", "a\"b"}) {
        SetLastError(0);
        CHECK(Open(At(name), GENERIC_WRITE, 0, CREATE_NEW) == INVALID_HANDLE_VALUE);
        CHECK_ERROR(ERROR_INVALID_NAME);
        CHECK(!CreateDirectoryA(At(name).c_str(), nullptr));
        CHECK_ERROR(ERROR_INVALID_NAME);
    }
}

CONFORM_CASE(TrailingPeriodsAndBlanksAreDropped) {
    struct {
        const char* given;
        const char* stored;
    } cases[] = {{"trail.", "trail"}, {"blank  ", "blank"}, {"mixed. .", "mixed"}};
    for (const auto& c : cases) {
        Make(At(c.given));
        CHECK(Listed(At(c.stored)) == c.stored);
        CHECK(GetFileAttributesA((At(c.stored) + ". ").c_str()) != INVALID_FILE_ATTRIBUTES);
        CHECK(DeleteFileA(At(c.given).c_str()));
    }
}

// A device name opens the device, or is refused; it never becomes a file
// of that name in the directory.
CONFORM_CASE(DeviceNamesNeverBecomeFiles) {
    for (const char* name : {"NUL", "nul.txt", "Con", "aux.log", "PRN", "COM1", "lpt9"}) {
        SetLastError(0);
        HANDLE file = Open(At(name), GENERIC_WRITE, kAll, CREATE_ALWAYS);
        if (file == INVALID_HANDLE_VALUE) {
            DWORD error = GetLastError();
            // A console name fails with ERROR_INVALID_HANDLE in a process
            // without a console.
            int known = ConformErrorIn(error, {ERROR_INVALID_NAME, ERROR_FILE_NOT_FOUND,
                                               ERROR_ACCESS_DENIED, ERROR_PATH_NOT_FOUND,
                                               ERROR_INVALID_HANDLE});
            if (!known) printf("  %s: error %lu\n", name, (unsigned long)error);
            CHECK(known);
        } else {
            CloseHandle(file);
        }
    }
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA(At("*").c_str(), &entry);
    int files = 0;
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (strcmp(entry.cFileName, ".") == 0 || strcmp(entry.cFileName, "..") == 0) continue;
            printf("  %s became a file\n", entry.cFileName);
            ++files;
        } while (FindNextFileA(find, &entry));
        FindClose(find);
    }
    CHECK(files == 0);
}
