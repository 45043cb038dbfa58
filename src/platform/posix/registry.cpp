// The registry of the simulated machine.
//
// Each predefined root is one file under <machine>/registry. Every call
// reads its root afresh, so other processes' writes are seen at once; a
// write rewrites the whole file (temporary file, then rename) while holding
// an exclusive flock on <machine>/registry/lock, so writers never interleave
// and readers never see half a file.
//
// File format, one record per line; names are escaped (%XX for '%' and for
// every byte outside '!'..'~'), data are hex, so a value may hold anything:
//
//   fwreg 1 NEXTID
//   key ID PATH              PATH "" for the root itself; parents come first
//   value TYPE NAME HEX      a value of the key line above (NAME "" default)
//
// Key and value names compare case-insensitively and keep the case they
// were created with. A key's ID is unique for the life of the store, so a
// handle to a deleted key fails cleanly even after a key of the same name
// has been created again.
#include "platform/posix/machine.h"
#include "platform/posix/syscalls.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

struct SimKey {
    unsigned magic;
    int root;
    std::vector<std::string> parts; // path below the root, as first resolved
    unsigned long long id;
};

namespace {

constexpr unsigned kKeyMagic = 0x5245474bu; // "REGK"
const char* const kRootFiles[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
                                  "HKEY_USERS"};

struct RegValue {
    std::string name;
    DWORD type;
    std::string data;
};

struct RegNode {
    std::string name;
    unsigned long long id = 0;
    std::vector<RegValue> values;                  // in creation order
    std::vector<std::unique_ptr<RegNode>> subkeys; // sorted, case-insensitively
};

struct RegStore {
    RegNode root;
    unsigned long long nextId = 1;
};

// ---- handles ---------------------------------------------------------------

struct KeySet {
    std::mutex lock;
    std::set<SimKey*> live;
};

KeySet& Keys() {
    static KeySet* set = new KeySet; // never destroyed: handler threads may outlive exit
    return *set;
}

// The root index of a predefined key, or -1.
int PredefinedRoot(HKEY key) {
    ULONG_PTR value = (ULONG_PTR)key;
    if (value >= (ULONG_PTR)HKEY_CLASSES_ROOT && value <= (ULONG_PTR)HKEY_USERS)
        return (int)(value - (ULONG_PTR)HKEY_CLASSES_ROOT);
    return -1;
}

// What a handle names: a copy, so the handle may be closed by another thread.
struct KeyRef {
    int root;
    std::vector<std::string> parts;
    unsigned long long id; // 0 for a predefined root
};

LSTATUS ResolveHandle(HKEY key, KeyRef* out) {
    int root = PredefinedRoot(key);
    if (root >= 0) {
        *out = {root, {}, 0};
        return ERROR_SUCCESS;
    }
    KeySet& set = Keys();
    std::lock_guard<std::mutex> guard(set.lock);
    if (!key || !set.live.count(key) || key->magic != kKeyMagic) return ERROR_INVALID_HANDLE;
    *out = {key->root, key->parts, key->id};
    return ERROR_SUCCESS;
}

HKEY NewHandle(int root, const std::vector<std::string>& parts, unsigned long long id) {
    SimKey* key = new SimKey{kKeyMagic, root, parts, id};
    KeySet& set = Keys();
    std::lock_guard<std::mutex> guard(set.lock);
    set.live.insert(key);
    return key;
}

// ---- paths -----------------------------------------------------------------

// Splits a subkey path at backslashes. A leading backslash is refused, as
// Windows does; empty parts (a trailing backslash, doubled ones) are dropped.
LSTATUS SplitSubKey(const char* subKey, std::vector<std::string>* parts) {
    if (!subKey || !*subKey) return ERROR_SUCCESS;
    if (*subKey == '\\') return ERROR_BAD_PATHNAME;
    const char* p = subKey;
    while (*p) {
        const char* end = strchr(p, '\\');
        if (!end) end = p + strlen(p);
        if (end > p) parts->emplace_back(p, (size_t)(end - p));
        p = *end ? end + 1 : end;
    }
    return ERROR_SUCCESS;
}

bool SameName(const std::string& a, const std::string& b) {
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

RegNode* FindChild(RegNode* node, const std::string& name) {
    for (auto& child : node->subkeys)
        if (SameName(child->name, name)) return child.get();
    return nullptr;
}

RegNode* AddChild(RegStore* store, RegNode* node, const std::string& name) {
    auto child = std::make_unique<RegNode>();
    child->name = name;
    child->id = store->nextId++;
    size_t at = 0;
    while (at < node->subkeys.size() &&
           strcasecmp(node->subkeys[at]->name.c_str(), name.c_str()) < 0)
        ++at;
    RegNode* added = child.get();
    node->subkeys.insert(node->subkeys.begin() + (long)at, std::move(child));
    return added;
}

// The node a handle names, or null when it has been deleted since.
RegNode* HandleNode(RegStore* store, const KeyRef& ref) {
    RegNode* node = &store->root;
    for (const std::string& part : ref.parts) {
        node = FindChild(node, part);
        if (!node) return nullptr;
    }
    return node->id == ref.id ? node : nullptr;
}

RegValue* FindValue(RegNode* node, const char* name) {
    std::string wanted = name ? name : "";
    for (RegValue& value : node->values)
        if (SameName(value.name, wanted)) return &value;
    return nullptr;
}

// ---- the store file --------------------------------------------------------

bool StorePath(int root, const char* suffix, char* out, size_t size) {
    char relative[128];
    snprintf(relative, sizeof relative, "registry/%s%s", root < 0 ? "lock" : kRootFiles[root],
             root < 0 ? "" : suffix);
    return SimMachinePath(relative, out, size);
}

void Escape(const std::string& text, std::string* out) {
    static const char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
        if (c > ' ' && c <= '~' && c != '%') {
            out->push_back((char)c);
        } else {
            out->push_back('%');
            out->push_back(kHex[c >> 4]);
            out->push_back(kHex[c & 15]);
        }
    }
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool Unescape(const char* begin, const char* end, std::string* out) {
    out->clear();
    for (const char* p = begin; p < end; ++p) {
        if (*p != '%') {
            out->push_back(*p);
            continue;
        }
        if (end - p < 3 || HexDigit(p[1]) < 0 || HexDigit(p[2]) < 0) return false;
        out->push_back((char)(HexDigit(p[1]) * 16 + HexDigit(p[2])));
        p += 2;
    }
    return true;
}

bool DecodeHex(const char* begin, const char* end, std::string* out) {
    out->clear();
    if ((end - begin) % 2) return false;
    for (const char* p = begin; p < end; p += 2) {
        int high = HexDigit(p[0]), low = HexDigit(p[1]);
        if (high < 0 || low < 0) return false;
        out->push_back((char)(high * 16 + low));
    }
    return true;
}

// Finds the node of an escaped full path, creating nothing. The root file
// lists parents before children, so a missing parent means a damaged file.
RegNode* NodeOfPath(RegStore* store, const std::string& path) {
    RegNode* node = &store->root;
    std::vector<std::string> parts;
    SplitSubKey(path.c_str(), &parts);
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        node = FindChild(node, parts[i]);
        if (!node) return nullptr;
    }
    if (parts.empty()) return node;
    if (FindChild(node, parts.back())) return nullptr; // listed twice
    return AddChild(store, node, parts.back());
}

// Parses one line; `current` is the key that value lines belong to.
bool ParseLine(RegStore* store, const char* line, const char* end, RegNode** current) {
    std::string text;
    char* stop = nullptr;
    if (strncmp(line, "key ", 4) == 0) {
        unsigned long long id = strtoull(line + 4, &stop, 10);
        if (stop == line + 4 || stop >= end || *stop != ' ') return false;
        if (!Unescape(stop + 1, end, &text) || text.find('\\') == 0) return false;
        RegNode* node = NodeOfPath(store, text);
        if (!node || (node == &store->root && id != 0)) return false;
        node->id = id;
        *current = node;
        return true;
    }
    if (strncmp(line, "value ", 6) == 0 && *current) {
        unsigned long type = strtoul(line + 6, &stop, 10);
        if (stop == line + 6 || stop >= end || *stop != ' ') return false;
        const char* name = stop + 1;
        const char* space = (const char*)memchr(name, ' ', (size_t)(end - name));
        if (!space) return false;
        RegValue value{"", (DWORD)type, ""};
        if (!Unescape(name, space, &value.name) || !DecodeHex(space + 1, end, &value.data))
            return false;
        if (FindValue(*current, value.name.c_str())) return false;
        (*current)->values.push_back(std::move(value));
        return true;
    }
    return false;
}

unsigned long long HighestId(const RegNode& node) {
    unsigned long long highest = node.id;
    for (const auto& child : node.subkeys) {
        unsigned long long id = HighestId(*child);
        if (id > highest) highest = id;
    }
    return highest;
}

// Reads one root into `store`; a missing file is an empty root.
LSTATUS LoadStore(int root, RegStore* store) {
    char path[PATH_MAX];
    if (!StorePath(root, ".reg", path, sizeof path)) return ERROR_FILENAME_EXCED_RANGE;
    FILE* file = fopen(path, "rb");
    if (!file) return errno == ENOENT ? ERROR_SUCCESS : SimErrorFromErrno(errno);
    std::string content;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0)
        content.append(buffer, n);
    bool failed = ferror(file) != 0;
    fclose(file);
    if (failed) return ERROR_BADDB;

