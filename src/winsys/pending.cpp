// The pending reboot operations: the list is read and parsed in one place,
// and an edit writes the rest back through the registry calls.
#include "winsys/pending.h"

#include "support/pathsyntax.h"

#include "platform/win32.h"

#include <string.h>

namespace {

const char kSessionManager[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
const char kPendingValue[] = "PendingFileRenameOperations";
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

// Takes back one operation, the latest that matches; a null `to` means a deletion. An empty `to`
// is refused, as its empty key would pass for a deletion. An unreadable list gives 0, like no
// match.
int PendingWithdraw(const char* from, const char* to) {
    if (!from || !*from || (to && !*to)) return 0;
    std::string fromKey = Key(from), toKey = to ? Key(to) : std::string();
    if (fromKey.empty() || (to && toKey.empty())) return 0;
    HKEY key = nullptr;
    std::vector<PendingOperation> operations;
    if (OpenList(KEY_QUERY_VALUE | KEY_SET_VALUE, &key, &operations) != 1) return 0;
    size_t found = FindLatest(operations, fromKey, toKey);
    int withdrawn = 0;
    if (found < operations.size()) {
        operations.erase(operations.begin() + (long)found);
        // The whole remaining list is rewritten, so success depends on that write.
        withdrawn = Write(key, operations);
    }
    RegCloseKey(key);
    return withdrawn;
}

// The newest operation that touches `to`, as source or target, decides. With a to b followed by a
// deletion of b, the deletion is met first and the answer is 0; with a to b alone it is 1. An
// unreadable list gives -1.
int PendingIsReplacing(const char* from, const char* to) {
    if (!from || !to) return 0;
    std::string fromKey = Key(from), toKey = Key(to);
    if (fromKey.empty() || toKey.empty()) return 0;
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

// No key counts as read, with an empty list; 0 means the list could not be read.
int PendingRead(std::vector<PendingOperation>* operations) {
    operations->clear();
    HKEY key = nullptr;
    int read = OpenList(KEY_QUERY_VALUE, &key, operations);
    if (read == 1) RegCloseKey(key);
    return read >= 0;
}

// Matches as PendingWithdraw does but changes nothing, and opens the key for reading only. The
// result has three values: -1 tells an unreadable list from an absent operation, so it must not be
// tested as a plain truth value.
int PendingHolds(const char* from, const char* to) {
    if (!from || !*from || (to && !*to)) return 0;
    std::string fromKey = Key(from), toKey = to ? Key(to) : std::string();
    if (fromKey.empty() || (to && toKey.empty())) return 0;
    HKEY key = nullptr;
    std::vector<PendingOperation> operations;
    int read = OpenList(KEY_QUERY_VALUE, &key, &operations);
    if (read != 1) return read;
    RegCloseKey(key);
    return FindLatest(operations, fromKey, toKey) < operations.size() ? 1 : 0;
}
