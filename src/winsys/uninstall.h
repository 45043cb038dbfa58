// The product's uninstall entry: redirected to the uninstall front end and back.
#pragma once

int UninstallOverrideSet(const char* name);    // 0 overridden, 2 failure
int UninstallOverrideRemove(const char* name); // 0 restored, 2 failure
void UninstallKeyDelete(const char* name);
