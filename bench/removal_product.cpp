/*
 * Builds a synthetic product from a seed and answers which version of a file belongs to which
 * revision. ProductGenerate makes the patches first, because they settle each component's top
 * revision, and then the files, whose revisions are drawn up to that top. One generator serves all
 * draws, so adding or reordering a draw changes the whole product for a given seed. Contents are
 * not kept: ProductContent computes them from path and version, and the small query functions
 * depend only on the file and revision passed in.
 */
#include "removal_product.h"

#include <math.h>

#include <algorithm>
#include <set>

namespace {

// A small deterministic generator, so every run builds the same product.
struct Rng {
    // Must not be zero: the shifts and xors would then yield zero for ever.
    uint64_t state;
    uint64_t Next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    // Keeps the upper 53 bits and divides by 2 to the power 53, so the result is at least 0 and
    // below 1.
    double Unit() { return (double)(Next() >> 11) / 9007199254740992.0; }
    int Below(int n) { return (int)(Next() % (uint64_t)n); }
};

uint64_t HashText(const std::string& text) {
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : text)
        hash = (hash ^ c) * 1099511628211ull;
    return hash ? hash : 1;
}

// Log-uniform between the two sizes: many small files, a few large ones.
size_t SizeBetween(Rng& rng, double low, double high) {
    // With 1024 and 524288 a draw of 0.5 gives 1024 * sqrt(512), about 23 KB, so half of such
    // files are expected to be smaller.
    return (size_t)(low * pow(high / low, rng.Unit()));
}

const char* const Components[] = {"core", "gui", "net", "db", "help", "tools", "lang", "plugins"};
const int ComponentWeights[] = {22, 16, 12, 14, 8, 10, 8, 10}; // percent of the component files
// Must not be below the number of components: patch j brings in component j, and a component left
// at revision 0 would make AssignRevisions draw from an empty range, a division by zero.
constexpr int PatchCount = 12;

// Component and index in the name keep paths unique whatever directory is drawn; the model uses
// the path as its key.
std::string FileName(Rng& rng, const std::string& component, int index, bool random) {
    static const char* const binaryExt[] = {"dll", "exe", "dat", "bin"};
    static const char* const textExt[] = {"txt", "xml", "ini", "cfg", "htm"};
    const std::string dirs[] = {"bin",
                                "lib",
                                component,
                                component + "/data",
                                component + "/res/lang",
                                "share/" + component};
    std::string ext = random ? binaryExt[rng.Below(4)] : textExt[rng.Below(5)];
    return dirs[rng.Below(6)] + "/" + component + "_" + std::to_string(index) + "." + ext;
}

BenchFile MakeFile(Rng& rng, const std::string& rel, bool random) {
    BenchFile file;
    file.rel = rel;
    file.random = random;
    file.size =
        rng.Below(200) == 0 ? SizeBetween(rng, 2e6, 6e6) : SizeBetween(rng, 1024, 512 * 1024);
    return file;
}

// Patch j installs one to three components; a fifth of the time it shares
// the revision an earlier patch installed (RefCount above 1).
void MakePatches(Rng& rng, BenchProduct* product) {
    int count = (int)product->components.size();
    for (int j = 0; j < PatchCount; ++j) {
        BenchPatch patch;
        patch.name = "KB" + std::to_string(3001 + j);
        std::set<int> chosen;
        if (j < count) chosen.insert(j); // every component gets a revision
        int want = 1 + rng.Below(3);
        while ((int)chosen.size() < want)
            chosen.insert(rng.Below(count));
        for (int c : chosen) {
            BenchComponent& component = product->components[c];
            // At top 2, sharing raises the count of revision 2 and the patch uses 2; otherwise
            // revision 3 is created with count 1.
            if (component.top > 0 && rng.Below(5) == 0) {
                component.refCount[component.top]++;
            } else {
                component.top++;
                component.refCount[component.top] = 1;
            }
            patch.uses.push_back({c, component.top});
        }
        product->patches.push_back(patch);
    }
}

// Original files are installed again by a random set of revisions; files
// new in a patch come only with the top revision. A file that came with a
// lower revision could be left unrestored once that revision's backup is
// deleted as inactive, and its later deletion would wait for a reboot.
void AssignRevisions(Rng& rng, BenchComponent* component) {
    for (BenchFile& file : component->files) {
        // The first file is original, so no backup archive is ever empty.
        file.original = &file == &component->files.front() || rng.Below(10) != 0;
        if (!file.original) {
            file.revisions = {component->top};
            continue;
        }
        // Ascending order matters: ProductVersionAt takes the last match and ProductListedAt looks
        // only at the first entry.
        for (int r = 1; r <= component->top; ++r)
            if (rng.Below(100) < 35) file.revisions.push_back(r);
        if (file.revisions.empty()) file.revisions.push_back(1 + rng.Below(component->top));
    }
    // The random choice can leave a revision that no file belongs to, and its backup would then
    // have no members.
    for (int r = 1; r <= component->top; ++r) {
        bool any = false;
        for (const BenchFile& file : component->files)
            any = any || std::count(file.revisions.begin(), file.revisions.end(), r);
        if (any) continue;
        // An original file takes it (a new file comes with the top revision only).
        int count = (int)component->files.size(), start = rng.Below(count);
        for (int i = 0; i < count; ++i) {
            BenchFile& file = component->files[(start + i) % count];
            if (!file.original) continue;
            file.revisions.push_back(r);
            std::sort(file.revisions.begin(), file.revisions.end());
            break;
        }
    }
}

