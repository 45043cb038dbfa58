// The shell baseline: a bash script that does the model's file work with
// the ordinary tools — cp the files of a removed revision aside (as the
// journal copies them), rm them, bzip2 -dc the compressed members and cp the
// stored ones over the install directory, cp a consumed archive aside and
// rm it, the same for the backup of an inactive revision, and rm -rf the
// copies aside at the end of each patch.
#pragma once

#include "removal_model.h"
#include "removal_setup.h"

#include <string>

// `decoder` is the bzip2 command for a member ("bzip2 -dc", "bzip2 -dcs").
// `journal` is the directory the copies go to. Returns the script's text.
std::string BaselineScript(const BenchProduct& product, const ModelResult& model,
                           const BenchLayout& layout, const std::string& root,
                           const std::string& journal, const std::string& decoder);
