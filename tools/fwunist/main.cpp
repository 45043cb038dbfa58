// fwunist: the uninstall front end's command line.
#include "fwunist.h"

#include <stdio.h>
#include <string.h>

namespace {

const char kUsage[] =
    "Usage: fwunist KEY\n"
    "The uninstall front end of fixwright " FW_VERSION ". KEY is the product's subkey under\n"
    "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall, whose UninstallString\n"
    "`fixwright -u KEY` pointed here. Runs `fixwright.exe -e -R \"*\"` from this program's\n"
    "directory (removing every patch). Only when the manifest then lists no patch does\n"
    "it run the product's own uninstall command kept in the subkey's Fixwright_Uninst,\n"
    "ending with that command's exit code. When patches remain it names them and ends\n"
    "with fixwright's code (1602 interrupted, 1603 failed, 1618 another removal running)\n"
    "or 1603; 1 when fixwright.exe, the subkey or Fixwright_Uninst is missing (nothing\n"
    "is run then).\n";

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
