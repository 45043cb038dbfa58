// Fuzz target: the simulated registry's store file and the list of
// operations waiting for the next reboot, as the simulation reads them.
// The input is the local machine's store file, then a byte 0x01, then the
// data of the reboot list. A store that loads must list the same keys and
// values again after a write has saved it anew (plus what was written); one
// that does not load fails every call the same way and is left as it was.
// The reboot list is stored, an operation appended twice (the second append
// must find the list exactly as the first wrote it), and, when every path it
// names stays on the machine's C:\R, the machine rebooted: the list is then
// gone. Store, list and C:\R are made afresh for every input.
//
//   fuzz_registry -artifact_prefix=/tmp/ $PWD/corpus $PWD/fuzz/registry_seeds
#include "scratch.h"

#include "platform/posix/reboot.h"
#include "platform/win32.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

namespace {

const char kWrittenName[] = "fuzz\x01written"; // the input's store cannot hold a 0x01
const char kWrittenText[] = "written";
const int kDepthMax = 64;

const FuzzEntry kTree[] = {
    {"R/", nullptr}, {"R/a", "a"}, {"R/b", "b"}, {"R/d/", nullptr}, {"R/d/c", "c"},
};

// The store file; its directory is made by the first registry call.
const std::string& StoreFile() {
    static const std::string* path = [] {
        FuzzDriveC();
        std::string dir = FuzzScratchDir() + "/machine/registry";
        mkdir(dir.c_str(), 0755);
        return new std::string(dir + "/HKEY_LOCAL_MACHINE.reg");
    }();
    return *path;
}

std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes) {
        text.push_back(kDigits[c >> 4]);
        text.push_back(kDigits[c & 15]);
    }
    return text;
}

// Every key and value below `key`, one line each; 0 when a call failed.
int Dump(HKEY key, const std::string& path, int depth, std::set<std::string>* lines) {
    if (depth > kDepthMax) return 1;
    lines->insert("key " + path);
    for (DWORD index = 0;; ++index) {
        char name[16384];
        DWORD nameSize = sizeof name, type = 0, dataSize = 0;
        LSTATUS status =
            RegEnumValueA(key, index, name, &nameSize, nullptr, &type, nullptr, &dataSize);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status != ERROR_SUCCESS) return 0;
        std::string data(dataSize, '\0');
        if (RegQueryValueExA(key, name, nullptr, &type, (LPBYTE)data.data(), &dataSize) !=
            ERROR_SUCCESS)
            return 0;
        data.resize(dataSize);
        lines->insert("value " + path + "|" + Hex(std::string(name, nameSize)) + " " +
                      std::to_string(type) + " " + Hex(data));
    }
    for (DWORD index = 0;; ++index) {
        char name[16384];
        DWORD nameSize = sizeof name;
        LSTATUS status =
            RegEnumKeyExA(key, index, name, &nameSize, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status != ERROR_SUCCESS) return 0;
        HKEY child = nullptr;
        if (RegOpenKeyExA(key, name, 0, KEY_ALL_ACCESS, &child) != ERROR_SUCCESS) return 0;
        int ok = Dump(child, path + "\\" + name, depth + 1, lines);
        RegCloseKey(child);
        if (!ok) return 0;
    }
    return 1;
}

std::string HostFile(const std::string& path) {
    std::string content;
    FILE* file = fopen(path.c_str(), "rb");
    char buffer[4096];
    size_t got;
    while (file && (got = fread(buffer, 1, sizeof buffer, file)) > 0)
        content.append(buffer, got);
    if (file) fclose(file);
    return content;
}

