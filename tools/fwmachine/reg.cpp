// fwmachine reg get|set|delete|list: the registry as Windows keeps it,
// through the Win32 calls alone.
#include "commands.h"
#include "win32text.h"

#include "platform/win32.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

namespace {

// Carries out one registry operation per run. Each subcommand resolves KEY with Root, then opens,
// creates or deletes the key under that root, and reports a failed call through FailKey or
// FailValue. Reading goes from QueryValue's raw bytes to text in Format; writing goes from text to
// bytes in EncodeData. An opened key is closed before the final status is tested, so the failure
// returns don't leak it.
struct RootName {
    const char* shortName;
    const char* longName;
    HKEY key;
};

const RootName kRoots[] = {
    {"HKLM", "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {"HKCU", "HKEY_CURRENT_USER", HKEY_CURRENT_USER},
};

struct TypeName {
    const char* name;
    DWORD type;
};

// Used in both directions: Set looks a type up by name, ignoring case, and TypeText turns a type
// back into its name. A type not listed here can't be set and is listed by number.
const TypeName kTypes[] = {
    {"REG_SZ", REG_SZ},         {"REG_EXPAND_SZ", REG_EXPAND_SZ},
    {"REG_DWORD", REG_DWORD},   {"REG_MULTI_SZ", REG_MULTI_SZ},
    {"REG_BINARY", REG_BINARY},
};

// Splits "HKLM\SOFTWARE\X" into its root and the path below it ("" for the
// root itself). Returns 0 when the root is not one fwmachine knows.
int ParseKey(const char* text, HKEY* root, const char** path) {
    for (const RootName& name : kRoots) {
        for (const char* prefix : {name.shortName, name.longName}) {
            size_t n = strlen(prefix);
            if (strncasecmp(text, prefix, n) != 0) continue;
            // The prefix must end at a backslash or at the end of the text, so "HKLMX\A" is
            // refused while "hklm\A" gives the path "A". The path points into the caller's text
            // and is not a copy.
            if (text[n] != '\0' && text[n] != '\\') continue;
            *root = name.key;
            *path = text[n] ? text + n + 1 : text + n;
            return 1;
        }
    }
    return 0;
}

// ParseKey for a command's KEY argument; 0 after its failure line.
int Root(const char* command, const char* text, HKEY* root, const char** path) {
    if (ParseKey(text, root, path)) return 1;
    Fail("reg %s: %s: unknown root key", command, text);
    return 0;
}

// A command's failure line for a registry call on KEY, or on one value of it.
int FailKey(const char* command, const char* text, LSTATUS status) {
    return Fail("reg %s: %s: error %ld (%s)", command, text, (long)status,
                Win32ErrorText((long)status));
}
int FailValue(const char* command, const char* text, const char* value, LSTATUS status) {
    return Fail("reg %s: %s: value '%s': error %ld (%s)", command, text, value, (long)status,
                Win32ErrorText((long)status));
}

// The result is either a table name or the caller's buffer, so it must not outlive that buffer. A
// DWORD has at most 10 digits, which fits List's 16 bytes.
const char* TypeText(DWORD type, char* buffer, size_t size) {
    for (const TypeName& name : kTypes)
        if (name.type == type) return name.name;
    snprintf(buffer, size, "%lu", (unsigned long)type);
    return buffer;
}

std::string Hex(const std::string& data) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    // The bytes must be unsigned: a negative char would index before the start of the digit table.
    // Byte 0xA5 becomes "a5".
    for (unsigned char c : data) {
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
    return out;
}

// A value as text: strings up to their NUL, REG_DWORD in decimal,
// REG_MULTI_SZ's strings joined by `separator`, anything else in hex.
std::string Format(DWORD type, const std::string& data, const char* separator) {
    if (type == REG_SZ || type == REG_EXPAND_SZ) return std::string(data.c_str());
    // A REG_DWORD whose data isn't four bytes long falls through to the hex form.
    if (type == REG_DWORD && data.size() == 4) {
        const unsigned char* b = (const unsigned char*)data.data();
        // The lowest byte is stored first: 10 01 00 00 in hex is 16 + 256 = 272. The cast on the
        // last byte keeps values from 0x80 up from being shifted into an int's sign bit.
        unsigned long value = b[0] | (b[1] << 8) | (b[2] << 16) | ((unsigned long)b[3] << 24);
        return std::to_string(value);
    }
    if (type == REG_MULTI_SZ) {
        std::string out;
        size_t start = 0;
        bool first = true;
        // An empty string ends the list, so "a\0b\0\0" gives "a" and "b". A last string without
        // its NUL is still taken, up to the end of the data.
        while (start < data.size() && data[start] != '\0') {
            size_t nul = data.find('\0', start);
            if (nul == std::string::npos) nul = data.size();
            if (!first) out += separator;
            out += data.substr(start, nul - start);
            first = false;
            start = nul + 1;
        }
        return out;
    }
    return Hex(data);
}

LSTATUS QueryValue(HKEY key, const char* name, DWORD* type, std::string* data) {
    DWORD size = 0;
    // With no buffer this call only fetches the size.
    LSTATUS status = RegQueryValueExA(key, name, nullptr, type, nullptr, &size);
    // Another process may grow the value between the two calls.
    for (int tries = 0; status == ERROR_SUCCESS && tries < 8; ++tries) {
        // One byte more than needed, so that an empty value still has an element to point at.
        data->resize(size + 1);
        DWORD got = size;
        status = RegQueryValueExA(key, name, nullptr, type, (LPBYTE) & (*data)[0], &got);
        // The call has put the size it needs in got. Setting the status back to success keeps the
        // loop going with a larger buffer.
        if (status == ERROR_MORE_DATA) {
            size = got;
            status = ERROR_SUCCESS;
            continue;
        }
        data->resize(got);
        return status;
    }
    return status;
}

int Get(int argc, char** argv) {
    if (argc != 2) return Fail("reg get: usage: reg get KEY NAME");
    HKEY root, key;
    const char* path;
    if (!Root("get", argv[0], &root, &path)) return 1;
    LSTATUS status = RegOpenKeyExA(root, path, 0, KEY_READ, &key);
    if (status != ERROR_SUCCESS) return FailKey("get", argv[0], status);
    DWORD type = 0;
    std::string data;
    status = QueryValue(key, argv[1], &type, &data);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return FailValue("get", argv[0], argv[1], status);
    // The strings of a REG_MULTI_SZ value come out one per line here, whereas List joins them with
    // spaces to keep each value on a line.
    printf("%s\n", Format(type, data, "\n").c_str());
    return 0;
}

// Parses DATA for TYPE into the bytes RegSetValueExA stores.
int EncodeData(DWORD type, int count, char** data, std::string* out) {
    // Each argument becomes one string and a further NUL closes the list: a b is stored as
    // "a\0b\0\0".
    if (type == REG_MULTI_SZ) {
        for (int i = 0; i < count; ++i)
            out->append(data[i]).push_back('\0');
        out->push_back('\0');
        return 1;
    }
    if (type == REG_BINARY) {
        // The arguments are joined, so "01 02" as two arguments stores the same bytes as "0102".
        // Each needs an even number of digits, and no arguments give an empty value.
        for (int i = 0; i < count; ++i) {
            size_t n = strlen(data[i]);
            if (n % 2) return 0;
            for (size_t j = 0; j < n; j += 2) {
                char pair[3] = {data[i][j], data[i][j + 1], 0};
                char* stop;
                unsigned long byte = strtoul(pair, &stop, 16);
                // strtoul would accept a leading sign or space, so "-1" has to be refused by hand;
                // for "1g" it stops at the g, which *stop catches.
                if (*stop || pair[0] == '-' || pair[0] == '+' || pair[0] == ' ') return 0;
                out->push_back((char)byte);
            }
        }
        return 1;
    }
    // The remaining types take exactly one argument.
    if (count != 1) return 0;
    if (type == REG_DWORD) {
        const char* text = data[0];
        if (!*text || *text == '-' || *text == '+' || *text == ' ') return 0;
        bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
        char* stop;
        // strtoull sets errno on overflow but doesn't clear it on success.
        errno = 0;
        unsigned long long value = strtoull(hex ? text + 2 : text, &stop, hex ? 16 : 10);
        // Refuses trailing characters, a bare "0x" with no digits, and numbers that don't fit in
        // 32 bits. "0x1F" gives 31, and "010" is decimal 10, not octal.
        if (*stop || stop == (hex ? text + 2 : text) || errno || value > 0xFFFFFFFFull) return 0;
        for (int shift = 0; shift < 32; shift += 8)
            out->push_back((char)((value >> shift) & 0xFF));
        return 1;
    }
    // The terminating NUL is part of the stored data.
    out->append(data[0]).push_back('\0');
    return 1;
}

int Set(int argc, char** argv) {
    // DATA may be absent here, since REG_MULTI_SZ and REG_BINARY accept none; EncodeData refuses
    // that for the other types.
    if (argc < 3) return Fail("reg set: usage: reg set KEY NAME TYPE DATA...");
    HKEY root, key;
    const char* path;
    if (!Root("set", argv[0], &root, &path)) return 1;
    const TypeName* type = nullptr;
    for (const TypeName& name : kTypes)
        if (strcasecmp(argv[2], name.name) == 0) type = &name;
    if (!type) return Fail("reg set: unknown type '%s'", argv[2]);
    std::string bytes;
    // Encoded before the key is created, so bad data leaves the registry untouched.
    if (!EncodeData(type->type, argc - 3, argv + 3, &bytes))
        return Fail("reg set: bad data for %s", type->name);
    LSTATUS status =
        RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return FailKey("set", argv[0], status);
    status =
        RegSetValueExA(key, argv[1], 0, type->type, (const BYTE*)bytes.data(), (DWORD)bytes.size());
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return FailValue("set", argv[0], argv[1], status);
    return 0;
}

int Delete(int argc, char** argv) {
    if (argc != 1 && argc != 2) return Fail("reg delete: usage: reg delete KEY [NAME]");
    HKEY root, key;
    const char* path;
    if (!Root("delete", argv[0], &root, &path)) return 1;
    if (argc == 1) {
        // The path is empty for both "HKLM" and "HKLM\".
        if (!*path) return Fail("reg delete: %s: a root key cannot be deleted", argv[0]);
        LSTATUS status = RegDeleteKeyA(root, path);
        // Windows reports a key that still has subkeys as access denied, so the message names both
        // causes.
        if (status == ERROR_ACCESS_DENIED)
            return Fail("reg delete: %s: has subkeys, or access denied (error 5)", argv[0]);
        if (status != ERROR_SUCCESS) return FailKey("delete", argv[0], status);
        return 0;
    }
    LSTATUS status = RegOpenKeyExA(root, path, 0, KEY_ALL_ACCESS, &key);
    if (status != ERROR_SUCCESS) return FailKey("delete", argv[0], status);
    status = RegDeleteValueA(key, argv[1]);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return FailValue("delete", argv[0], argv[1], status);
    return 0;
}

int List(int argc, char** argv) {
    if (argc != 1) return Fail("reg list: usage: reg list KEY");
    HKEY root, key;
    const char* path;
    if (!Root("list", argv[0], &root, &path)) return 1;
    LSTATUS status = RegOpenKeyExA(root, path, 0, KEY_READ, &key);
    if (status != ERROR_SUCCESS) return FailKey("list", argv[0], status);
    for (DWORD i = 0;; ++i) {
        char name[256];
        // Set again on every pass, because the call overwrites it with the length of the name it
        // returned.
        DWORD size = sizeof name;
        status = RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (status != ERROR_SUCCESS) break;
        printf("%s\\\n", name);
    }
    // The loop ends only on a status other than success. Running out of subkeys is the normal end;
    // any other error skips the values and is reported after the key is closed.
    if (status == ERROR_NO_MORE_ITEMS) {
        for (DWORD i = 0;; ++i) {
            char name[16384];
            DWORD nameSize = sizeof name, type = 0, dataSize = 0;
            // Fetches only the name here; QueryValue then reads the data with a buffer of the
            // right size.
            status = RegEnumValueA(key, i, name, &nameSize, nullptr, &type, nullptr, &dataSize);
            if (status != ERROR_SUCCESS) break;
            std::string data;
            status = QueryValue(key, name, &type, &data);
            if (status != ERROR_SUCCESS) break;
            char number[16];
            // A key's default value has an empty name.
            printf("%s %s %s\n", name[0] ? name : "(default)",
                   TypeText(type, number, sizeof number), Format(type, data, " ").c_str());
        }
    }
    RegCloseKey(key);
    // Both loops leave their last status here, so a failure partway still gives exit code 1 after
    // the lines already printed.
    if (status != ERROR_NO_MORE_ITEMS) return FailKey("list", argv[0], status);
    return 0;
}

} // namespace

int CommandReg(int argc, char** argv) {
    if (argc < 1) return Fail("reg: usage: reg get|set|delete|list ...");
    if (strcmp(argv[0], "get") == 0) return Get(argc - 1, argv + 1);
    if (strcmp(argv[0], "set") == 0) return Set(argc - 1, argv + 1);
    if (strcmp(argv[0], "delete") == 0) return Delete(argc - 1, argv + 1);
    if (strcmp(argv[0], "list") == 0) return List(argc - 1, argv + 1);
    return Fail("reg: unknown subcommand '%s'", argv[0]);
}
