// The fwarc commands.
#include "fwarc.h"

#include "archive/body.h"
#include "archive/extract.h"
#include "platform/win32.h"
#include "support/fileutil.h"
#include "support/log.h"

#include <string.h>

namespace {

const char* const FwarcUsage =
    "usage: fwarc create ARCHIVE [--base DIR] [--comment TEXT] (MODE | PATH)...\n"
    "       fwarc list ARCHIVE\n"
    "       fwarc test ARCHIVE\n"
    "       fwarc extract ARCHIVE DIR\n"
    "\n"
    "create writes a new archive; each PATH (a file, or a directory taken\n"
    "recursively) becomes members named by their path relative to --base\n"
    "(default: the current directory). MODE options apply to the PATHs after\n"
    "them:\n"
    "  --bzip2       compress the members (the default)\n"
    "  --stored      store the members unchanged\n"
    "  --excluded    mark the members as left out of whole extractions\n"
    "  --included    stop marking them (the default)\n"
    "  --name NAME   name the member made of the next PATH, a file\n"
    "list prints FLAGS LENGTH OFFSET NAME for every entry (FLAGS: s stored or\n"
    "z bzip2, then x when excluded); test decodes every member; extract\n"
    "writes every member not excluded under DIR.\n";

bool TakesValue(const char* option) {
    return !strcmp(option, "--base") || !strcmp(option, "--comment") || !strcmp(option, "--name");
}

// The options that hold for the whole archive, wherever they stand.
int ParseGlobals(int argc, char** argv, const char** base, const char** comment) {
    for (int i = 0; i < argc; ++i) {
        if (!TakesValue(argv[i])) continue;
        if (i + 1 >= argc) return FwarcFail(argv[i], "needs a value");
        if (!strcmp(argv[i], "--base")) *base = argv[i + 1];
        if (!strcmp(argv[i], "--comment")) *comment = argv[i + 1];
        ++i;
    }
    return 1;
}

int CollectNamed(const char* path, const char* name, uint32_t flags,
                 std::vector<FwarcMember>* members) {
    if (FileIsDirectory(path) || !FileExists(path))
        return FwarcFail(path, "--name needs a readable file");
    members->push_back({path, name, flags});
    return 1;
}

// Applies the MODE options in order and collects every PATH.
int ParseMembers(int argc, char** argv, const std::string& base, const std::string& archive,
                 std::vector<FwarcMember>* members) {
    uint32_t flags = 0;
    const char* name = nullptr;
    for (int i = 0; i < argc; ++i) {
        const char* arg = argv[i];
        if (!strcmp(arg, "--base") || !strcmp(arg, "--comment")) {
            ++i;
        } else if (!strcmp(arg, "--name")) {
            name = argv[++i];
        } else if (!strcmp(arg, "--bzip2")) {
            flags &= ~ArchiveFlagStored;
        } else if (!strcmp(arg, "--stored")) {
            flags |= ArchiveFlagStored;
        } else if (!strcmp(arg, "--excluded")) {
            flags |= ArchiveFlagExcluded;
        } else if (!strcmp(arg, "--included")) {
            flags &= ~ArchiveFlagExcluded;
        } else if (arg[0] == '-' && arg[1] == '-') {
            return FwarcFail(arg, "unknown option");
        } else if (name) {
            if (!CollectNamed(arg, name, flags, members)) return 0;
            name = nullptr;
        } else if (!FwarcCollect(arg, base, archive, flags, members)) {
            return 0;
        }
    }
    if (name) return FwarcFail("--name", "needs a PATH after its NAME");
    return 1;
}

} // namespace

int FwarcCreate(int argc, char** argv) {
    if (argc < 1) return FwarcFail("create", "needs an ARCHIVE");
    const char* archivePath = argv[0];
    const char* base = ".";
    const char* comment = nullptr;
    if (!ParseGlobals(argc - 1, argv + 1, &base, &comment)) return 0;
    std::string baseAbsolute = FwarcAbsolutePath(base);
    if (baseAbsolute.empty()) return FwarcFail(base, "cannot find the current directory");
    std::vector<FwarcMember> members;
    if (!ParseMembers(argc - 1, argv + 1, baseAbsolute, FwarcAbsolutePath(archivePath), &members))
        return 0;
    return FwarcWriteArchive(archivePath, members, comment);
}

int FwarcList(const char* archivePath) {
    int error;
    ArchiveHandle* archive = ArchiveOpen(archivePath, 0, 0, &error);
    if (!archive) return FwarcFailCode(archivePath, error);
    for (ArchiveEntry* entry = ArchiveNextEntry(archive, nullptr); entry;
         entry = ArchiveNextEntry(archive, entry)) {
        printf("%s%s %d %d %s\n", (entry->flags & ArchiveFlagStored) ? "s" : "z",
               (entry->flags & ArchiveFlagExcluded) ? "x" : "", entry->length, entry->dataOffset,
               entry->name);
    }
    ArchiveClose(archive, 0, &error);
    return 1;
}

int FwarcTest(const char* archivePath) {
    int error;
    ArchiveHandle* archive = ArchiveOpen(archivePath, 0, 0, &error);
    if (!archive) return FwarcFailCode(archivePath, error);
    int fault = 0;
    for (ArchiveEntry* entry = ArchiveNextEntry(archive, nullptr); entry && !fault;
         entry = ArchiveNextEntry(archive, entry)) {
        if (!ArchiveBodyWrite(archive, entry, nullptr, &error)) fault = error;
    }
    ArchiveClose(archive, 0, &error);
    return fault ? FwarcFailCode(archivePath, fault) : 1;
}

int FwarcExtract(const char* archivePath, const char* directory) {
    // The extraction's own messages go to standard output, log lines too:
    // standard error keeps the one line that says why fwarc failed.
    LogSetFile(stdout);
    int error = 0;
    int ok = ArchiveExtractToDirWithError(archivePath, directory, &error);
    LogSetFile(nullptr);
    return ok ? 1 : FwarcFailCode(archivePath, error);
}

int FwarcMain(int argc, char** argv) {
    if (argc >= 2 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"))) {
        fputs(FwarcUsage, stdout);
        return 0;
    }
    if (argc < 2) {
        FwarcFail("usage", "fwarc create|list|test|extract ARCHIVE ... (see --help)");
        return 1;
    }
    const char* command = argv[1];
    int ok;
    if (!strcmp(command, "create"))
        ok = FwarcCreate(argc - 2, argv + 2);
    else if (!strcmp(command, "list") && argc == 3)
        ok = FwarcList(argv[2]);
    else if (!strcmp(command, "test") && argc == 3)
        ok = FwarcTest(argv[2]);
    else if (!strcmp(command, "extract") && argc == 4)
        ok = FwarcExtract(argv[2], argv[3]);
    else
        ok = FwarcFail(command, "unknown command or wrong arguments (see --help)");
    return ok ? 0 : 1;
}