    const char* p = content.c_str();
    const char* limit = p + content.size();
    const char* eol = (const char*)memchr(p, '\n', (size_t)(limit - p));
    if (!eol || strncmp(p, "fwreg 1 ", 8) != 0) return ERROR_BADDB;
    unsigned long long nextId = strtoull(p + 8, nullptr, 10);
    RegNode* current = nullptr;
    for (p = eol + 1; p < limit; p = eol + 1) {
        eol = (const char*)memchr(p, '\n', (size_t)(limit - p));
        if (!eol || !ParseLine(store, p, eol, &current)) return ERROR_BADDB;
    }
    // Parsing numbered the keys afresh; the file's own numbers stand, and a
    // new key never takes one of them.
    unsigned long long highest = HighestId(store->root);
    store->nextId = nextId > highest ? nextId : highest + 1;
    return ERROR_SUCCESS;
}

void SerialiseNode(const RegNode& node, const std::string& path, std::string* out) {
    out->append("key ");
    out->append(std::to_string(node.id));
    out->push_back(' ');
    Escape(path, out);
    out->push_back('\n');
    static const char kHex[] = "0123456789abcdef";
    for (const RegValue& value : node.values) {
        out->append("value ");
        out->append(std::to_string(value.type));
        out->push_back(' ');
        Escape(value.name, out);
        out->push_back(' ');
        for (unsigned char c : value.data) {
            out->push_back(kHex[c >> 4]);
            out->push_back(kHex[c & 15]);
        }
        out->push_back('\n');
    }
    for (const auto& child : node.subkeys)
        SerialiseNode(*child, path.empty() ? child->name : path + "\\" + child->name, out);
}

