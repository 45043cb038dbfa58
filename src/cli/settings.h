// The product's settings from the manifest's /Product section.
#pragma once

#include "hive/hive.h"

// Fills RunSettings (support/runstate.h) from the hive: each setting points
// into the hive, or is null when its key is absent or not a Value;
// InstallLog falls back to "patch.log".
void ProductSettingsRead(Section hive);
