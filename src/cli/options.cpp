// Parsing of the command line against the option table.
#include "cli/options.h"

#include "support/runstate.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

CommandOptions Options = {nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0, 0};

const OptionSpec OptionTable[OptionCount] = {
    {'r', OptionString, 0, 0, "Remove a patch", &Options.remove},
    {'l', OptionString, 0, 0, "List patches installed whose names match <str>", &Options.list},
    {'m', OptionString, 0, 0, "Manifest path (only required if autodetection fails)",
     &Options.manifest},
    {'p', OptionString, 0, 0, "Product name (used to discover the manifest path)",
     &Options.product},
    {'h', OptionFlag, 0, 0, "Show this command line help", &Options.help},
    {'u', OptionString, 0, 0, "Override uninstall entry to call fixwright -r before uninstallation",
     &Options.uninstallSet},
    {'U', OptionString, 0, 0, "remove uninstallation override from uninstall entry",
     &Options.uninstallRemove},
    {'R', OptionString, 0, 0, "Remove patches matching a pattern (or * for all patches)",
     &Options.removeMatching},
    {'f', OptionFlag, 0, 0, "Forcefully removes the patch (ignores missing backup files)",
     &ForceMode},
    {'e', OptionFlag, 0, 0,
     "Exit codes for deployment agents (0, 3010, 1602, 1603, 1605, 1618; see the guide)",
     &Options.agentCodes},
};

void OptionsReset(void) {
    Options =
        CommandOptions{nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0, 0};
    ForceMode = 0;
}

// The letter after the dash picks the row and the rest is left to the caller: "-rfoo" finds 'r'.
// The first matching row wins.
static const OptionSpec* OptionFind(const OptionSpec* table, int count, const char* argument) {
    if (argument[0] != '-') return nullptr;
    for (int row = 0; row < count; ++row) {
        // A lone "-" has the NUL as its letter; without the test for 0 it would match a row that
        // has no letter.
        if (table[row].letter != 0 && table[row].letter == (unsigned char)argument[1])
            return &table[row];
    }
    return nullptr;
}

// A signed decimal number with leading blanks allowed and anything after the
// digits ignored. The value is kept wide so that a huge number is reported
// out of range instead of wrapping into it.
static int OptionReadNumber(const char* text, long long* value) {
    char* end = nullptr;
    errno = 0;
    long long number = strtoll(text, &end, 10);
    if (end == text) return 0;
    *value = number;
    return 1;
}

// 1 when the value was taken, 0 when it was bad (the message is printed).
static int OptionApply(const OptionSpec* option, const char* value) {
    // A flag ignores its value, so "-fx" works as "-f".
    if (option->kind == OptionFlag) {
        *(int*)option->target = 1;
        return 1;
    }
    if (option->kind == OptionString) {
        *(const char**)option->target = value;
        return 1;
    }
    long long number = 0;
    if (!OptionReadNumber(value, &number)) {
        printf("Invalid value \"%s\"\n", value);
        return 0;
    }
    // strtoll stops at the long long limits, which lie outside any int32_t range, so even a number
    // too long for it is refused here; what passes fits the int below.
    if (number < option->min || number > option->max) {
        printf("Value %s out of range (%d..%d)\n", value, (int)option->min, (int)option->max);
        return 0;
    }
    *(int*)option->target = (int)number;
    return 1;
}

static void OptionsPrintUsage(const OptionSpec* table, int count, const char* program) {
    printf("Usage: %s <options>\nOptions:\n", program);
    for (int row = 0; row < count; ++row) {
        const OptionSpec& option = table[row];
        if (option.letter == 0) continue;
        const char* kind = option.kind == OptionNumber   ? "<num>"
                           : option.kind == OptionString ? "<str>"
                                                       : "";
        printf("    -%c %-7s%s", (char)option.letter, kind, option.help);
        if (option.kind == OptionNumber)
            printf(" (%d..%d)\n", (int)option.min, (int)option.max);
        else
            printf("\n");
    }
}

int OptionsParseTable(const OptionSpec* table, int count, int argc, char** argv) {
    int result = 1;
    int version = 0, longHelp = 0;
    for (int index = 1; index < argc; ++index) {
        const char* argument = argv[index];
        // The long spellings every administrator tries first.
        if (strcmp(argument, "--version") == 0) {
            version = 1;
            continue;
        }
        if (strcmp(argument, "--help") == 0) {
            longHelp = Options.help = 1;
            continue;
        }
        const OptionSpec* option = OptionFind(table, count, argument);
        if (!option) {
            printf("Invalid parameter: %s\n", argument);
            result = 0;
            Options.help = 1;
            break;
        }
        const char* value = argument + 2;
        if (*value == '\0' && option->kind != OptionFlag) {
            if (index + 1 < argc)
                value = argv[++index];
            else
                value = "";
        }
        if (!OptionApply(option, value)) result = 0;
    }
    if (version && !Options.help) {
        printf("fixwright %s\n", FW_VERSION);
        Options.endClean = result;
        return 0;
    }
    if (Options.help) {
        OptionsPrintUsage(table, count, argc > 0 && argv[0] ? argv[0] : "");
        Options.endClean = result && longHelp;
        result = 0;
    }
    return result;
}

int OptionsParse(int argc, char** argv) {
    return OptionsParseTable(OptionTable, OptionCount, argc, argv);
}
