// The run: options, manifest, settings, the uninstall entry step, the
// listing and the removal step. The result is the process exit code.
#pragma once

int DriverRun(int argc, char** argv);
