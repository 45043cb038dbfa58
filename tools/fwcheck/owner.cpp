// --owner: which patches, components and revisions list each file, and
// whether it is there now. A file is named by its identity (case and
// separators as Windows compares them), so any spelling of it finds the
// revisions that list it.
#include "fwcheck.h"

#include "platform/win32.h"
#include "support/fileutil.h"
#include "support/pathsyntax.h"
#include "support/runstate.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <map>

namespace {

// Size of both buffers in KeyOf, the joined path and the key made from it. A relative path that
// PathJoin cannot fit in it gets no key.
const int kPathSize = 1024;

// One component revision whose file list names the file.
struct Listing {
    std::string component;
    int revision = 0;
    // Set when this revision's number equals the component's CurrentRevision.
    bool current = false;
    std::string listedAs; // the file list's own spelling, relative to InstallDir
    // The installed patches whose Uses names this very component and revision. It may be empty,
    // since a revision can stay in the manifest with no patch using it.
    std::vector<std::string> patches;
};

struct OwnedFile {
    std::string given;
    std::string path;  // as looked up: absolute, or joined to InstallDir
    std::string state; // "present", "missing", "directory", "bad-path"
    // Empty for a bad path as well as for a file that no revision lists; either one makes
    // CheckOwners return CheckExitFails.
    std::vector<Listing> owners;
};

std::string Text(const char* text) {
    return text ? text : "";
}

// The key of `path`, relative paths taken from InstallDir; "" when it does
// not fit.
std::string KeyOf(const char* path, std::string* full) {
    char joined[kPathSize], key[kPathSize];
    // Without an InstallDir there is nothing to join to, so a relative path is keyed as it was
    // written. Both the manifest's lists and the command line go through this function, so the two
    // sides still meet on the same key.
    if (PathIsAbsolute(path) || !RunSettings.InstallDir) {
        snprintf(joined, sizeof joined, "%s", path);
    } else if (!PathJoin(RunSettings.InstallDir, path, joined, sizeof joined)) {
        return "";
    }
    *full = joined;
    // `full` is already set here even if no key can be made; a caller that gets "" must not rely
    // on it. CheckOwners puts the given path back in that case.
    return PathCanonicalKey(joined, key, sizeof key) ? key : "";
}

// Every file list of the manifest, keyed by file, in one pass: a lookup per
// path then costs the same whatever the number of patches.
std::map<std::string, std::vector<Listing>> IndexFiles(Section hive) {
    // The patches of each component revision, from every patch's Uses.
    std::map<std::pair<std::string, int>, std::vector<std::string>> users;
    // Turns "patch uses revisions" round into "revision is used by patches" before the walk, so
    // that each listing can copy its patches with one lookup. If P1 and P2 both use core at
    // revision 3, users[{core, 3}] becomes {P1, P2}.
    for (const auto& [name, patch] : CheckInstalledPatches(hive))
        for (const auto& [component, revision] : CheckPatchUses(hive, patch))
            users[{component, revision}].push_back(name);

    std::map<std::string, std::vector<Listing>> index;
    Section components = HiveGetSection(hive, nullptr, "/Components");
    if (!components) return index;
    HiveIter iter;
    HiveIterBegin(&iter, components);
    while (HiveNode* node = HiveIterNext(&iter)) {
        Section component = HiveNodeSection(node);
        if (!component) continue;
        std::string name = Text(HiveNodeName(node));
        // With -1 as the fallback, a component without a CurrentRevision has none of its ordinary
        // revisions marked current.
        int current = HiveGetInt(hive, component, -1, "CurrentRevision");
        Section revisions = HiveGetSection(hive, component, "Revisions");
        if (!revisions) continue;
        HiveIter revisionIter;
        HiveIterBegin(&revisionIter, revisions);
        while (HiveNode* revisionNode = HiveIterNext(&revisionIter)) {
            Section revision = HiveNodeSection(revisionNode);
            Section files = revision ? HiveGetSection(hive, revision, "Files") : nullptr;
            if (!files) continue;
            // The revision's section name is its number: "12" becomes 12, which can then be
            // compared with CurrentRevision and with the numbers taken from Uses.
            int number = atoi(Text(HiveNodeName(revisionNode)).c_str());
            HiveIter fileIter;
            HiveIterBegin(&fileIter, files);
            while (HiveNode* file = HiveIterNext(&fileIter)) {
                // Only plain values name files; a nested section under Files has no path to index.
                if (HiveNodeSection(file)) continue;
                std::string listed = Text(HiveNodeValue(file)), full;
                std::string key = KeyOf(listed.c_str(), &full);
                // A listed path that yields no key is left out of the index. No lookup could reach
                // it, as CheckOwners does not search with an empty key.
                if (key.empty()) continue;
                std::vector<Listing>& owners = index[key];
                // A revision that lists one file twice owns it once.
                bool seen = false;
                // Compares component and revision, not spelling, because two spellings can share
                // one key. If core revision 3 lists `bin\a.dll` and then `BIN/A.DLL`, the second
                // is skipped and listedAs keeps `bin\a.dll`.
                for (const Listing& owner : owners)
                    seen = seen || (owner.component == name && owner.revision == number);
                if (seen) continue;
                // Uses find rather than [], so revisions that no patch uses add no empty entries
                // to `users`.
                auto found = users.find({name, number});
                owners.push_back(
                    {name, number, number == current, listed,
                     found == users.end() ? std::vector<std::string>{} : found->second});
            }
            HiveIterEnd(&fileIter);
        }
        HiveIterEnd(&revisionIter);
    }
    HiveIterEnd(&iter);
    return index;
}

const char* StateOf(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    // Each failure to read the attributes ends up here, whatever its error code, so "missing"
    // means that Windows gave no attributes for the path.
    if (attributes == INVALID_FILE_ATTRIBUTES) return "missing";
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? "directory" : "present";
}

const char* StateText(const std::string& state) {
    if (state == "present") return "there now";
    if (state == "missing") return "not there now";
    if (state == "directory") return "a directory now";
    // Reached for "bad-path", the one state CheckOwners sets that is not tested above.
    return "a path that does not fit";
}

void PrintText(const RunPlan& plan, const std::vector<OwnedFile>& files, int code) {
    printf("fwcheck: manifest %s\n", plan.manifest.c_str());
    for (const OwnedFile& file : files) {
        printf("%s: %s\n", file.path.c_str(), StateText(file.state));
        if (file.owners.empty()) printf("  no component revision of the manifest lists it\n");
        for (const Listing& owner : file.owners) {
            printf("  %s revision %d%s, as `%s': ", owner.component.c_str(), owner.revision,
                   owner.current ? " (current)" : "", owner.listedAs.c_str());
            if (owner.patches.empty()) {
                printf("no installed patch\n");
                continue;
            }
            printf("%s", owner.patches.size() == 1 ? "patch " : "patches ");
            for (size_t i = 0; i < owner.patches.size(); ++i)
                printf("%s%s", i ? ", " : "", owner.patches[i].c_str());
            printf("\n");
        }
    }
    // The closing line follows the exit code, not the state on disk: a file that is gone but
    // listed still counts as listed.
    printf(code == CheckExitReady ? "fwcheck: every path is listed\n"
                                  : "fwcheck: some path is listed by no component revision\n");
}

void PrintJson(const RunPlan& plan, const std::vector<OwnedFile>& files, int code) {
    // The document is built whole in one string and written with a single fputs. Strings pass
    // through CheckJsonString, which supplies their quotes as well, so none are added around them
    // here.
    std::string out =
        "{\"fwcheck\":1,\"document\":\"owner\",\"manifest\":" + CheckJsonString(plan.manifest) +
        ",\"files\":[";
    for (size_t i = 0; i < files.size(); ++i) {
        const OwnedFile& file = files[i];
        // The comma goes before every element but the first, which keeps an empty or one-element
        // list valid. "path" repeats what the user typed, so a caller can match answers to its
        // questions; "fullPath" is what was looked up.
        out += std::string(i ? "," : "") + "{\"path\":" + CheckJsonString(file.given) +
               ",\"fullPath\":" + CheckJsonString(file.path) +
               ",\"state\":" + CheckJsonString(file.state) + ",\"owners\":[";
        for (size_t j = 0; j < file.owners.size(); ++j) {
            const Listing& owner = file.owners[j];
            out += std::string(j ? "," : "") +
                   "{\"component\":" + CheckJsonString(owner.component) +
                   ",\"revision\":" + std::to_string(owner.revision) +
                   ",\"current\":" + (owner.current ? "true" : "false") +
                   ",\"listedAs\":" + CheckJsonString(owner.listedAs) + ",\"patches\":[";
            for (size_t k = 0; k < owner.patches.size(); ++k)
                out += std::string(k ? "," : "") + CheckJsonString(owner.patches[k]);
            out += "]}";
        }
        out += "]}";
    }
    out += "],\"exitCode\":" + std::to_string(code) + "}\n";
    fputs(out.c_str(), stdout);
}

} // namespace

