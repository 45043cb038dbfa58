/*
 * Turns the model's list of removal steps into the text of a bash script that does the same file
 * work with ordinary tools. BaselineScript writes a prologue with the directories, then walks the
 * steps in order and has ScriptWriter append the commands for each. The script works from inside
 * the install directory, so file names stay relative, and it reaches the backups and the journal
 * through the shell variables B and J. Nothing is run here; the caller gets the text.
 */
#include "removal_baseline.h"

#include <filesystem>
#include <set>

namespace {

// Holds references to the caller's arguments, so it must not outlive the call that made it.
struct ScriptWriter {
    const BenchProduct& product;
    const std::string& root;
    const std::string& decoder;
    std::string out;

    void Line(const std::string& line) { out += line + "\n"; }

    // The journal keeps C:\a\b as C\a\b below its directory.
    void JournalAndDelete(const BenchComponent& component, int revision) {
        std::string files;
        for (const BenchFile& file : component.files)
            if (ProductListedAt(file, revision)) SetupAppendWord(&files, file.rel);
        // Without this a revision with no listed files would give cp no operands, and its failure
        // would end the script under set -e.
        if (files.empty()) return;
        // --parents recreates each file's relative directories below the target. The copy has to
        // come before the rm, which deletes the originals.
        Line("cp --parents --" + files + " \"$J/C/Program Files/Bench/Product/\"");
        Line("rm -f --" + files);
    }

    void Extract(const BenchComponent& component, int revision) {
        // A set, so that a directory shared by many files is named once.
        std::set<std::string> dirs;
        bool anyStored = false;
        for (const BenchFile& file : component.files) {
            if (!ProductInBackup(file, revision)) continue;
            std::string dir = std::filesystem::path(file.rel).parent_path().string();
            // A file at the top of the install directory has no parent path and needs no mkdir.
            if (!dir.empty()) dirs.insert(dir);
            anyStored = anyStored || ProductStoredIn(file, revision);
        }
        std::string mkdir = "mkdir -p --";
        for (const std::string& dir : dirs)
            SetupAppendWord(&mkdir, dir);
        // Comes before the decoding lines, since a shell redirection does not create missing
        // directories.
        if (!dirs.empty()) Line(mkdir);
        // One cp takes all the stored members; the trailing "/." copies the directory's contents
        // and not the directory itself.
        if (anyStored)
            Line("cp -r " +
                 SetupQuote(SetupMembersDir(root, component.name, revision, "stored") + "/.") +
                 " .");
        std::string bz2 = SetupMembersDir(root, component.name, revision, "bz2");
        // Each compressed member gets a decoder process of its own: bin/a.dll is decoded from
        // bin/a.dll.bz2 below the bz2 directory.
        for (const BenchFile& file : component.files)
            if (ProductInBackup(file, revision) && !ProductStoredIn(file, revision))
                Line(decoder + " " + SetupQuote(bz2 + "/" + file.rel + ".bz2") + " > " +
                     SetupQuote(file.rel));
    }

    static std::string Archive(const BenchComponent& component, int revision) {
        // $B stays outside the quoted name so that the shell expands it. Revision 3 of component x
        // is named x-3.bak.
        return "\"$B\"/" + SetupQuote(component.name + "-" + std::to_string(revision) + ".bak");
    }
};

} // namespace

std::string BaselineScript(const BenchProduct& product, const ModelResult& model,
                           const BenchLayout& layout, const std::string& root,
                           const std::string& journal, const std::string& decoder) {
    ScriptWriter script{product, root, decoder, {}};
    // Stops the script at the first failing command, so no rm runs after a cp that failed.
    script.Line("set -e");
    script.Line("B=" + SetupQuote(layout.backup));
    script.Line("J=" + SetupQuote(journal));
    script.Line("cd " + SetupQuote(layout.install));
    std::string open; // the patch whose journal exists
    for (const ModelStep& step : model.steps) {
        if (step.patch != open) { // every patch starts a journal of its own
            script.Line("# " + step.patch);
            script.Line("mkdir -p \"$J/C/Program Files/Bench/Product\" "
                        "\"$J/C/Program Files/Bench/Backup\"");
            open = step.patch;
        }
        // Null for a step without a component. Every kind handled below except ModelCloseJournal
        // dereferences it, so those steps must carry a valid index.
        const BenchComponent* component =
            step.component >= 0 ? &product.components[step.component] : nullptr;
        switch (step.kind) {
        case ModelJournalAndDelete:
            script.JournalAndDelete(*component, step.revision);
            break;
        case ModelExtract:
            script.Extract(*component, step.revision);
            break;
        case ModelConsume:
            script.Line("cp " + ScriptWriter::Archive(*component, step.revision) +
                        " \"$J/C/Program Files/Bench/Backup/\"");
            script.Line("rm -f " + ScriptWriter::Archive(*component, step.revision));
            break;
        case ModelDeleteBackup:
            // fixwright keeps a copy of this one too, so that a failed removal
            // leaves the backup directory whole.
            script.Line("cp " + ScriptWriter::Archive(*component, step.revision) +
                        " \"$J/C/Program Files/Bench/Backup/\"");
            script.Line("rm -f " + ScriptWriter::Archive(*component, step.revision));
            break;
        case ModelCloseJournal:
            script.Line("rm -rf \"$J\"");
            // The directory is gone, so the next step, whatever its patch, has to create it again.
            open.clear();
            break;
        }
    }
    return script.out;
}
