// File calls: error codes, the read-only attribute, share modes, lookups
// that ignore case, and names Windows will not create.
#include "conform.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <set>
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

// An open that is closed at once: TRUE when it succeeded.
BOOL Opens(const std::string& path, DWORD access, DWORD disposition) {
    HANDLE file = Open(path, access, kAll, disposition);
    if (file == INVALID_HANDLE_VALUE) return FALSE;
    CloseHandle(file);
    return TRUE;
}

void Make(const std::string& path, const char* content = "content") {
    HANDLE file = Open(path, GENERIC_WRITE, 0, CREATE_ALWAYS);
    DWORD written = 0;
    WriteFile(file, content, (DWORD)strlen(content), &written, nullptr);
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

// Every name a listing of `pattern` gives, sorted ("." and ".." with the
// rest; a directory ends in "/", a file in ":" and its size), or the error.
std::set<std::string> ListedAll(const std::string& pattern) {
    std::set<std::string> names;
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA(pattern.c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return {"<error " + std::to_string(GetLastError()) + ">"};
    do {
        std::string name = entry.cFileName;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            name += "/";
        } else {
            name += ":" + std::to_string(entry.nFileSizeLow);
        }
        names.insert(name);
    } while (FindNextFileA(find, &entry));
    CHECK(GetLastError() == ERROR_NO_MORE_FILES);
    CHECK(FindClose(find));
    return names;
}

// The file's whole content, or "<error N>".
std::string Content(const std::string& path) {
    HANDLE file = Open(path, GENERIC_READ, kAll, OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE) return "<error " + std::to_string(GetLastError()) + ">";
    char buffer[256];
    DWORD read = 0;
    ReadFile(file, buffer, sizeof buffer, &read, nullptr);
    CloseHandle(file);
    return std::string(buffer, read);
}

// A runtime stream opened and closed at once: 0, or the errno of the open.
int Fopen(const std::string& path, const char* mode) {
    errno = 0;
    FILE* stream = RuntimeFopen(path.c_str(), mode);
    if (!stream) return errno ? errno : -1;
    fclose(stream);
    return 0;
}

} // namespace

