// fwunist: the uninstall front end's command line.
#include "fwunist.h"

#include <stdio.h>
#include <string.h>

namespace {

const char kUsage[] =
    "Usage: fwunist KEY\n"
    "The uninstall front end of fixwright " FW_VERSION ". KEY is the product's subkey under\n"
    "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall, whose UninstallString\n"
    "`fixwright -u KEY` pointed here. Runs `fixwright.exe -R \"*\"` from this program's\n"
    "directory (removing every patch), then the product's own uninstall command kept in\n"
    "the subkey's Fixwright_Uninst, and ends with that command's exit code; 1 when\n"
    "fixwright.exe, the subkey or Fixwright_Uninst is missing (nothing is run then).\n";

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        printf("fwunist %s\n", FW_VERSION);
        return 0;
    }
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        fputs(kUsage, stdout);
        return 0;
    }
    if (argc != 2 || argv[1][0] == '\0') {
        fputs("fwunist: expected one argument, the product's Uninstall subkey (see --help)\n",
              stderr);
        return kFwunistFailed;
    }
    return FwunistRun(argv[1]);
}
