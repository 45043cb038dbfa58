// The product's uninstall entry: redirected to the uninstall front end and back.
#pragma once

int UninstallOverrideSet(const char* name);    // 0 overridden, 2 failure
int UninstallOverrideRemove(const char* name); // 0 restored, 2 failure
// Deletes a removed patch's own entry. 1 when it is gone (or was never
// there), 0 when the registry refused, which is reported on the console.
int UninstallKeyDelete(const char* name);
