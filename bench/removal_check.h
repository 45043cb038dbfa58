// What must hold after a timed removal, so that a failed removal is never
// timed as a success. Each check returns an empty text, or what is wrong.
#pragma once

#include "removal_model.h"
#include "removal_setup.h"

#include <string>

// The install directory holds exactly the expected files, byte for byte,
// and the backup directory is empty.
std::string CheckFiles(const BenchLayout& layout, const ModelResult& model);

// What fixwright's run must also have left: exit code 0, every patch
// reported removed, the install log showing the model's downgrades, no
// rollback, no reboot operation, no scratch directory, no patch in the
// manifest and no patch's uninstall entry.
std::string CheckFixwrightRun(const BenchProduct& product, const BenchLayout& layout,
                              const ModelResult& model, const BenchTools& tools, int exitCode,
                              const std::string& output, const std::string& scratchParent);

// Reads a whole file; empty when it cannot be read.
std::string CheckReadFile(const std::string& path);

// Runs a command and returns its standard output; sets *exitCode.
std::string CheckCapture(const std::string& command, int* exitCode);
