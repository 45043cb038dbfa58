// The pending reboot operations: the list is read and parsed in one place,
// and an edit writes the rest back through the registry calls.
#include "winsys/pending.h"

#include "support/pathsyntax.h"

#include "platform/win32.h"

#include <string.h>

namespace {

const char kSessionManager[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
const char kPendingValue[] = "PendingFileRenameOperations";
const char kWininitName[] = "WININIT.INI";
const char kRenameSection[] = "rename";
const char kDeleteTarget[] = "NUL";
// The older family reads at most this much of a profile section.
const DWORD kRenameSectionSize = 32767;
const size_t kPathRoom = 1024;
// Room the current directory may add to a path made absolute.
const size_t kCwdRoom = 1024;

// The canonical key of a path, or "" when it has none (an empty path, one
// too long); "" never matches.
std::string Key(const std::string& path) {
    if (path.empty()) return "";
    // The sum covers the current directory, the separator that joins it to the path, and the
    // terminator.
    std::vector<char> key(path.size() + kCwdRoom + 2);
    if (!PathCanonicalKey(path.c_str(), key.data(), key.size())) return "";
    return key.data();
}

// Recorded names carry a marker and prefix that callers' paths lack, so both are stripped before
// keys are compared. The empty target of a deletion gives "".
std::string RecordedKey(const std::string& recorded) {
    return Key(PendingPathOf(recorded));
}

// Opens the Session Manager key with `access` (reading only, or writing
// back as well) and reads the list; a missing value is an empty list. 1:
// read, the key open for the caller to close; 0: there is no key, so
// nothing is pending; -1: the list cannot be read.
int OpenList(REGSAM access, HKEY* key, std::vector<PendingOperation>* operations) {
    LSTATUS status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSessionManager, 0, access, key);
    if (status == ERROR_FILE_NOT_FOUND) return 0;
    if (status != ERROR_SUCCESS) return -1;
    DWORD type = 0, size = 0;
    std::vector<char> data;
    // The first query only asks for the size. If the value grows before the second, that one fails
    // and the result is -1, not a cut list.
    status = RegQueryValueExA(*key, kPendingValue, nullptr, &type, nullptr, &size);
    if (status == ERROR_SUCCESS && size > 0) {
        data.assign(size, '\0');
        status = RegQueryValueExA(*key, kPendingValue, nullptr, &type, (LPBYTE)data.data(), &size);
        data.resize(status == ERROR_SUCCESS ? size : 0);
    }
    // A missing value passes this test with `data` still empty, which parses to no operations.
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        RegCloseKey(*key);
        return -1;
    }
    *operations = PendingParse(data.data(), data.size());
    return 1;
}

int Write(HKEY key, const std::vector<PendingOperation>& operations) {
    // With nothing left the value itself is removed; one already absent counts as success.
    if (operations.empty()) {
        LSTATUS status = RegDeleteValueA(key, kPendingValue);
        return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
    }
    std::string data;
    // Names go back exactly as they were read, marker and prefix included. A deletion keeps its
    // empty target as a lone NUL, or the pairs after it would shift.
    for (const PendingOperation& operation : operations)
        data.append(operation.from).append(1, '\0').append(operation.to).append(1, '\0');
    data.push_back('\0');
    return RegSetValueExA(key, kPendingValue, 0, REG_MULTI_SZ, (const BYTE*)data.data(),
                          (DWORD)data.size()) == ERROR_SUCCESS;
}

bool IsDeleteTarget(const std::string& target) {
    if (target.size() != sizeof kDeleteTarget - 1) return false;
    for (size_t i = 0; i < target.size(); ++i)
        if ((target[i] & ~0x20) != kDeleteTarget[i]) return false;
    return true;
}

int OlderFamily() {
    return (GetVersion() & 0x80000000u) != 0;
}

