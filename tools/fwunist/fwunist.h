// fwunist, the uninstall front end: the product's uninstall entry points at
// it (fixwright -u), so uninstalling the product first removes every patch.
#pragma once

// Exit code of the front end's own failures (nothing was run).
const int kFwunistFailed = 1;

// Runs the front end for the Uninstall subkey `key`: checks that
// fixwright.exe (beside this program), the subkey and its Fixwright_Uninst
// exist, runs `fixwright.exe -R "*"` in this program's directory, then the
// product's own uninstall command, and returns that command's exit code;
// kFwunistFailed when something is missing and nothing was run. What it
// does goes to the product's install log when the manifest names one.
int FwunistRun(const char* key);

// Expands %NAME% from the environment into `out`, as Windows expands a
// REG_EXPAND_SZ value: an unknown name, and a lone %, stay as written.
// 1 when the result fits `size`.
int FwunistExpand(const char* text, char* out, int size);
