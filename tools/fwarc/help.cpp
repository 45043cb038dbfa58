// fwarc's usage: the whole text for --help, one command's part for
// `fwarc help COMMAND`.
#include "fwarc.h"

#include <stdio.h>
#include <string.h>

namespace {

// Keeps fwarc's usage text in one table and prints it whole or for a single command.
// FwarcPrintUsage and FwarcHelp read the same rows, so a new row shows up in both, in table order.
// The dispatch in FwarcMain does not use the table and has to be extended separately.
struct CommandHelp {
    const char* name;
    const char* synopsis;
    const char* text;
};

// A text starts without a newline and ends with one, because the printing functions add just the
// blank lines between parts. Its lines are wrapped by hand; nothing reflows them.
const CommandHelp kCommands[] = {
    {"create", "fwarc create ARCHIVE [--base DIR] [--comment TEXT] (MODE | PATH)...",
     "create writes a new archive; each PATH (a file, or a directory taken\n"
     "recursively) becomes members named by their path relative to --base\n"
     "(default: the current directory). MODE options apply to the PATHs after\n"
     "them:\n"
     "  --bzip2       compress the members (the default)\n"
     "  --stored      store the members unchanged\n"
     "  --excluded    mark the members as left out of whole extractions\n"
     "  --included    stop marking them (the default)\n"
     "  --name NAME   name the member made of the next PATH, a file\n"
     "  -C DIR        read the PATHs after it relative to DIR, and name their\n"
     "                members relative to DIR unless --base is given (as tar\n"
     "                does); also --directory DIR\n"
     "  --            every argument after it is a PATH\n"
     "A failed create leaves no archive behind.\n"},
    {"list", "fwarc list [-v] ARCHIVE",
     "list prints FLAGS LENGTH OFFSET NAME for every entry (FLAGS: s stored or\n"
     "z bzip2, then x when excluded).\n"
     "  -v            a header, the bytes each body takes in the archive\n"
     "                (PACKED), the totals, and the archive's comment\n"},
    {"test", "fwarc test [-v] ARCHIVE",
     "test decodes every member and reports the first fault with its member's\n"
     "name; a bzip2 member is whole when its stream decodes to its end with\n"
     "every checksum right. A stored member carries no checksum: only that\n"
     "its whole length can be read is checked.\n"
     "  -v            name each member checked and end with a summary line\n"},
    {"extract", "fwarc extract ARCHIVE DIR [MEMBER...]",
     "extract writes every member not excluded under DIR, or only the named\n"
     "MEMBERs (an excluded member too, when it is named).\n"},
    {"help", "fwarc help [COMMAND]", "help prints this text, or the part of one COMMAND.\n"},
};

const char kExitCodes[] = "Exit codes: 0 success, 1 failure (one line on standard error says why:\n"
                          "fwarc: SUBJECT: WHAT, or fwarc: ARCHIVE: error CODE (MEANING)).\n";

// Counts rows because the first one differs: it gets "usage: ", and the others get seven blanks to
// line up under it.
void PrintSynopses() {
    for (size_t i = 0; i < sizeof kCommands / sizeof kCommands[0]; ++i)
        printf("%s%s\n", i == 0 ? "usage: " : "       ", kCommands[i].synopsis);
}

} // namespace

void FwarcPrintUsage() {
    PrintSynopses();
    for (const CommandHelp& command : kCommands)
        printf("\n%s", command.text);
    printf("\n%s", kExitCodes);
    printf("\nfwarc is part of fixwright %s.\n", FW_VERSION);
}

// Null asks for the whole usage and counts as success. Names must match exactly, including case;
// an unknown one returns 0, which FwarcMain turns into exit code 1.
int FwarcHelp(const char* command) {
    if (!command) {
        FwarcPrintUsage();
        return 1;
    }
    for (const CommandHelp& help : kCommands) {
        if (strcmp(help.name, command) != 0) continue;
        // The exit codes are repeated here so that one command's help is complete by itself.
        printf("usage: %s\n\n%s\n%s", help.synopsis, help.text, kExitCodes);
        return 1;
    }
    return FwarcFail(command, "unknown command (see --help)");
}