std::string WininitPath() {
    char directory[kPathRoom];
    UINT length = GetWindowsDirectoryA(directory, sizeof directory);
    if (!length || length >= sizeof directory) return "";
    std::string path = directory;
    if (path.back() != '\\') path += '\\';
    return path + kWininitName;
}

// WININIT.INI's [rename] lines as operations: "TO=FROM" moves FROM onto TO,
// "NUL=FROM" deletes it. 1: read (none when the file or the section is
// missing); -1: it cannot be read (a section too long to read whole).
int ReadRename(std::vector<PendingOperation>* operations) {
    operations->clear();
    std::string file = WininitPath();
    if (file.empty()) return -1;
    std::vector<char> section(kRenameSectionSize);
    DWORD length = GetPrivateProfileSectionA(kRenameSection, section.data(), (DWORD)section.size(),
                                             file.c_str());
    if (length + 2 >= section.size()) return -1;
    for (const char* line = section.data(); length && *line; line += strlen(line) + 1) {
        const char* equals = strchr(line, '=');
        if (!equals) continue;
        std::string target(line, (size_t)(equals - line));
        bool deletion = IsDeleteTarget(target);
        operations->push_back({equals + 1, deletion ? std::string() : target});
    }
    return 1;
}

// Writes the section back whole (its keys repeat); an emptied section goes,
// and so does a file left with nothing in it, as it was before anything
// was scheduled.
int WriteRename(const std::vector<PendingOperation>& operations) {
    std::string file = WininitPath();
    if (file.empty()) return 0;
    if (operations.empty()) {
        if (!WritePrivateProfileStringA(kRenameSection, nullptr, nullptr, file.c_str())) return 0;
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (GetFileAttributesExA(file.c_str(), GetFileExInfoStandard, &data) &&
            data.nFileSizeLow == 0 && data.nFileSizeHigh == 0)
            DeleteFileA(file.c_str());
        return 1;
    }
    std::string lines;
    for (const PendingOperation& operation : operations) {
        lines.append(operation.to.empty() ? kDeleteTarget : operation.to);
        lines.append(1, '=').append(operation.from).append(1, '\0');
    }
    lines.push_back('\0');
    return WritePrivateProfileSectionA(kRenameSection, lines.data(), file.c_str()) ? 1 : 0;
}

// The spelling written to WININIT.INI: absolute, and short where the path
// has a short form.
std::string RenameSpelling(const char* path) {
    std::vector<char> absolute(strlen(path) + kPathRoom);
    if (!PathAbsolute(path, absolute.data(), absolute.size())) return "";
    std::vector<char> shortForm(absolute.size());
    DWORD length = GetShortPathNameA(absolute.data(), shortForm.data(), (DWORD)shortForm.size());
    if (length && length < shortForm.size()) return shortForm.data();
    return absolute.data();
}

// The keys a query matches a WININIT.INI entry by: its own, and its short
// form's (the entry was written short).
struct QueryKeys {
    std::string key;
    std::string shortKey;
};

QueryKeys KeysOf(const std::string& path) {
    QueryKeys keys{Key(path), ""};
    if (!keys.key.empty() && !path.empty()) keys.shortKey = Key(RenameSpelling(path.c_str()));
    return keys;
}

bool Matches(const std::string& recordedKey, const QueryKeys& query) {
    return !recordedKey.empty() && (recordedKey == query.key || recordedKey == query.shortKey);
}

// The latest WININIT.INI operation that matches, or operations.size().
size_t FindLatestRename(const std::vector<PendingOperation>& operations, const QueryKeys& from,
                        const QueryKeys* to) {
    for (size_t i = operations.size(); i-- > 0;) {
        const PendingOperation& operation = operations[i];
        if (operation.to.empty() != !to) continue;
        if (!Matches(Key(operation.from), from)) continue;
        if (to && !Matches(Key(operation.to), *to)) continue;
        return i;
    }
    return operations.size();
}

