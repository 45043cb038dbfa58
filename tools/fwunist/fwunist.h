// fwunist, the uninstall front end: the product's uninstall entry points at
// it (fixwright -u), so uninstalling the product first removes every patch.
#pragma once

// Exit code of the front end's own failures (nothing was run).
const int kFwunistFailed = 1;

// Runs the front end for the Uninstall subkey `key`: checks that
// fixwright.exe (beside this program), the subkey and its Fixwright_Uninst
// exist, runs `fixwright.exe -e -R "*"` in this program's directory, reads
// the manifest again and, only when it lists no patch, runs the product's
// own uninstall command and returns that command's exit code. When patches
// remain (or the manifest cannot be read) it says which and why, runs
// nothing more and returns fixwright's code when that is 1602, 1603 or
// 1618, else 1603. kFwunistFailed when something is missing and nothing was
// run. What it does goes to the product's install log when the manifest
// names one.
int FwunistRun(const char* key);

// Expands %NAME% from the environment into `out`, as Windows expands a
// REG_EXPAND_SZ value: an unknown name, and a lone %, stay as written.
// 1 when the result fits `size`.
int FwunistExpand(const char* text, char* out, int size);
