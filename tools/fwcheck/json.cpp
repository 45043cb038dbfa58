// The plan as one JSON document (docs/fwcheck-schema.json): the same facts
// as the text, under fixed names, for fleet tools. The output is ASCII: a
// byte from 128 up (the system's ANSI code page) is written as \u0080 to
// \u00ff, one code point per byte.
#include "fwcheck.h"

#include "archive/archive.h"

#include <stdio.h>
#include <string.h>

namespace {

// A tiny writer: values separated by commas inside objects and arrays.
struct Json {
    std::string out;
    // One flag for each open level, the innermost last: true until that level has received its
    // first value.
    std::vector<bool> first;

    // Writes the comma before a value rather than after it, so no trailing comma can arise. Two
    // Int calls inside an object give {"a":1,"b":2}: the first finds true and clears it, the
    // second finds false and adds the comma.
    void Separate() {
        if (first.empty()) return;
        if (!first.back()) out += ',';
        first.back() = false;
    }
    void Open(char c) {
        out += c;
        first.push_back(true);
    }
    void Close(char c) {
        out += c;
        first.pop_back();
    }
    // Pushes a level for the value, so each call needs one EndKey once that value is written.
    void Key(const char* key) {
        Separate();
        out += CheckJsonString(key) + ':';
        // The value that follows is no new member.
        first.push_back(true);
    }
    void EndKey() { first.pop_back(); }

    // A null key starts an array element, which needs only the comma check; any other key starts a
    // member of the enclosing object.
    void Begin(const char* key, char c) {
        if (key)
            Key(key);
        else
            Separate();
        Open(c);
    }
    // The key must be null exactly when it was null in the matching Begin, because it decides
    // whether a second level is popped. Its text is not compared with the one Begin wrote.
    void End(const char* key, char c) {
        Close(c);
        if (key) EndKey();
    }
    // The text is appended as it stands and must already be valid JSON. String escapes its value
    // first, and Int and Bool pass bare literals.
    void Raw(const char* key, const std::string& text) {
        if (key)
            Key(key);
        else
            Separate();
        out += text;
        if (key) EndKey();
    }
    void String(const char* key, const std::string& text) { Raw(key, CheckJsonString(text)); }
    void Int(const char* key, long long value) { Raw(key, std::to_string(value)); }
    void Bool(const char* key, bool value) { Raw(key, value ? "true" : "false"); }
};

// Serves the run, each patch and each component alike. An empty list still gives "blockers":[], so
// the member is present in every case.
void Blockers(Json* json, const std::vector<Blocker>& blockers) {
    json->Begin("blockers", '[');
    for (const Blocker& blocker : blockers) {
        json->Begin(nullptr, '{');
        json->String("kind", blocker.kind);
        json->String("severity", CheckSeverityName(blocker.severity));
        json->String("text", blocker.text);
        json->String("path", blocker.path);
        json->End(nullptr, '}');
    }
    json->End("blockers", ']');
}

// Deletes and restores share this shape under different keys. The inner archives array is written
// even when the step names none.
void Files(Json* json, const char* key, const std::vector<FileStep>& files) {
    json->Begin(key, '[');
    for (const FileStep& file : files) {
        json->Begin(nullptr, '{');
        json->String("path", file.path);
        json->String("state", CheckFileStateName(file.state));
        json->Begin("archives", '[');
        for (const std::string& archive : file.archives)
            json->String(nullptr, archive);
        json->End("archives", ']');
        json->End(nullptr, '}');
    }
    json->End(key, ']');
}

void Archives(Json* json, const std::vector<ArchiveCheck>& archives) {
    json->Begin("archives", '[');
    for (const ArchiveCheck& archive : archives) {
        json->Begin(nullptr, '{');
        json->String("path", archive.path);
        json->Int("revision", archive.revision);
        json->String("role", archive.role);
        json->String("state", archive.state);
        json->Int("members", archive.members);
        json->Int("stored", archive.stored);
        json->Int("error", archive.error);
        // Error 0 means there is nothing to explain, so the text is left empty instead of asking
        // for the text of code 0.
        json->String("errorText", archive.error ? ArchiveErrorText(archive.error) : "");
        json->String("failedMember", archive.failedMember);
        json->End(nullptr, '}');
    }
    json->End("archives", ']');
}

void Scripts(Json* json, const std::vector<ScriptStep>& scripts) {
    json->Begin("scripts", '[');
    for (const ScriptStep& script : scripts) {
        json->Begin(nullptr, '{');
        json->String("kind", script.kind);
        json->String("name", script.name);
        json->String("command", script.command);
        json->String("directory", script.directory);
        json->End(nullptr, '}');
    }
    json->End("scripts", ']');
}

void Component(Json* json, const ComponentPlan& component) {
    json->Begin(nullptr, '{');
    json->String("name", component.name);
    json->Int("revision", component.revision);
    json->Int("currentRevision", component.current);
    json->Int("refCount", component.refs);
    json->Int("previousRevision", component.previous);
    json->String("step", component.step);
    json->String("summary", component.summary);
    Archives(json, component.archives);
    Files(json, "deletes", component.deletes);
    Files(json, "restores", component.restores);
    Scripts(json, component.scripts);
    Blockers(json, component.blockers);
    json->End(nullptr, '}');
}

void Product(Json* json, const ProductPlan& product) {
    json->Begin("product", '{');
    json->String("longName", product.longName);
    json->String("installDir", product.installDir);
    json->String("backupDir", product.backupDir);
    json->String("serviceName", product.serviceName);
    json->String("lockName", product.lockName);
    json->String("serviceState", product.serviceState);
    json->Bool("lockHeld", product.lockHeld);
    json->End("product", '}');
}

// These members open both the plan and the list; the document value tells a reader which of the
// two follows.
void Header(Json* json, const RunPlan& plan, const char* kind) {
    json->Int("fwcheck", 1);
    json->String("document", kind);
    json->String("manifest", plan.manifest);
}

// Documents are built whole in memory and leave in one write, with a newline after them.
void Print(Json* json) {
    fputs(json->out.c_str(), stdout);
    fputc('\n', stdout);
}

} // namespace