LSTATUS SaveStore(int root, const RegStore& store) {
    char path[PATH_MAX], temporary[PATH_MAX];
    if (!StorePath(root, ".reg", path, sizeof path) ||
        !StorePath(root, ".reg.tmp", temporary, sizeof temporary))
        return ERROR_FILENAME_EXCED_RANGE;
    std::string content = "fwreg 1 " + std::to_string(store.nextId) + "\n";
    SerialiseNode(store.root, "", &content);
    FILE* file = fopen(temporary, "wb");
    if (!file) return SimErrorFromErrno(errno);
    bool ok = fwrite(content.data(), 1, content.size(), file) == content.size();
    int error = errno;
    if (fclose(file) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && rename(temporary, path) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        unlink(temporary);
        return error == ENOSPC ? ERROR_DISK_FULL : ERROR_WRITE_FAULT;
    }
    return ERROR_SUCCESS;
}

// Holds the store's flock for the life of one call.
struct StoreLock {
    int fd = -1;
    LSTATUS Take(int operation) {
        char directory[PATH_MAX], path[PATH_MAX];
        if (!SimMachinePath("registry", directory, sizeof directory) ||
            !StorePath(-1, "", path, sizeof path))
            return ERROR_FILENAME_EXCED_RANGE;
        if (mkdir(directory, 0777) != 0 && errno != EEXIST) return SimErrorFromErrno(errno);
        fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) return SimErrorFromErrno(errno);
        while (flock(fd, operation) != 0) {
            if (errno != EINTR) return SimErrorFromErrno(errno);
        }
        return ERROR_SUCCESS;
    }
    ~StoreLock() {
        if (fd >= 0) close(fd); // releases the flock
    }
};

