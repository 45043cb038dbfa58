// Lays the generated product out on a fresh simulated machine: the install
// directory, the backup archives (made with fwarc), the manifest and the
// uninstall entries, plus what the shell baseline needs beside them: the
// original of every archive member and a separate bzip2 file for each
// compressed one.
#pragma once

#include "removal_product.h"

#include <string>
#include <vector>

struct BenchTools {
    std::string fixwright, fwarc, fwmachine;
};

// Where one machine keeps the product (host paths) and how fixwright names it.
struct BenchLayout {
    std::string machine;  // FIXWRIGHT_MACHINE
    std::string install;  // host path of the install directory
    std::string backup;   // host path of the backup directory
    std::string manifest; // host path of the manifest
    std::string log;      // host path of the install log
};

constexpr const char* BenchInstallDir = "C:\\Program Files\\Bench\\Product";
constexpr const char* BenchBackupDir = "C:\\Program Files\\Bench\\Backup";
constexpr const char* BenchManifest = "C:\\Program Files\\Bench\\.manifest.hive";
constexpr const char* BenchInstallLog = "C:\\Program Files\\Bench\\patch.log";
constexpr const char* BenchUninstallKey =
    "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

BenchLayout SetupLayout(const std::string& machine);

// The directory of the originals of one backup's members ("all"), of its
// stored members alone ("stored") and of the bzip2 files of its compressed
// members ("bz2", each member name with ".bz2" appended).
std::string SetupMembersDir(const std::string& root, const std::string& component, int revision,
                            const char* part);

// Builds the product on the machine of `layout`; the member files go under
// `root`/members. Returns 1, or 0 with a message on standard error.
int SetupProduct(const BenchProduct& product, const BenchLayout& layout, const std::string& root,
                 const BenchTools& tools);

// Runs the commands through /bin/sh, at most `jobs` at a time. Returns 1
// when every command exited with 0.
int SetupRunParallel(const std::vector<std::string>& commands, int jobs);

// A word for /bin/sh.
std::string SetupQuote(const std::string& text);
// Appends a blank and the quoted word to a command line.
void SetupAppendWord(std::string* line, const std::string& text);
