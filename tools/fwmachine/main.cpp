// fwmachine: the machine's administrator, for a simulated machine or the
// Windows (or Wine) system it runs on.
#include "commands.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace {

// One row of the dispatch table. main matches name against the first argument and hands run only
// what follows it, so argv[0] inside a command is its own first argument: "fwmachine family nt"
// calls CommandFamily with argc 1 and argv[0] "nt".
struct Command {
    const char* name;
    int (*run)(int argc, char** argv);
};

// A new command needs a row here and its lines in kUsage; with the row alone it runs, but "help
// NAME" calls it unknown.
const Command kCommands[] = {
    {"reg", CommandReg},         {"hold", CommandHold},     {"pending", CommandPending},
    {"reboot", CommandReboot},   {"family", CommandFamily}, {"service", CommandService},
    {"product", CommandProduct}, {"faults", CommandFaults},
};

// PrintCommandHelp reads this text, so the layout matters: a command's line starts with exactly
// two spaces and its name, a continuation with at least three spaces.
const char kUsage[] =
    "Usage: fwmachine COMMAND ...\n"
    "  reg get KEY NAME                 print a value\n"
    "  reg set KEY NAME TYPE DATA...    set a value (REG_SZ, REG_EXPAND_SZ, REG_DWORD,\n"
    "                                   REG_MULTI_SZ, REG_BINARY); creates missing keys\n"
    "  reg delete KEY [NAME]            delete a value, or a key\n"
    "  reg list KEY                     list subkeys (NAME\\) and values (NAME TYPE DATA)\n"
    "  hold [--share=LETTERS|none] [--image] FILE...\n"
    "                                   hold files open until standard input closes\n"
    "  pending                          list the operations pending for the next reboot\n"
    "  reboot                           carry them out (simulated machine only)\n"
    "  family nt|9x                     set the Windows family (simulated machine only)\n"
    "  faults                           list the calls FIXWRIGHT_FAULTS can name\n"
    "                                   (simulated machine only)\n"
    "  service create NAME COMMAND | start NAME | stop NAME | status NAME | delete NAME\n"
    "  product [--service NAME] [--lock NAME] [--hold FILE:SHARE]... [--stop-delay MS]\n"
    "          [--ignore-stop]          run a stand-in product\n"
    "  help [COMMAND]                   this text, or the lines of one command\n"
    "KEY is HKLM\\... or HKCU\\...\n"
    "Exit codes: 0 success, 1 failure (one line on standard error says why, with\n"
    "the meaning of a Windows error number: error 1060 (the service does not exist)).\n"
    "fwmachine is part of fixwright " FW_VERSION ".\n";

// The usage lines of one command: those that begin with its name, and the
// continuation lines (indented further) after them.
int PrintCommandHelp(const char* name) {
    size_t length = strlen(name);
    int found = 0, inside = 0;
    for (const char* line = kUsage; *line;) {
        const char* end = strchr(line, '\n');
        // Counts the newline, so adding size lands on the start of the next line, or on the
        // terminating zero that ends the loop.
        size_t size = end ? (size_t)(end - line + 1) : strlen(line);
        bool continuation = size > 3 && !strncmp(line, "   ", 3);
        // The character after the name must end the word, so "re" matches neither reg nor reboot.
        // It is read only after the name has matched, which keeps the index within the text
        // however long the name is.
        bool starts = !strncmp(line, "  ", 2) && !strncmp(line + 2, name, length) &&
                      (line[2 + length] == ' ' || line[2 + length] == '\n');
        // For "reg" this stays set through the indented REG_MULTI_SZ line, is set again by each
        // further reg line, and drops at hold.
        inside = starts || (inside && continuation);
        if (inside) {
            // The heading waits for the first match, so an unknown name leaves standard output
            // empty.
            if (!found) fputs("Usage: fwmachine COMMAND ...\n", stdout);
            fwrite(line, 1, size, stdout);
            found = 1;
        }
        line += size;
    }
    if (!found) return Fail("help: unknown command '%s' (see --help)", name);
    // The KEY line is not indented, so the loop above never selects it.
    if (!strcmp(name, "reg")) fputs("KEY is HKLM\\... or HKCU\\...\n", stdout);
    return 0;
}

int CommandHelp(int argc, char** argv) {
    if (argc == 0) {
        fputs(kUsage, stdout);
        return 0;
    }
    if (argc > 1) return Fail("help: takes one COMMAND");
    return PrintCommandHelp(argv[0]);
}

} // namespace

// Adds the newline itself, so formats passed here carry none.
int Fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    fputs("fwmachine: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
    return 1;
}

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        printf("fwmachine %s\n", FW_VERSION);
        return 0;
    }
    // The count is tested first because argv[1] is null without arguments. A missing command is a
    // failure, with the usage on standard error; a request for help succeeds on standard output.
    if (argc < 2 || strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0) {
        fputs(kUsage, argc < 2 ? stderr : stdout);
        return argc < 2 ? 1 : 0;
    }
    if (strcmp(argv[1], "help") == 0) return CommandHelp(argc - 2, argv + 2);
    for (const Command& command : kCommands) {
        if (strcmp(argv[1], command.name) == 0) return command.run(argc - 2, argv + 2);
    }
    return Fail("unknown command '%s' (see --help)", argv[1]);
}
