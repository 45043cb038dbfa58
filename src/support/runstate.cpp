/*
 * Holds the state one run shares, unset at start, and supplies a fallback product name.
 */
#include "support/runstate.h"

ProductSettings RunSettings = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
int ForceMode = 0;
char* ScratchDir = nullptr;

const char* ProductLongName(void) {
    return RunSettings.LongName ? RunSettings.LongName : "The product";
}
