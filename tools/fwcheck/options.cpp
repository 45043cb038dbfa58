// fwcheck's command line: fixwright's letters for what they share (a value
// follows its letter directly, -rKB100, or as the next argument), and the
// long options of its own.
#include "fwcheck.h"

#include <stdio.h>
#include <string.h>

namespace {

const char kUsage[] =
    "Usage: fwcheck [-m MANIFEST | -p PRODUCT] [-r PATCH] [-R PATTERN] [-f] [--json]\n"
    "       fwcheck [-m MANIFEST | -p PRODUCT] --list [--json]\n"
    "       fwcheck [-m MANIFEST | -p PRODUCT] [--json] --owner PATH...\n"
    "Plans the removals fixwright would make with the same options, changing\n"
    "nothing: each component's step, the backups read and consumed, the files\n"
    "deleted and restored, the scripts with their command lines, and what\n"
    "blocks them (a missing or damaged backup, a file held now, the product to\n"
    "stop, a removal running or one that died). Without -r and -R every\n"
    "installed patch is checked on its own.\n"
    "  -m MANIFEST  the manifest (else found as fixwright finds it; -m wins over -p)\n"
    "  -p PRODUCT   find the manifest through the patch registry file\n"
    "  -r PATCH     plan the removal of one patch\n"
    "  -R PATTERN   plan the removal of every patch whose name holds PATTERN,\n"
    "               in fixwright's order (\"*\": every patch, with -f)\n"
    "  -f           as fixwright's -f: missing backups are passed over\n"
    "  --list       the installed patches, their components and uninstall entries\n"
    "  --json       the same as one JSON document (docs/fwcheck-schema.json)\n"
    "  --owner PATH...  the patches, components and revisions whose file lists name\n"
    "               each PATH (any spelling; relative to InstallDir unless absolute),\n"
    "               and whether it is there now; exit 1 when one is listed nowhere\n"
    "  -h, --help   this text\n"
    "Exit codes: 0 every planned removal would find what it needs; 1 some would\n"
    "fail or miss something; 2 the manifest cannot be loaded. The last line of\n"
    "the text report says which.\n"
    "fwcheck is part of fixwright " FW_VERSION ".\n";

// The 0 passes up through ParseLong and CheckParseOptions as their own failure result.
int Fail(const char* what, const char* option) {
    fprintf(stderr, "fwcheck: %s: %s (see --help)\n", option, what);
    return 0;
}

// -m, -p, -r, -R: the value's target, or null for another letter.
const char** ValueTarget(char letter, CheckOptions* options) {
    switch (letter) {
    case 'm':
        return &options->manifest;
    case 'p':
        return &options->product;
    case 'r':
        return &options->remove;
    case 'R':
        return &options->pattern;
    default:
        return nullptr;
    }
}

int ParseLong(const char* arg, CheckOptions* options) {
    if (!strcmp(arg, "--json")) {
        options->json = true;
    } else if (!strcmp(arg, "--list")) {
        options->list = true;
    } else if (!strcmp(arg, "--help")) {
        options->help = true;
    } else if (!strcmp(arg, "--owner")) {
        options->owner = true;
    } else {
        return Fail("unknown option", arg);
    }
    return 1;
}

} // namespace

void CheckPrintUsage(void) {
    fputs(kUsage, stdout);
}

int CheckParseOptions(int argc, char** argv, CheckOptions* options) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg[0] == '-' && arg[1] == '-') {
            if (!ParseLong(arg, options)) return 0;
            continue;
        }
        // After --owner, what is no option is a path to look up.
        if (options->owner && arg[0] != '-') {
            options->owners.push_back(arg);
            continue;
        }
        if (arg[0] != '-' || arg[1] == '\0' || arg[1] == '-') return Fail("not an option", arg);
        if (arg[1] == 'f' && arg[2] == '\0') {
            options->force = true;
            continue;
        }
        if (arg[1] == 'h' && arg[2] == '\0') {
            options->help = true;
            continue;
        }
        const char** target = ValueTarget(arg[1], options);
        if (!target) return Fail("unknown option", arg);
        if (arg[2]) {
            *target = arg + 2;
        } else if (i + 1 < argc) {
            *target = argv[++i];
        } else {
            return Fail("needs a value", arg);
        }
    }
    if (options->owner && options->owners.empty() && !options->help)
        return Fail("needs a path", "--owner");
    return 1;
}
