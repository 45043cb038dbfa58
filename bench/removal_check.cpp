/*
 * Compares what a run left behind with what the model predicts and returns the first mismatch as
 * text. CheckFiles looks only at the disk and so serves the baseline and fixwright alike, while
 * CheckFixwrightRun also reads the install log and questions the tools through CheckCapture. The
 * tool commands name no machine directory, so the environment that the benchmark sets beforehand
 * must still be in place.
 */
#include "removal_check.h"

#include <stdio.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The comparison runs both ways: the walk rejects files the model does not expect, and the seen
// set then reveals expected files that the walk never met.
std::string CheckInstall(const std::string& install, const ModelResult& model) {
    std::set<std::string> seen;
    std::error_code error;
    // A failed open or step ends the loop with error set. It is tested before the missing-file
    // pass, so that an unreadable tree is not reported as a missing file.
    for (auto it = fs::recursive_directory_iterator(install, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_directory()) continue; // directories are never removed, by either side
        std::string rel = fs::relative(it->path(), install).generic_string();
        if (!it->is_regular_file()) return "unexpected entry " + rel;
        auto expected = model.finalFiles.find(rel);
        if (expected == model.finalFiles.end()) return "unexpected file " + rel;
        // The expected bytes are generated anew from path and version. An unreadable file reads as
        // empty and fails here, since generated files have at least 1024 bytes.
        if (CheckReadFile(it->path().string()) !=
            ProductContent(*expected->second.file, expected->second.version))
            return "wrong content in " + rel;
        seen.insert(rel);
    }
    if (error) return "cannot walk the install directory: " + error.message();
    for (const auto& [rel, content] : model.finalFiles)
        if (!seen.count(rel)) return "missing file " + rel;
    return "";
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// The model's lines against the log's, patch by patch; within a patch the
// components come in the manifest's walk order, so the lines are compared
// as sets.
std::string CheckLog(const BenchProduct& product, const ModelResult& model,
                     const std::string& log) {
    std::map<std::string, std::vector<std::string>> expected, found;
    for (const auto& [patch, line] : model.logLines)
        expected[patch].push_back(line);
    // Name from the latest Uninstalling line; the downgrade lines that follow are filed under it,
    // so the log must be read in order.
    std::string patch;
    std::set<std::string> removed;
    for (const std::string& line : Lines(log)) {
        size_t at;
        if ((at = line.find("Uninstalling: ")) != std::string::npos) patch = line.substr(at + 14);
        // The phrase is 28 characters long, and the closing quote and full stop take 2 more: a
        // 36-character line that starts with it leaves 36 - 28 - 2 = 6, the length of KB3001.
        if ((at = line.find("Successfully removed patch `")) != std::string::npos)
            removed.insert(line.substr(at + 28, line.size() - at - 28 - 2));
        for (const char* phrase : {"Downgrading component `", "Deleting inactive revision "})
            if ((at = line.find(phrase)) != std::string::npos)
                found[patch].push_back(line.substr(at));
        for (const char* fault : {"rollback", "Failed", "failed", "Unexpected error"})
            if (line.find(fault) != std::string::npos) return "the install log says: " + line;
    }
    // A patch that only lowers a reference count has no line in the model, so its removal is
    // confirmed only here.
    for (const BenchPatch& p : product.patches)
        if (!removed.count(p.name)) return "the install log does not report " + p.name + " removed";
    // Sorting drops the order but keeps repeated lines, so a downgrade logged twice still counts
    // as a difference.
    for (auto* lines : {&expected, &found})
        for (auto& [name, list] : *lines)
            std::sort(list.begin(), list.end());
    if (expected != found) return "the install log's downgrades differ from the model's";
    return "";
}

} // namespace

std::string CheckReadFile(const std::string& path) {
    std::string out;
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) return out;
    char buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0)
        out.append(buffer, got);
    fclose(file);
    return out;
}

std::string CheckCapture(const std::string& command, int* exitCode) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        *exitCode = -1;
        return out;
    }
    char buffer[4096];
    size_t got;
    // Reading to the end before pclose lets the command finish its output; an earlier close could
    // end it with SIGPIPE and change its status.
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, got);
    int status = pclose(pipe);
    *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

std::string CheckFiles(const BenchLayout& layout, const ModelResult& model) {
    std::string wrong = CheckInstall(layout.install, model);
    if (!wrong.empty()) return wrong;
    std::error_code error;
    // A backup directory that cannot be examined, for instance because it is gone, fails too.
    if (!fs::is_empty(layout.backup, error) || error) return "the backup directory is not empty";
    return "";
}

std::string CheckFixwrightRun(const BenchProduct& product, const BenchLayout& layout,
                              const ModelResult& model, const BenchTools& tools, int exitCode,
                              const std::string& output, const std::string& scratchParent) {
    if (exitCode != 0) return "fixwright exited with " + std::to_string(exitCode);
    if (output.find("rollback") != std::string::npos) return "fixwright rolled a removal back";
    std::string wrong = CheckLog(product, model, CheckReadFile(layout.log));
    if (!wrong.empty()) return wrong;
    std::error_code error;
    if (!fs::is_empty(scratchParent, error) || error) return "the scratch directory was left";
    int code;
    std::string pending = CheckCapture(SetupQuote(tools.fwmachine) + " pending", &code);
    if (code != 0 || !pending.empty()) return "reboot operations were scheduled: " + pending;
    std::string listed = CheckCapture(
        SetupQuote(tools.fixwright) + " -m " + SetupQuote(BenchManifest) + " -l ''", &code);
    if (code != 0 || !listed.empty()) return "the saved manifest still lists: " + listed;
    std::string entries = CheckCapture(
        SetupQuote(tools.fwmachine) + " reg list " + SetupQuote(BenchUninstallKey), &code);
    // ProductManifest starts each patch's AddRemoveKey with this prefix, so one search covers them
    // all.
    if (entries.find("BenchProduct-") != std::string::npos)
        return "a patch's uninstall entry is left";
    return "";
}