// One call's view of a root: locked (shared to read, exclusive to change)
// and loaded.
struct Session {
    StoreLock lock;
    RegStore store;
    int root = 0;
    LSTATUS Open(int wantedRoot, bool write) {
        root = wantedRoot;
        if (LSTATUS status = lock.Take(write ? LOCK_EX : LOCK_SH)) return status;
        return LoadStore(root, &store);
    }
    LSTATUS Save() { return SaveStore(root, store); }
};

// Opens a session on the root of `key` and finds the key's node.
LSTATUS OpenKeySession(HKEY key, bool write, Session* session, KeyRef* ref, RegNode** node) {
    if (LSTATUS status = ResolveHandle(key, ref)) return status;
    if (LSTATUS status = session->Open(ref->root, write)) return status;
    *node = HandleNode(&session->store, *ref);
    return *node ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

// Copies a value's data the way RegQueryValueExA and RegEnumValueA do.
LSTATUS CopyData(const RegValue& value, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
    if (data && !dataSize) return ERROR_INVALID_PARAMETER;
    if (type) *type = value.type;
    if (!dataSize) return ERROR_SUCCESS;
    DWORD needed = (DWORD)value.data.size();
    if (data && *dataSize < needed) {
        *dataSize = needed;
        return ERROR_MORE_DATA;
    }
    if (data) memcpy(data, value.data.data(), needed);
    *dataSize = needed;
    return ERROR_SUCCESS;
}

// Copies a name into a caller's buffer of *size characters (NUL included);
// on success *size is the length without the NUL.
LSTATUS CopyName(const std::string& name, LPSTR out, LPDWORD size) {
    if (!out || !size) return ERROR_INVALID_PARAMETER;
    if (name.size() + 1 > *size) return ERROR_MORE_DATA;
    memcpy(out, name.c_str(), name.size() + 1);
    *size = (DWORD)name.size();
    return ERROR_SUCCESS;
}

} // namespace

// Opens the key a subkey path names, making the missing ones when `create`
// is set (`created` then tells whether any was made).
static LSTATUS WalkToKey(HKEY key, LPCSTR subKey, bool create, PHKEY result, bool* created) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    *created = false;
    std::vector<std::string> parts;
    if (LSTATUS status = SplitSubKey(subKey, &parts)) return status;
    Session session;
    KeyRef ref;
    RegNode* node;
    if (LSTATUS status = OpenKeySession(key, create, &session, &ref, &node)) return status;
    for (const std::string& part : parts) {
        RegNode* child = FindChild(node, part);
        if (!child && !create) return ERROR_FILE_NOT_FOUND;
        if (!child) {
            child = AddChild(&session.store, node, part);
            *created = true;
        }
        node = child;
        ref.parts.push_back(node->name);
    }
    if (*created) {
        if (LSTATUS status = session.Save()) return status;
    }
    *result = NewHandle(ref.root, ref.parts, node->id);
    return ERROR_SUCCESS;
}

LSTATUS SimRegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM, PHKEY result) {
    bool created;
    return WalkToKey(key, subKey, false, result, &created);
}

LSTATUS SimRegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM,
                           LPSECURITY_ATTRIBUTES, PHKEY result, LPDWORD disposition) {
    bool created;
    LSTATUS status = WalkToKey(key, subKey, true, result, &created);
    if (status == ERROR_SUCCESS && disposition)
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return status;
}

LSTATUS SimRegQueryValueExA(HKEY key, LPCSTR name, LPDWORD, LPDWORD type, LPBYTE data,
                            LPDWORD dataSize) {
    if (data && !dataSize) return ERROR_INVALID_PARAMETER;
    Session session;
    KeyRef ref;
    RegNode* node;
    if (LSTATUS status = OpenKeySession(key, false, &session, &ref, &node)) return status;
    RegValue* value = FindValue(node, name);
    if (!value) return ERROR_FILE_NOT_FOUND;
    return CopyData(*value, type, data, dataSize);
}