// Builds the index once, then answers each given path from it, in the order given; a path given
// twice is reported twice. The result is CheckExitReady only if each path has at least one owner,
// and the same code goes into the report.
int CheckOwners(Section hive, const CheckOptions& options, const RunPlan& plan) {
    std::map<std::string, std::vector<Listing>> index = IndexFiles(hive);
    std::vector<OwnedFile> files;
    int code = CheckExitReady;
    for (const char* given : options.owners) {
        OwnedFile file;
        file.given = given;
        std::string key = KeyOf(given, &file.path);
        if (key.empty()) {
            file.path = given;
            file.state = "bad-path";
        } else {
            file.state = StateOf(file.path);
            auto found = index.find(key);
            // The owners are copied, so the sort below leaves the index as it was for a later path
            // with the same key.
            if (found != index.end()) file.owners = found->second;
            // By component, then revision: the manifest's walk order is no
            // order to read.
            std::sort(file.owners.begin(), file.owners.end(),
                      [](const Listing& a, const Listing& b) {
                          // Revisions compare as numbers, so core 2 comes before core 10.
                          return a.component != b.component ? a.component < b.component
                                                            : a.revision < b.revision;
                      });
        }
        if (file.owners.empty()) code = CheckExitFails;
        files.push_back(file);
    }
    if (options.json)
        PrintJson(plan, files, code);
    else
        PrintText(plan, files, code);
    return code;
}
