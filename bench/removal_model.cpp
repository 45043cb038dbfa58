/*
 * Replays the removal in memory, without touching a file. ModelRemoveAll sets up the state with
 * every patch installed, then hands the uses of each patch, in the listed order, to Rollback,
 * which lowers a count, drops an inactive revision or calls Downgrade. Steps and log lines are
 * recorded as that shared state changes, and what remains in the disk map becomes the expected
 * install directory. The result is usable only when its error is empty.
 */
#include "removal_model.h"

#include <set>

namespace {

// Backup r holds the files that revision r installed, and backup 0 the originals. With a top
// revision of 3 the entries start as 1 to 3 and the backups as 0 to 2.
struct ComponentState {
    bool present = true;
    int current = 0;
    std::map<int, int> refs; // revision entries still in the manifest
    std::set<int> backups;   // backup archives still on disk
};

struct Model {
    const BenchProduct& product;
    std::vector<ComponentState> components;
    // Keyed by relative path. The contents point into the product's files, so the product must
    // outlive the result and its file vectors must not change.
    std::map<std::string, ModelContent> disk;
    ModelResult result;

    void Step(ModelStepKind kind, int component, int revision, const std::string& patch) {
        result.steps.push_back({kind, component, revision, patch});
    }

    void Fail(const std::string& why) {
        if (result.error.empty()) result.error = why;
    }

    void DeleteListed(int c, int revision, const std::string& patch) {
        Step(ModelJournalAndDelete, c, revision, patch);
        for (const BenchFile& file : product.components[c].files) {
            if (!ProductListedAt(file, revision)) continue;
            // A missing file would be deferred to the next reboot instead.
            if (!disk.erase(file.rel)) Fail("the removal would delete a missing file " + file.rel);
        }
    }

    void Extract(int c, int revision, const std::string& patch) {
        Step(ModelExtract, c, revision, patch);
        for (const BenchFile& file : product.components[c].files)
            if (ProductInBackup(file, revision))
                disk[file.rel] = {&file, ProductVersionAt(file, revision)};
    }

    // The step back from the current revision R to the previous one P.
    void Downgrade(int c, int revision, const std::string& patch) {
        ComponentState& state = components[c];
        const std::string& name = product.components[c].name;
        // The map is in ascending order, so the last match is the nearest lower revision: with
        // entries 1, 2 and 4, leaving 4 gives 2. With none lower it stays 0, the original files.
        int previous = 0;
        for (auto& [r, refs] : state.refs)
            if (r > 0 && r < revision) previous = r;
        if (!state.backups.count(previous)) {
            Fail("component " + name + " would be removed without a backup to restore");
            return;
        }
        result.logLines.push_back({patch, "Downgrading component `" + name + "' rev " +
                                              std::to_string(revision) + " to rev " +
                                              std::to_string(previous) + "."});
        DeleteListed(c, revision, patch);
        state.refs.erase(revision);
        state.current = previous;
        // The deletion took every file listed up to this revision, also those the previous one did
        // not touch, so all remaining lower backups are needed. Ascending order lets newer
        // versions overwrite older ones: a file in backups 0 and 2 ends at version 2.
        for (int i = 0; i <= previous; ++i)
            if (state.backups.count(i)) Extract(c, i, patch);
        Step(ModelConsume, c, previous, patch);
        state.backups.erase(previous);
        if (previous == 0) state.present = false;
    }

    void Rollback(int c, int revision, const std::string& patch) {
        ComponentState& state = components[c];
        if (!state.present) {
            Fail("a patch uses component " + product.components[c].name + " after its removal");
            return;
        }
        // The count is tested first because a shared revision stays in use: 2 becomes 1 and no
        // file work is recorded, whether or not the revision is current.
        int refs = state.refs.count(revision) ? state.refs[revision] : 1;
        if (refs > 1) {
            state.refs[revision] = refs - 1;
        } else if (revision != state.current) {
            result.logLines.push_back({patch, "Deleting inactive revision " +
                                                  std::to_string(revision) + " of component `" +
                                                  product.components[c].name + "'."});
            if (state.backups.erase(revision)) Step(ModelDeleteBackup, c, revision, patch);
            state.refs.erase(revision);
        } else {
            Downgrade(c, revision, patch);
        }
    }
};

} // namespace

ModelResult ModelRemoveAll(const BenchProduct& product, const std::vector<std::string>& order) {
    Model model{product, {}, {}, {}};
    for (const BenchComponent& component : product.components) {
        ComponentState state;
        state.current = component.top;
        for (int r = 1; r <= component.top; ++r)
            state.refs[r] = component.refCount.count(r) ? component.refCount.at(r) : 1;
        for (int r = 0; r < component.top; ++r)
            state.backups.insert(r);
        model.components.push_back(state);
        for (const BenchFile& file : component.files)
            model.disk[file.rel] = {&file, ProductVersionAt(file, component.top)};
    }
    // These belong to no component, so no step touches them and they must survive at version 0.
    for (const BenchFile& file : product.baseFiles)
        model.disk[file.rel] = {&file, 0};

    for (const std::string& name : order) {
        const BenchPatch* patch = nullptr;
        for (const BenchPatch& candidate : product.patches)
            if (candidate.name == name) patch = &candidate;
        if (!patch) {
            model.Fail("the listing names an unknown patch " + name);
            break;
        }
        for (auto [c, revision] : patch->uses)
            model.Rollback(c, revision, name);
        model.Step(ModelCloseJournal, -1, 0, name);
    }
    if (order.size() != product.patches.size()) model.Fail("the listing does not name every patch");
    // CheckFiles demands an empty backup directory, which the model can only promise if each
    // component went down to revision 0 and no backup is left.
    for (const ComponentState& state : model.components)
        if (state.present || !state.backups.empty())
            model.Fail("a component would be left installed or a backup left behind");
    model.result.finalFiles = model.disk;
    return model.result;
}
