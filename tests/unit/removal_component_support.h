// Helpers for the removal tests: manifest entries built in memory, an
// install log read back without its time stamps, files and directory
// snapshots on the simulated machine.
#pragma once

#include "hive/hive.h"
#include "platform/posix/machine.h"
#include "support/log.h"
#include "support/testenv.h"

#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

// The host path of a Windows path on the test machine.
inline std::string HostPath(const std::string& windowsPath) {
    char out[4096];
    if (!SimHostPath(windowsPath.c_str(), out, sizeof out)) return "";
    return out;
}

// Writes a file at a Windows path, making its directories.
inline void PutFile(const std::string& windowsPath, const std::string& content) {
    std::string host = HostPath(windowsPath);
    TestMakeDirs(host.substr(0, host.rfind('/')));
    TestWriteFile(host, content);
}

inline std::string GetFile(const std::string& windowsPath) {
    return TestReadFile(HostPath(windowsPath));
}

inline bool HasFile(const std::string& windowsPath) {
    return TestFileExists(HostPath(windowsPath));
}

// Every file under a host directory, by relative path, with its bytes.
inline void SnapshotInto(const std::string& root, const std::string& relative,
                         std::map<std::string, std::string>& out) {
    std::string dir = relative.empty() ? root : root + "/" + relative;
    DIR* handle = opendir(dir.c_str());
    if (!handle) return;
    while (dirent* entry = readdir(handle)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string child = relative.empty() ? name : relative + "/" + name;
        struct stat st;
        if (lstat((root + "/" + child).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            out[child + "/"] = "";
            SnapshotInto(root, child, out);
        } else {
            out[child] = TestReadFile(root + "/" + child);
        }
    }
    closedir(handle);
}

inline std::map<std::string, std::string> Snapshot(const std::string& windowsDir) {
    std::map<std::string, std::string> out;
    SnapshotInto(HostPath(windowsDir), "", out);
    return out;
}

inline void RemoveTree(const std::string& host) {
    std::string command = "rm -rf '" + host + "'";
    if (system(command.c_str()) != 0) {
    }
}

// Makes (or finds) the Section at a "/"-separated path of literal names.
inline Section MakeSections(Section hive, const std::string& path) {
    Section at = hive;
    std::stringstream parts(path);
    std::string name;
    while (at && std::getline(parts, name, '/'))
        if (!name.empty()) at = HiveMakeSection(hive, at, "%s", name.c_str());
    return at;
}

// Sets the Value at "section/path/name".
inline void SetValue(Section hive, const std::string& path, const std::string& text) {
    size_t slash = path.rfind('/');
    Section at = slash == std::string::npos ? hive : MakeSections(hive, path.substr(0, slash));
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    HiveSetString(hive, at, text.c_str(), "%s", name.c_str());
}

// The install log on a host file, read back line by line without the stamps.
struct LogCapture {
    std::string path;
    FILE* stream = nullptr;

    void Start() {
        path = TestWorkDir() + "/install.log";
        stream = fopen(path.c_str(), "w");
        LogSetFile(stream);
    }
    void Stop() {
        LogSetFile(nullptr);
        if (stream) fclose(stream);
        stream = nullptr;
    }
    std::vector<std::string> Lines() const {
        if (stream) fflush(stream);
        std::vector<std::string> lines;
        std::stringstream text(TestReadFile(path));
        static const std::regex stamp("^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} ");
        std::string line;
        while (std::getline(text, line))
            lines.push_back(std::regex_replace(line, stamp, ""));
        return lines;
    }
    bool Has(const std::string& line) const {
        for (const std::string& l : Lines())
            if (l == line) return true;
        return false;
    }
};
