// What removing every patch of the generated product does, step by step,
// worked out from the documented rollback rules rather than from the
// program: the file work the shell baseline repeats, the lines the install
// log must show, and the install directory expected at the end.
#pragma once

#include "removal_product.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

enum ModelStepKind {
    ModelJournalAndDelete, // copy the files of a revision's list aside, then delete them
    ModelExtract,          // extract a backup archive over the install directory
    ModelConsume,          // copy a consumed backup archive aside, then delete it
    ModelDeleteBackup,     // delete the backup of an inactive revision
    ModelCloseJournal,     // the end of one patch: the copies aside are discarded
};

struct ModelStep {
    ModelStepKind kind;
    int component = -1; // index into the product's components
    int revision = 0;   // the revision list or backup the step works on
    std::string patch;
};

// The content a file must have: a version of one of the product's files.
struct ModelContent {
    const BenchFile* file;
    int version;
};

struct ModelResult {
    std::vector<ModelStep> steps;
    // The downgrade and inactive-revision lines of the install log: patch, line.
    std::vector<std::pair<std::string, std::string>> logLines;
    std::map<std::string, ModelContent> finalFiles;
    std::string error; // set when the product breaks an assumption of the benchmark
};

// Removes the patches in `order` (names, as the listing gives them).
ModelResult ModelRemoveAll(const BenchProduct& product, const std::vector<std::string>& order);