// The latest operation that matches, or operations.size().
size_t FindLatest(const std::vector<PendingOperation>& operations, const std::string& from,
                  const std::string& to) {
    // Counts down so that the newest of several equal operations is found first.
    for (size_t i = operations.size(); i-- > 0;) {
        const PendingOperation& operation = operations[i];
        // A deletion (empty `to`) matches only a deletion, and a rename only a rename.
        if (operation.to.empty() != to.empty()) continue;
        if (RecordedKey(operation.from) != from) continue;
        if (!to.empty() && RecordedKey(operation.to) != to) continue;
        return i;
    }
    return operations.size();
}

} // namespace

// Splits at every NUL and keeps empty strings, since an empty second string marks a deletion;
// stopping at the first empty one would lose the operations after it.
std::vector<PendingOperation> PendingParse(const char* data, size_t size) {
    std::vector<std::string> strings;
    for (size_t start = 0; data && start < size;) {
        const void* nul = memchr(data + start, '\0', size - start);
        size_t end = nul ? (size_t)((const char*)nul - data) : size;
        strings.emplace_back(data + start, end - start);
        start = end + 1;
    }
    // The list's closing NUL shows up as one extra empty string: "a", NUL, NUL, NUL splits into
    // "a", "", "", and dropping the last leaves one pair, the deletion of "a". A name still
    // without a partner gets an empty target.
    if (strings.size() % 2 && strings.back().empty()) strings.pop_back();
    if (strings.size() % 2) strings.emplace_back();
    std::vector<PendingOperation> operations;
    for (size_t i = 0; i < strings.size(); i += 2)
        operations.push_back({strings[i], strings[i + 1]});
    return operations;
}

std::string PendingPathOf(const std::string& recorded) {
    const char* path = recorded.c_str();
    if (*path == '!') ++path;
    if (strncmp(path, "\\??\\", 4) == 0 || strncmp(path, "\\\\?\\", 4) == 0) path += 4;
    return path;
}

// Withdraws from WININIT.INI's section: 1 withdrawn, 0 none matched, -1
// the section cannot be read or written back.
int WithdrawRename(const char* from, const char* to) {
    std::vector<PendingOperation> operations;
    if (ReadRename(&operations) != 1) return -1;
    QueryKeys fromKeys = KeysOf(from), toKeys = to ? KeysOf(to) : QueryKeys{};
    size_t found = FindLatestRename(operations, fromKeys, to ? &toKeys : nullptr);
    if (found == operations.size()) return 0;
    operations.erase(operations.begin() + (long)found);
    return WriteRename(operations) ? 1 : -1;
}

int PendingWithdraw(const char* from, const char* to) {
    if (!from || !*from || (to && !*to)) return 0;
    std::string fromKey = Key(from), toKey = to ? Key(to) : std::string();
    if (fromKey.empty() || (to && toKey.empty())) return 0;
    // WININIT.INI's operations come after the NT list's: the latest is there.
    int renamed = WithdrawRename(from, to);
    if (renamed != 0) return renamed == 1;
    HKEY key = nullptr;
    std::vector<PendingOperation> operations;
    if (OpenList(KEY_QUERY_VALUE | KEY_SET_VALUE, &key, &operations) != 1) return 0;
    size_t found = FindLatest(operations, fromKey, toKey);
    int withdrawn = 0;
    if (found < operations.size()) {
        operations.erase(operations.begin() + (long)found);
        withdrawn = Write(key, operations);
    }
    RegCloseKey(key);
    return withdrawn;
}

int PendingOnNetwork(const char* path) {
    if (!path || !*path) return 0;
    std::vector<char> absolute(strlen(path) + kPathRoom);
    if (!PathAbsolute(path, absolute.data(), absolute.size())) return 0;
    const char* full = absolute.data();
    if (full[0] == '\\' && full[1] == '\\') return 1;
    if (full[0] == '\0' || full[1] != ':') return 0;
    char root[4] = {full[0], ':', '\\', '\0'};
    return GetDriveTypeA(root) == DRIVE_REMOTE;
}

