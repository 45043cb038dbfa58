// The generated product of the removal benchmark: which files the install
// directory holds, which components own which of them, the revisions each
// component went through and the patches that installed those revisions.
// Everything is derived from one seed, so every run builds the same product.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

struct BenchFile {
    std::string rel;            // relative to the install directory, "/" between parts
    bool random = false;        // incompressible (a binary) rather than text-like
    size_t size = 0;            // of the original; each version differs a little
    bool original = false;      // present before any patch, so in the revision 0 backup
    std::vector<int> revisions; // the revisions that installed it, ascending
};

struct BenchComponent {
    std::string name;
    int top = 0;                  // CurrentRevision in the manifest
    std::map<int, int> refCount;  // revision -> number of patches that use it
    std::vector<BenchFile> files; // every file the component owns at its top revision
};

struct BenchPatch {
    std::string name;
    std::vector<std::pair<int, int>> uses; // component index, revision
};

struct BenchProduct {
    std::vector<BenchFile> baseFiles; // files that no component owns
    std::vector<BenchComponent> components;
    std::vector<BenchPatch> patches;
};

// A product of about 2,400 files and 220 MB at scale 1.
BenchProduct ProductGenerate(double scale, uint64_t seed);

// The bytes of a file at one version (0: the original).
std::string ProductContent(const BenchFile& file, int version);

// The version a file has once its component is at `revision`: the last
// revision up to it that installed the file, 0 for the original, -1 when
// the file does not exist at that revision.
int ProductVersionAt(const BenchFile& file, int revision);

// Whether the file is in the Files list of `revision` (cumulative: every
// file installed by that revision or an earlier one).
bool ProductListedAt(const BenchFile& file, int revision);

// Whether the backup archive of `revision` holds the file (revision 0: the
// originals; otherwise the files that revision installed).
bool ProductInBackup(const BenchFile& file, int revision);

// The member mode of a file in the backup of `revision`: binaries mostly
// stored, text mostly compressed, so every archive holds both kinds.
bool ProductStoredIn(const BenchFile& file, int revision);

// The manifest in the ".hive" text format.
std::string ProductManifest(const BenchProduct& product, const std::string& installDir,
                            const std::string& backupDir, const std::string& installLog);