CONFORM_CASE(FileCallsFailWithTheirErrors) {
    Make(At("here.txt"));
    CHECK(CreateDirectoryA(At("full").c_str(), nullptr));
    Make(At("full\\inside.txt"));
    struct {
        const char* what;
        BOOL (*call)();
        DWORD error;
    } calls[] = {
        {"open missing", [] { return Opens(At("missing.txt"), GENERIC_READ, OPEN_EXISTING); },
         ERROR_FILE_NOT_FOUND},
        {"open in missing dir",
         [] { return Opens(At("nodir\\x.txt"), GENERIC_READ, OPEN_EXISTING); },
         ERROR_PATH_NOT_FOUND},
        {"attributes of missing",
         [] {
             return (BOOL)(GetFileAttributesA(At("missing.txt").c_str()) !=
                           INVALID_FILE_ATTRIBUTES);
         },
         ERROR_FILE_NOT_FOUND},
        {"create existing", [] { return Opens(At("here.txt"), GENERIC_WRITE, CREATE_NEW); },
         ERROR_FILE_EXISTS},
        {"delete missing", [] { return DeleteFileA(At("missing.txt").c_str()); },
         ERROR_FILE_NOT_FOUND},
        {"delete in missing dir", [] { return DeleteFileA(At("nodir\\x.txt").c_str()); },
         ERROR_PATH_NOT_FOUND},
        {"delete a directory", [] { return DeleteFileA(At("full").c_str()); }, ERROR_ACCESS_DENIED},
        {"mkdir existing", [] { return CreateDirectoryA(At("full").c_str(), nullptr); },
         ERROR_ALREADY_EXISTS},
        {"mkdir over a file", [] { return CreateDirectoryA(At("here.txt").c_str(), nullptr); },
         ERROR_ALREADY_EXISTS},
        {"mkdir missing parent", [] { return CreateDirectoryA(At("no\\sub").c_str(), nullptr); },
         ERROR_PATH_NOT_FOUND},
        {"rmdir not empty", [] { return RemoveDirectoryA(At("full").c_str()); },
         ERROR_DIR_NOT_EMPTY},
        {"rmdir missing", [] { return RemoveDirectoryA(At("gone").c_str()); },
         ERROR_FILE_NOT_FOUND},
        {"rmdir a file", [] { return RemoveDirectoryA(At("here.txt").c_str()); }, ERROR_DIRECTORY},
        {"delete empty path", [] { return DeleteFileA(""); }, ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : calls) {
        SetLastError(0);
        BOOL done = c.call();
        DWORD error = GetLastError();
        if (done || error != c.error)
            printf("  %s: %d, error %lu\n", c.what, done, (unsigned long)error);
        CHECK(!done && error == c.error);
    }
    CHECK(Content(At("here.txt")) == "content");
    CHECK(DeleteFileA(At("full\\inside.txt").c_str()));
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
    CHECK(CreateDirectoryA(At("dir").c_str(), nullptr));
    struct {
        const char* from;
        const char* to;
        DWORD flags;
        DWORD error;
    } cases[] = {
        {"missing.txt", "to.txt", 0, ERROR_FILE_NOT_FOUND},
        {"here.txt", "other.txt", 0, ERROR_ALREADY_EXISTS},
        {"here.txt", "nodir\\to.txt", 0, ERROR_PATH_NOT_FOUND},
        {"here.txt", "dir", MOVEFILE_REPLACE_EXISTING, ERROR_ACCESS_DENIED},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        BOOL moved = MoveFileExA(At(c.from).c_str(), c.to ? At(c.to).c_str() : nullptr, c.flags);
        DWORD error = GetLastError();
        if (moved || error != c.error)
            printf("  %s to %s: %d, error %lu\n", c.from, c.to ? c.to : "null", moved,
                   (unsigned long)error);
        CHECK(!moved && error == c.error);
    }
    SetLastError(0);
    CHECK(!MoveFileExA(At("here.txt").c_str(), "", 0));
    CHECK_ERROR(ERROR_PATH_NOT_FOUND);
    // Nothing was harmed on the way, and the replacing form works.
    CHECK(Content(At("other.txt")) == "content");
    Make(At("here.txt"), "replaced");
    CHECK(MoveFileExA(At("here.txt").c_str(), At("other.txt").c_str(), MOVEFILE_REPLACE_EXISTING));
    CHECK(GetFileAttributesA(At("here.txt").c_str()) == INVALID_FILE_ATTRIBUTES);
    CHECK(Content(At("other.txt")) == "replaced");
    CHECK(RemoveDirectoryA(At("dir").c_str()));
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
    int refused = Fopen(path, "w") == EACCES;
    TODO_WINE(refused);
    TODO_WINE(Fopen(path, "ab") == EACCES);
    CHECK(!DeleteFileA(path.c_str()));
    CHECK_ERROR(ERROR_ACCESS_DENIED);
    errno = 0;
    CHECK(RuntimeRemove(path.c_str()) == -1 && errno == EACCES);
    if (!ConformOlderFamily()) {
        Make(At("new.txt"), "new");
        SetLastError(0);
        BOOL replaced = MoveFileExA(At("new.txt").c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
        TODO_WINE(!replaced && GetLastError() == ERROR_ACCESS_DENIED);
        refused = refused && !replaced;
    }
    if (refused) CHECK(Content(path) == "content");
    HANDLE reader = Open(path, GENERIC_READ, kAll, OPEN_EXISTING);
    CHECK(reader != INVALID_HANDLE_VALUE);
    CloseHandle(reader);
    CHECK(Fopen(path, "rb") == 0);
    CHECK(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL));
    CHECK((GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_READONLY) == 0);
    CHECK(DeleteFileA(path.c_str()));
    CHECK(GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES);
    CHECK_ERROR(ERROR_FILE_NOT_FOUND);
    // A drive's root is a directory (NTFS marks it hidden and system too).
    CHECK((GetFileAttributesA("C:\\") & FILE_ATTRIBUTE_DIRECTORY) != 0);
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

// Hidden and system stay with the file through a rename and a listing; a
// runtime stream may append to it but not replace it.
CONFORM_CASE(HiddenAndSystemAreKeptAndShownByListings) {
    const DWORD hiddenSystem = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    std::string path = At("h.dll");
    Make(path);
    CHECK(GetFileAttributesA(path.c_str()) == FILE_ATTRIBUTE_ARCHIVE);
    CHECK(SetFileAttributesA(path.c_str(), hiddenSystem));
    if (GetFileAttributesA(path.c_str()) != hiddenSystem) return; // see above
    std::string moved = At("moved.dll");
    CHECK(RuntimeRename(path.c_str(), moved.c_str()) == 0);
    CHECK(GetFileAttributesA(moved.c_str()) == hiddenSystem);
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA(moved.c_str(), &entry);
    CHECK(find != INVALID_HANDLE_VALUE);
    if (find != INVALID_HANDLE_VALUE) {
        CHECK(entry.dwFileAttributes == hiddenSystem);
        FindClose(find);
    }
    int refused = Fopen(moved, "wb") == EACCES;
    TODO_WINE(refused);
    if (refused) CHECK(Content(moved) == "content");
    CHECK(Fopen(moved, "ab") == 0);
    HANDLE file =
        CreateFileA(moved.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, hiddenSystem, nullptr);
    CHECK(file != INVALID_HANDLE_VALUE);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);

    struct {
        DWORD set, read;
    } cases[] = {
        {FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_NORMAL},
        {FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY},
        {FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN,
         FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN},
        {FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_ARCHIVE},
    };
    for (const auto& c : cases) {
        CHECK(SetFileAttributesA(moved.c_str(), c.set));
        CHECK(GetFileAttributesA(moved.c_str()) == c.read);
    }
    CHECK(CreateDirectoryA(At("hid").c_str(), nullptr));
    CHECK(SetFileAttributesA(At("hid").c_str(), FILE_ATTRIBUTE_HIDDEN));
    CHECK(GetFileAttributesA(At("hid").c_str()) ==
          (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN));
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
        {DELETE, kAll, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, 0},
        {GENERIC_ALL, kAll, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, 0},
        // an open that uses no data neither conflicts nor holds
        {GENERIC_READ, 0, 0, 0, 1},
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
        CHECK(CloseHandle(held));
    }
    // Closing released everything.
    HANDLE exclusive = Open(path, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
    CHECK(exclusive != INVALID_HANDLE_VALUE);
    CloseHandle(exclusive);
}

CONFORM_CASE(DeleteAndRenameOfAHeldFileNeedDeleteSharing) {
    std::string path = At("busy.txt");
    Make(path);
    std::string moved = At("moved.txt");
    HANDLE held = Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    CHECK(!DeleteFileA(path.c_str()));
    CHECK_ERROR(ERROR_SHARING_VIOLATION);
    if (!ConformOlderFamily()) {
        CHECK(!MoveFileExA(path.c_str(), moved.c_str(), 0));
        CHECK_ERROR(ERROR_SHARING_VIOLATION);
        Make(At("new.txt"), "new");
        // NTFS refuses to replace an open file with 5, the simulation with 32.
        CHECK(!MoveFileExA(At("new.txt").c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING));
        CHECK_ERROR(ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED);
    }
    errno = 0;
    CHECK(RuntimeRename(path.c_str(), moved.c_str()) == -1 && errno == EACCES);
    errno = 0;
    CHECK(RuntimeRemove(path.c_str()) == -1 && errno == EACCES);
    // Reading and writing are shared.
    CHECK(Fopen(path, "a") == 0);
    CHECK(Content(path) == "content");
    CHECK(CloseHandle(held));

    // With delete sharing both succeed while it is held.
    held = Open(path, GENERIC_READ, kAll, OPEN_EXISTING);
    CHECK(held != INVALID_HANDLE_VALUE);
    CHECK(RuntimeRename(path.c_str(), moved.c_str()) == 0);
    CHECK(DeleteFileA(moved.c_str()));
    CloseHandle(held);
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

    // Every call finds a name in another case, and a listing gives it as
    // it is stored.
    CHECK(CreateDirectoryA(At("Prod").c_str(), nullptr));
    CHECK(CreateDirectoryA(At("Prod\\Bin").c_str(), nullptr));
    Make(At("Prod\\Bin\\Core.dll"), "core");
    RuntimeStatInfo info;
    CHECK(RuntimeStat(At("PROD/bin/core.DLL").c_str(), &info) == 0 && info.size == 4);
    FILE* stream = RuntimeFopen(At("PROD\\BIN\\core.dll").c_str(), "ab");
    CHECK(stream != nullptr);
    if (stream) {
        fputs("+", stream);
        fclose(stream);
    }
    CHECK(Content(At("prod\\bin\\CoRe.DlL")) == "core+");
    CHECK(ListedAll(At("Prod\\Bin\\*")) == (std::set<std::string>{"./", "../", "Core.dll:5"}));
    CHECK(Listed(At("prod\\BIN\\*.DLL")) == "Core.dll");
    CHECK(!CreateDirectoryA(At("PROD\\BIN").c_str(), nullptr));
    CHECK_ERROR(ERROR_ALREADY_EXISTS);
    errno = 0;
    CHECK(RuntimeMkdir(At("prod").c_str()) == -1 && errno == EEXIST);
    CHECK(DeleteFileA(At("PROD\\BIN\\CORE.DLL").c_str()));
    CHECK(RemoveDirectoryA(At("prod\\bin").c_str()));
    CHECK(RemoveDirectoryA(At("PROD").c_str()));
}

// Every letter of the ANSI code page ignores case, not only ASCII ones:
// in code page 1252 "café.txt" and "CAFÉ.TXT" are one file. Signs and
// letters without an upper case in the code page fold to nothing else.
CONFORM_CASE(LookupsIgnoreCaseBeyondAscii) {
    if (GetACP() != 1252) return ConformSkip("the ANSI code page is not 1252");
    Make(At("caf\xe9.txt"), "cafe");
    CHECK(GetFileAttributesA(At("CAF\xc9.TXT").c_str()) != INVALID_FILE_ATTRIBUTES);
    CHECK(Content(At("CAF\xc9.TXT")) == "cafe");
    CHECK(Listed(At("Caf\xc9.txt")) == "caf\xe9.txt");
    CHECK(Open(At("CAF\xc9.TXT"), GENERIC_WRITE, 0, CREATE_NEW) == INVALID_HANDLE_VALUE);
    CHECK_ERROR(ERROR_FILE_EXISTS);
    // The letters apart from the accented run: s caron, oe, z caron, y
    // diaeresis, each against its upper case.
    Make(At("\x9a\x9c\x9e\xff"), "four");
    CHECK(Content(At("\x8a\x8c\x8e\x9f")) == "four");
    CHECK(DeleteFileA(At("\x8a\x9c\x8e\xff").c_str()));
    // The multiplication and division signs sit where a letter and its
    // upper case would: two names.
    Make(At("a\xf7"), "divide");
    Make(At("a\xd7"), "times");
    CHECK(Content(At("a\xf7")) == "divide");
    CHECK(DeleteFileA(At("A\xf7").c_str()));
    CHECK(DeleteFileA(At("A\xd7").c_str()));
    CHECK(DeleteFileA(At("CAF\xc9.txt").c_str()));
    CHECK(GetFileAttributesA(At("caf\xe9.txt").c_str()) == INVALID_FILE_ATTRIBUTES);
}

// What a call creates keeps the case it was given, under directories found
// in any case.
CONFORM_CASE(ANewNameKeepsItsCaseUnderDirectoriesFoundInAnyCase) {
    CHECK(CreateDirectoryA(At("Prod").c_str(), nullptr));
    CHECK(CreateDirectoryA(At("Prod\\Bin").c_str(), nullptr));
    Make(At("Prod\\Bin\\Core.dll"), "core");
    CHECK(Fopen(At("PROD\\BIN\\New.txt"), "w") == 0);
    CHECK(Listed(At("Prod\\Bin\\new.txt")) == "New.txt");
    HANDLE file = Open(At("prod\\bin\\Made.BIN"), GENERIC_WRITE, 0, CREATE_NEW);
    CHECK(file != INVALID_HANDLE_VALUE);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    CHECK(Listed(At("Prod\\Bin\\made.bin")) == "Made.BIN");
    CHECK(CreateDirectoryA(At("pRoD\\Sub").c_str(), nullptr));
    CHECK(RuntimeMkdir(At("PROD\\sub\\Deeper").c_str()) == 0);
    CHECK(Listed(At("Prod\\Sub\\deeper")) == "Deeper");
    std::string from = At("prod\\bin\\core.dll"), to = At("PROD\\SUB\\Moved.Dll");
    if (!ConformOlderFamily()) {
        CHECK(MoveFileExA(from.c_str(), to.c_str(), 0));
    } else {
        CHECK(RuntimeRename(from.c_str(), to.c_str()) == 0);
    }
    CHECK(Listed(At("Prod\\Sub\\moved.dll")) == "Moved.Dll");
    CHECK(RuntimeRename(At("prod\\sub\\MOVED.DLL").c_str(), At("PROD\\bin\\Back.dll").c_str()) ==
          0);
    CHECK(Listed(At("Prod\\Bin\\back.dll")) == "Back.dll");
    CHECK(ListedAll(At("Prod\\*")) == (std::set<std::string>{"./", "../", "Bin/", "Sub/"}));
}

// A rename to another case of the same name changes its case; any other
// target, in whatever case, is one existing file, which a replacing move
// takes the place and the name of.
CONFORM_CASE(ARenameToAnotherCaseOfTheSameNameChangesItsCase) {
    Make(At("Core.dll"), "core");
    // Wine renames to the same name in another case without changing it.
    CHECK(RuntimeRename(At("Core.dll").c_str(), At("CORE.DLL").c_str()) == 0);
    TODO_WINE(Listed(At("core.dll")) == "CORE.DLL");
    CHECK(Content(At("core.dll")) == "core");
    Make(At("other.dll"), "other");
    // The runtime's documentation says EACCES; its table of errors gives
    // EEXIST for 183.
    errno = 0;
    CHECK(RuntimeRename(At("core.dll").c_str(), At("Other.dll").c_str()) == -1 &&
          (errno == EACCES || errno == EEXIST));
    if (ConformOlderFamily()) return;
    CHECK(MoveFileExA(At("CORE.DLL").c_str(), At("core.dll").c_str(), 0));
    TODO_WINE(Listed(At("CORE.DLL")) == "core.dll");
    CHECK(!MoveFileExA(At("core.dll").c_str(), At("OTHER.DLL").c_str(), 0));
    CHECK_ERROR(ERROR_ALREADY_EXISTS);
    CHECK(MoveFileExA(At("core.dll").c_str(), At("OTHER.DLL").c_str(), MOVEFILE_REPLACE_EXISTING));
    // The replaced file's name goes with it: the moved file is named as the
    // call spells it. Wine keeps the replaced file's spelling.
    TODO_WINE(Listed(At("other.dll")) == "OTHER.DLL");
    CHECK(Content(At("other.dll")) == "core");
}

// Refused by every call that would create the name; near misses are
// ordinary names.
CONFORM_CASE(NamesWithReservedCharactersAreRefused) {
    Make(At("source.txt"));
    for (const char* name :
         {"a?b", "a*b", "a<b", "a>b", "a|b", "a\"b", "line\nfeed", "tab\tname", "\x01x"}) {
        std::string path = At(name);
        SetLastError(0);
        CHECK(Open(path, GENERIC_WRITE, 0, CREATE_NEW) == INVALID_HANDLE_VALUE);
        CHECK_ERROR(ERROR_INVALID_NAME);
        CHECK(!CreateDirectoryA(path.c_str(), nullptr));
        CHECK_ERROR(ERROR_INVALID_NAME);
        if (!ConformOlderFamily()) {
            CHECK(!MoveFileExA(At("source.txt").c_str(), path.c_str(), 0));
            CHECK_ERROR(ERROR_INVALID_NAME);
        }
        CHECK(Fopen(path, "w") == EINVAL);
        CHECK(RuntimeMkdir(path.c_str()) == -1);
        errno = 0;
        CHECK(RuntimeRename(At("source.txt").c_str(), path.c_str()) == -1 && errno == EINVAL);
    }
    CHECK(ListedAll(At("*")) == (std::set<std::string>{"./", "../", "source.txt:7"}));
    for (const char* name : {"COM10", "console", "NULL", "nul_", "LPT", "a.b.c", "C"}) {
        CHECK(Fopen(At(name), "w") == 0);
        CHECK(Listed(At(name)) == name);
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
        CHECK(Fopen(At(c.given), "w") == 0);
        CHECK(Listed(At(c.stored)) == c.stored);
        CHECK(DeleteFileA(At(c.stored).c_str()));
    }
    // A directory's name on the way drops them too.
    CHECK(CreateDirectoryA(At("Bin").c_str(), nullptr));
    CHECK(Fopen(At("Bin.\\inner.txt"), "w") == 0);
    CHECK(Listed(At("Bin\\inner.txt")) == "inner.txt");
    CHECK(DeleteFileA(At("Bin.\\inner.txt.").c_str()));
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