std::string Backslashed(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

} // namespace

BenchProduct ProductGenerate(double scale, uint64_t seed) {
    Rng rng{seed ? seed : 1};
    BenchProduct product;
    for (const char* name : Components) {
        BenchComponent component;
        component.name = name;
        product.components.push_back(component);
    }
    MakePatches(rng, &product);
    int componentFiles = std::max(16, (int)(2000 * scale));
    for (size_t c = 0; c < product.components.size(); ++c) {
        BenchComponent& component = product.components[c];
        // Integer division could leave too few files: 16 * 8 / 100 is 1, raised to 2. At scale 1
        // the components share 2000 files.
        int count = std::max(2, componentFiles * ComponentWeights[c] / 100);
        for (int i = 0; i < count; ++i) {
            bool random = rng.Below(2) == 0;
            component.files.push_back(
                MakeFile(rng, FileName(rng, component.name, i, random), random));
        }
        AssignRevisions(rng, &component);
    }
    int baseFiles = std::max(4, (int)(400 * scale));
    for (int i = 0; i < baseFiles; ++i) {
        bool random = rng.Below(3) == 0;
        std::string rel = std::string(i % 2 ? "base/" : "") + "product_" + std::to_string(i) +
                          (random ? ".dll" : ".txt");
        BenchFile file = MakeFile(rng, rel, random);
        file.original = true;
        product.baseFiles.push_back(file);
    }
    return product;
}

std::string ProductContent(const BenchFile& file, int version) {
    static const char* const words[] = {"patch ",   "revision ", "component ", "backup ",
                                        "archive ", "install ",  "file\r\n",   "0x1f ",
                                        "error ",   "service ",  "manifest ",  "C:\\Prod\\"};
    // Each version is 13 bytes longer than the one before: a file of 1024 bytes has 1050 at
    // version 2, so versions differ in size as well as in content.
    size_t size = file.size + (size_t)version * 13;
    uint64_t seed = HashText(file.rel) * 31 + (uint64_t)version + 1;
    std::string out;
    out.reserve(size + 16);
    // Random bytes hardly compress, while the repeated words below compress well, which gives
    // bzip2 both kinds of work.
    if (file.random) {
        out.resize(size);
        for (size_t i = 0; i < size; ++i) {
            seed ^= seed << 13;
            seed ^= seed >> 7;
            seed ^= seed << 17;
            out[i] = (char)(seed >> 24);
        }
        return out;
    }
    uint32_t state = (uint32_t)seed;
    while (out.size() < size) {
        state = state * 1103515245u + 12345u;
        out += words[(state >> 16) % 12];
    }
    out.resize(size);
    return out;
}

// For an original file with revisions 2 and 4, revision 1 gives 0, 3 gives 2 and 4 gives 4. A file
// new in a patch gives -1 before its first revision, when it does not exist yet.
int ProductVersionAt(const BenchFile& file, int revision) {
    int version = file.original ? 0 : -1;
    for (int r : file.revisions)
        if (r <= revision) version = r;
    return version;
}

// Lists are cumulative: a file with revisions 2 and 4 is listed at 2, 3 and 4.
bool ProductListedAt(const BenchFile& file, int revision) {
    return !file.revisions.empty() && file.revisions.front() <= revision;
}

// Unlike a list, an archive holds just what its revision installed: a file with revisions 2 and 4
// is not in backup 3.
bool ProductInBackup(const BenchFile& file, int revision) {
    if (revision == 0) return file.original;
    return std::count(file.revisions.begin(), file.revisions.end(), revision) > 0;
}

// The choice comes from path and revision, not from the generator, so every caller gets the same
// answer. A hash ending in 7 gives 7 at revision 0, compressed, and 6 at revision 1, stored if the
// file is random.
bool ProductStoredIn(const BenchFile& file, int revision) {
    int pick = (int)((HashText(file.rel) + (uint64_t)revision * 7919) % 10);
    return file.random ? pick < 7 : pick < 2;
}

// The number of leading dots is the nesting depth, so each level adds one. Counts of 1 are left
// out, and file numbers start again at 1 for each revision.
std::string ProductManifest(const BenchProduct& product, const std::string& installDir,
                            const std::string& backupDir, const std::string& installLog) {
    std::string out = "Product\n.LongName=Bench Product\n.InstallDir=" + installDir +
                      "\n.BackupDir=" + backupDir + "\n.InstallLog=" + installLog + "\nPatches\n";
    for (const BenchPatch& patch : product.patches) {
        out += "." + patch.name + "\n..AddRemoveKey=BenchProduct-" + patch.name + "\n..Uses\n";
        for (auto [c, revision] : patch.uses)
            out += "..." + product.components[c].name + "=" + std::to_string(revision) + "\n";
    }
    out += "Components\n";
    for (const BenchComponent& component : product.components) {
        out += "." + component.name + "\n..CurrentRevision=" + std::to_string(component.top) +
               "\n..Revisions\n";
        for (int r = 1; r <= component.top; ++r) {
            out += "..." + std::to_string(r) + "\n";
            int refs = component.refCount.count(r) ? component.refCount.at(r) : 1;
            if (refs > 1) out += "....RefCount=" + std::to_string(refs) + "\n";
            out += "....Files\n";
            int index = 0;
            for (const BenchFile& file : component.files)
                if (ProductListedAt(file, r))
                    out += "....." + std::to_string(++index) + "=" + Backslashed(file.rel) + "\n";
        }
    }
    return out;
}