// The store as loaded, then saved by a write and loaded again. A store too
// big for the walk's buffers is only written.
void CheckStore(const std::string& store) {
    DWORD type = 0, size = 0;
    LSTATUS probe =
        RegQueryValueExA(HKEY_LOCAL_MACHINE, kWrittenName, nullptr, &type, nullptr, &size);
    LSTATUS written = RegSetValueExA(HKEY_LOCAL_MACHINE, kWrittenName, 0, REG_SZ,
                                     (const BYTE*)kWrittenText, sizeof kWrittenText);
    if (probe != ERROR_FILE_NOT_FOUND) {
        // A store that does not load is never written over.
        if (written == ERROR_SUCCESS || HostFile(StoreFile()) != store) abort();
        return;
    }
    if (written != ERROR_SUCCESS) abort();
    std::set<std::string> first, second;
    FuzzWriteHostFile(StoreFile(), store.data(), store.size());
    if (!Dump(HKEY_LOCAL_MACHINE, "", 0, &first)) return;
    if (RegSetValueExA(HKEY_LOCAL_MACHINE, kWrittenName, 0, REG_SZ, (const BYTE*)kWrittenText,
                       sizeof kWrittenText) != ERROR_SUCCESS ||
        !Dump(HKEY_LOCAL_MACHINE, "", 0, &second))
        abort();
    first.insert("value |" + Hex(std::string(kWrittenName, sizeof kWrittenName - 1)) + " " +
                 std::to_string(REG_SZ) + " " +
                 Hex(std::string(kWrittenText, sizeof kWrittenText)));
    if (first != second) abort();
}

// Every string of the list, past "!" and "\??\", names something on C:\R.
bool StaysInR(const std::string& data) {
    size_t start = 0;
    while (start < data.size()) {
        size_t end = data.find('\0', start);
        if (end == std::string::npos) end = data.size();
        std::string path = data.substr(start, end - start);
        start = end + 1;
        if (path.empty()) continue;
        if (path[0] == '!') path.erase(0, 1);
        if (path.compare(0, 4, "\\??\\") == 0) path.erase(0, 4);
        if (path.size() < 5 || (path[0] != 'C' && path[0] != 'c') ||
            path.compare(1, 4, ":\\R\\") != 0 || path.find("..") != std::string::npos ||
            path.find_first_of("/:", 2) != std::string::npos)
            return false;
    }
    return true;
}

// The list as stored now; 0 when there is none.
int PendingList(std::string* data) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kFuzzSessionManagerKey, 0, KEY_ALL_ACCESS, &key) !=
        ERROR_SUCCESS)
        abort();
    DWORD type = 0, size = 0;
    data->clear();
    int found =
        RegQueryValueExA(key, kFuzzPendingValue, nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
    data->resize(size);
    if (found && RegQueryValueExA(key, kFuzzPendingValue, nullptr, &type, (LPBYTE)data->data(),
                                  &size) != ERROR_SUCCESS)
        abort();
    data->resize(size);
    RegCloseKey(key);
    return found;
}

void CheckPending(const std::string& list) {
    // The key is opened afresh: the store was made anew.
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kFuzzSessionManagerKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return; // the store the input gave does not load
    LSTATUS stored = RegSetValueExA(key, kFuzzPendingValue, 0, REG_MULTI_SZ,
                                    (const BYTE*)list.data(), (DWORD)list.size());
    RegCloseKey(key);
    if (stored != ERROR_SUCCESS) abort();
    if (SimPendingAppend("C:\\R\\a", "C:\\R\\d\\a", 1) != 0) abort();
    std::string once;
    if (!PendingList(&once)) abort();
    if (SimPendingAppend("C:\\R\\b", nullptr, 0) != 0) abort();
    std::string twice;
    if (!PendingList(&twice)) abort();
    // The first append wrote pairs and one closing NUL; the second adds its
    // pair before that NUL.
    if (once.empty() || once.back() != '\0' ||
        twice != once.substr(0, once.size() - 1) + std::string("\\??\\C:\\R\\b\0\0\0", 13))
        abort();
    if (!StaysInR(twice)) return;
    if (!SimReboot()) abort();
    std::string left;
    if (PendingList(&left)) abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* split = size ? (const uint8_t*)memchr(data, 0x01, size) : nullptr;
    std::string store(size ? (const char*)data : "", split ? (size_t)(split - data) : size);
    std::string list = split ? std::string((const char*)split + 1, size - store.size() - 1) : "";
    FuzzRemoveTree(FuzzDriveC() + "/R");
    FuzzLayTree(FuzzDriveC(), kTree, sizeof kTree / sizeof kTree[0]);
    FuzzWriteHostFile(StoreFile(), store.data(), store.size());
    CheckStore(store);
    CheckPending(list);
    return 0;
}