std::string CheckJsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20 || c >= 0x7f) {
            // Six characters and the terminator fit the eight bytes, since an unsigned byte fills
            // at most two of the four hex digits.
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += (char)c;
        }
    }
    return out + "\"";
}

void CheckPrintJson(const RunPlan& plan) {
    Json json;
    json.Open('{');
    Header(&json, plan, "plan");
    json.String("selection", plan.selection);
    json.Bool("force", plan.force);
    Product(&json, plan.product);
    Blockers(&json, plan.blockers);
    json.Begin("patches", '[');
    for (const PatchPlan& patch : plan.patches) {
        json.Begin(nullptr, '{');
        json.String("name", patch.name);
        json.Bool("found", patch.found);
        json.String("addRemoveKey", patch.addRemoveKey);
        json.Bool("uninstallEntryPresent", CheckUninstallEntryExists(patch.addRemoveKey.c_str()));
        json.String("outcome", patch.outcome);
        json.Begin("components", '[');
        for (const ComponentPlan& component : patch.components)
            Component(&json, component);
        json.End("components", ']');
        Blockers(&json, patch.blockers);
        json.End(nullptr, '}');
    }
    json.End("patches", ']');
    int errors = CheckPlanHasErrors(plan);
    json.Bool("ready", !errors);
    json.Int("warnings", (int)CheckPlanWarnings(plan));
    json.Int("exitCode", errors ? CheckExitFails : CheckExitReady);
    json.Close('}');
    Print(&json);
}

// Reads patches and components straight from the hive; the plan supplies only the manifest path
// and the product, because a listing plans no removal.
void CheckPrintListJson(Section hive, const RunPlan& plan) {
    Json json;
    json.Open('{');
    Header(&json, plan, "list");
    Product(&json, plan.product);
    json.Begin("patches", '[');
    for (const auto& [patchName, patch] : CheckInstalledPatches(hive)) {
        const char* key = HiveGetStringLiteral(hive, patch, "AddRemoveKey");
        json.Begin(nullptr, '{');
        json.String("name", patchName);
        // A patch without an AddRemoveKey yields null here, which is written as an empty string.
        json.String("addRemoveKey", key ? key : "");
        json.Bool("uninstallEntryPresent", CheckUninstallEntryExists(key));
        json.Begin("components", '[');
        for (const auto& [component, revision] : CheckPatchUses(hive, patch)) {
            const char* name = component.c_str();
            json.Begin(nullptr, '{');
            json.String("name", name);
            json.Int("revision", revision);
            // The fallback of -1 marks a component with no current revision on record.
            json.Int("currentRevision",
                     HiveGetInt(hive, nullptr, -1, "/Components/%s/CurrentRevision", name));
            // For core at revision 3 the path is /Components/core/Revisions/3/RefCount. Without a
            // recorded count the answer is 1, the same default as in ComponentPlan.
            json.Int("refCount",
                     HiveGetInt(hive, nullptr, 1, "/Components/%s/Revisions/%d/RefCount", name,
                                revision));
            json.End(nullptr, '}');
        }
        json.End("components", ']');
        json.End(nullptr, '}');
    }
    json.End("patches", ']');
    json.Int("exitCode", 0);
    json.Close('}');
    Print(&json);
}

void CheckPrintLoadFailure(const char* manifest, const char* why, bool json) {
    if (!json) {
        printf("fwcheck: the manifest cannot be loaded: %s\n", why);
        return;
    }
    // No plan exists at this point, so the leading members are written by hand, under the same
    // names and in the same order as in Header.
    Json out;
    out.Open('{');
    out.Int("fwcheck", 1);
    out.String("document", "failure");
    // The string parameter cannot be built from a null pointer, so null becomes "".
    out.String("manifest", manifest ? manifest : "");
    out.String("error", why);
    out.Int("exitCode", CheckExitNoManifest);
    out.Close('}');
    Print(&out);
}