LSTATUS SimRegSetValueExA(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE* data,
                          DWORD dataSize) {
    if (!data && dataSize) return ERROR_INVALID_PARAMETER;
    Session session;
    KeyRef ref;
    RegNode* node;
    if (LSTATUS status = OpenKeySession(key, true, &session, &ref, &node)) return status;
    std::string bytes = data ? std::string((const char*)data, dataSize) : std::string();
    if (RegValue* value = FindValue(node, name)) {
        value->type = type;
        value->data = std::move(bytes);
    } else {
        node->values.push_back({name ? name : "", type, std::move(bytes)});
    }
    return session.Save();
}

LSTATUS SimRegDeleteValueA(HKEY key, LPCSTR name) {
    Session session;
    KeyRef ref;
    RegNode* node;
    if (LSTATUS status = OpenKeySession(key, true, &session, &ref, &node)) return status;
    RegValue* value = FindValue(node, name);
    if (!value) return ERROR_FILE_NOT_FOUND;
    node->values.erase(node->values.begin() + (value - node->values.data()));
    return session.Save();
}

LSTATUS SimRegDeleteKeyA(HKEY key, LPCSTR subKey) {
    if (!subKey) return ERROR_INVALID_PARAMETER;
    std::vector<std::string> parts;
    if (LSTATUS status = SplitSubKey(subKey, &parts)) return status;
    Session session;
    KeyRef ref;
    RegNode* node;
    if (LSTATUS status = OpenKeySession(key, true, &session, &ref, &node)) return status;
    // "" deletes the key itself; a predefined root cannot be deleted.
    std::vector<std::string> full = ref.parts;
    full.insert(full.end(), parts.begin(), parts.end());
    if (full.empty()) return ERROR_ACCESS_DENIED;
    RegNode* parent = &session.store.root;
    for (size_t i = 0; i + 1 < full.size(); ++i) {
        parent = FindChild(parent, full[i]);
        if (!parent) return ERROR_FILE_NOT_FOUND;
    }
    for (size_t i = 0; i < parent->subkeys.size(); ++i) {
        if (!SameName(parent->subkeys[i]->name, full.back())) continue;
        // Windows deletes only leaf keys.
        if (!parent->subkeys[i]->subkeys.empty()) return ERROR_ACCESS_DENIED;
        parent->subkeys.erase(parent->subkeys.begin() + (long)i);
        return session.Save();
    }
    return ERROR_FILE_NOT_FOUND;
}

LSTATUS SimRegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD,
                         LPSTR keyClass, LPDWORD classSize, FILETIME* lastWrite) {
    if (!name || !nameSize) return ERROR_INVALID_PARAMETER;
    Session session;
    KeyRef ref;
    RegNode* node;
    if (LSTATUS status = OpenKeySession(key, false, &session, &ref, &node)) return status;
    if (index >= node->subkeys.size()) return ERROR_NO_MORE_ITEMS;
    if (LSTATUS status = CopyName(node->subkeys[index]->name, name, nameSize)) return status;
    if (keyClass && classSize && *classSize) keyClass[0] = '\0';
    if (classSize) *classSize = 0;
    if (lastWrite) *lastWrite = FILETIME{0, 0};
    return ERROR_SUCCESS;
}

LSTATUS SimRegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD, LPDWORD type,
                         LPBYTE data, LPDWORD dataSize) {
    if (!name || !nameSize || (data && !dataSize)) return ERROR_INVALID_PARAMETER;
    Session session;
    KeyRef ref;
    RegNode* node;
    if (LSTATUS status = OpenKeySession(key, false, &session, &ref, &node)) return status;
    if (index >= node->values.size()) return ERROR_NO_MORE_ITEMS;
    const RegValue& value = node->values[index];
    DWORD nameCapacity = *nameSize;
    if (LSTATUS status = CopyName(value.name, name, nameSize)) return status;
    LSTATUS status = CopyData(value, type, data, dataSize);
    if (status != ERROR_SUCCESS) *nameSize = nameCapacity;
    return status;
}

LSTATUS SimRegCloseKey(HKEY key) {
    if (PredefinedRoot(key) >= 0) return ERROR_SUCCESS;
    KeySet& set = Keys();
    std::unique_lock<std::mutex> guard(set.lock);
    if (!key || !set.live.erase(key)) return ERROR_INVALID_HANDLE;
    guard.unlock();
    key->magic = 0;
    delete key;
    return ERROR_SUCCESS;
}