int PendingSchedule(const char* from, const char* to) {
    if (!from || !*from || (to && !*to)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (PendingOnNetwork(from) || (to && PendingOnNetwork(to))) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return 0;
    }
    if (!OlderFamily()) return MoveFileExA(from, to, MOVEFILE_DELAY_UNTIL_REBOOT) ? 1 : 0;
    std::vector<PendingOperation> operations;
    std::string source = RenameSpelling(from), target = to ? RenameSpelling(to) : "";
    if (source.empty() || (to && target.empty())) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return 0;
    }
    if (ReadRename(&operations) != 1) {
        SetLastError(ERROR_MORE_DATA);
        return 0;
    }
    operations.push_back({source, target});
    return WriteRename(operations);
}

int PendingReadRename(std::vector<PendingOperation>* operations) {
    return ReadRename(operations) == 1;
}

int PendingIsReplacing(const char* from, const char* to) {
    if (!from || !to) return 0;
    std::string fromKey = Key(from), toKey = Key(to);
    if (fromKey.empty() || toKey.empty()) return 0;
    std::vector<PendingOperation> renames;
    if (ReadRename(&renames) != 1) return -1;
    QueryKeys fromKeys = KeysOf(from), toKeys = KeysOf(to);
    for (size_t i = renames.size(); i-- > 0;) {
        std::string source = Key(renames[i].from), target = Key(renames[i].to);
        if (!Matches(source, toKeys) && !Matches(target, toKeys)) continue;
        return Matches(source, fromKeys) && Matches(target, toKeys);
    }
    HKEY key = nullptr;
    std::vector<PendingOperation> operations;
    int read = OpenList(KEY_QUERY_VALUE, &key, &operations);
    if (read != 1) return read;
    RegCloseKey(key);
    for (size_t i = operations.size(); i-- > 0;) {
        std::string source = RecordedKey(operations[i].from);
        std::string target = RecordedKey(operations[i].to);
        if (source != toKey && target != toKey) continue;
        return source == fromKey && target == toKey;
    }
    return 0;
}

int PendingWillDelete(const char* path) {
    if (!path || !*path) return 0;
    QueryKeys keys = KeysOf(path);
    if (keys.key.empty()) return 0;
    std::vector<PendingOperation> operations;
    if (!PendingRead(&operations)) return -1;
    for (size_t i = operations.size(); i-- > 0;) {
        bool from = Matches(RecordedKey(operations[i].from), keys);
        bool onto = !operations[i].to.empty() && Matches(RecordedKey(operations[i].to), keys);
        if (from || onto) return from && operations[i].to.empty();
    }
    return 0;
}

int PendingRead(std::vector<PendingOperation>* operations) {
    operations->clear();
    HKEY key = nullptr;
    int read = OpenList(KEY_QUERY_VALUE, &key, operations);
    if (read == 1) RegCloseKey(key);
    if (read < 0) return 0;
    std::vector<PendingOperation> renames;
    if (ReadRename(&renames) != 1) return 0;
    operations->insert(operations->end(), renames.begin(), renames.end());
    return 1;
}

int PendingHolds(const char* from, const char* to) {
    if (!from || !*from || (to && !*to)) return 0;
    std::string fromKey = Key(from), toKey = to ? Key(to) : std::string();
    if (fromKey.empty() || (to && toKey.empty())) return 0;
    std::vector<PendingOperation> renames;
    if (ReadRename(&renames) != 1) return -1;
    QueryKeys fromKeys = KeysOf(from), toKeys = to ? KeysOf(to) : QueryKeys{};
    if (FindLatestRename(renames, fromKeys, to ? &toKeys : nullptr) < renames.size()) return 1;
    HKEY key = nullptr;
    std::vector<PendingOperation> operations;
    int read = OpenList(KEY_QUERY_VALUE, &key, &operations);
    if (read != 1) return read;
    RegCloseKey(key);
    return FindLatest(operations, fromKey, toKey) < operations.size() ? 1 : 0;
}
