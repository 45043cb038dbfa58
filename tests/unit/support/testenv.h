// Every unit test process runs on a fresh simulated machine of its own, in a
// fresh current directory, both removed when the process ends.
#pragma once

#include <string>

// The host path of this process's machine root and of its start directory.
const std::string& TestMachineRoot();
const std::string& TestWorkDir();

// Whole-file helpers on host paths (binary, no text-mode translation).
void TestWriteFile(const std::string& hostPath, const std::string& content);
std::string TestReadFile(const std::string& hostPath);
bool TestFileExists(const std::string& hostPath);
// Creates a host directory and its parents.
void TestMakeDirs(const std::string& hostPath);
