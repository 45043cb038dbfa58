// The command line: a fixed table of one-letter options and its parser.
#pragma once

#include <stdint.h>

enum OptionKind { OptionFlag = 0, OptionNumber = 1, OptionString = 2 };

struct OptionSpec {
    int32_t letter; // 0: left out of the usage text
    int32_t kind;
    int32_t min;
    int32_t max;
    const char* help;
    void* target; // int for flags and numbers, const char* for strings
};

// The option variables. Strings point into the argument vector (not
// copied) and are null when the option was not given.
struct CommandOptions {
    const char* remove;          // -r
    const char* list;            // -l
    const char* manifest;        // -m
    const char* product;         // -p
    int help;                    // -h
    const char* uninstallSet;    // -u
    const char* uninstallRemove; // -U
    const char* removeMatching;  // -R
    int agentCodes;              // -e: the outcome as a deployment agent's exit code
    int endClean;                // --help or --version alone: the run ends with 0
};

enum { OptionCount = 10 };

extern CommandOptions Options;
extern const OptionSpec OptionTable[OptionCount];

// Clears every option variable (and ForceMode, the target of -f).
void OptionsReset(void);
// 1 when the run may go on, 0 when it must end (usage shown or a bad value).
// Every message goes to standard output. "--help" shows the usage as -h
// does and "--version" the program's name and version; either sets
// endClean unless an argument was bad.
int OptionsParse(int argc, char** argv);
// The same over any table (the -h flag is still Options.help).
int OptionsParseTable(const OptionSpec* table, int count, int argc, char** argv);
