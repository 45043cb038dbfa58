// The fwarc commands.
#include "fwarc.h"

#include "archive/body.h"
#include "archive/extract.h"
#include "archive/prefetch.h"
#include "platform/win32.h"
#include "support/fileutil.h"
#include "support/log.h"

#include <algorithm>
#include <string.h>

namespace {

// Turns the command line into create, list, test and extract runs on an archive. FwarcMain picks
// the command and maps its result, 1 or 0, to exit code 0 or 1. Create goes over its arguments
// twice: ParseGlobals finds --base and --comment wherever they stand and rejects an option that
// lacks its value, then ParseMembers relies on that while it applies the MODE options in order and
// gathers members. The reading commands share OpenForReading and CloseRead. A failure is reported
// where it is met, so callers just pass the 0 on.
bool TakesValue(const char* option) {
    return !strcmp(option, "--base") || !strcmp(option, "--comment") || !strcmp(option, "--name") ||
           !strcmp(option, "-C") || !strcmp(option, "--directory");
}

// A lone "-" counts as an ordinary argument. "--" does count as an option, so ParseMembers has to
// test for it separately.
bool IsOption(const char* arg) {
    return arg[0] == '-' && arg[1] != '\0';
}

// The options that hold for the whole archive, wherever they stand.
int ParseGlobals(int argc, char** argv, const char** base, const char** comment) {
    for (int i = 0; i < argc; ++i) {
        // Later words are PATHs, even one spelled --base.
        if (!strcmp(argv[i], "--")) break;
        if (!TakesValue(argv[i])) continue;
        if (i + 1 >= argc) return FwarcFail(argv[i], "needs a value");
        if (!strcmp(argv[i], "--base")) *base = argv[i + 1];
        if (!strcmp(argv[i], "--comment")) *comment = argv[i + 1];
        // Steps over the value so that it is not read as an option: in "--name --base" the second
        // word is a name.
        ++i;
    }
    return 1;
}

// The name is stored as given, without reference to the base. A directory is refused because one
// name can stand for one member only.
int CollectNamed(const char* path, const char* name, uint32_t flags,
                 std::vector<FwarcMember>* members) {
    if (FileIsDirectory(path) || !FileExists(path))
        return FwarcFail(path, "--name needs a readable file");
    members->push_back({path, name, flags});
    return 1;
}

// Where the PATHs are read from: the current directory, or -C's directory,
// which also names their members unless --base was given.
struct Source {
    const char* directory = nullptr;
    std::string base;
    bool baseGiven = false;

    // An absolute path ignores -C; otherwise -C src with a.txt reads src\a.txt.
    std::string Path(const char* path) const {
        if (!directory || PathIsAbsolute(path)) return path;
        return std::string(directory) + "\\" + path;
    }
    // With -C src and no --base, src itself becomes the base and src\a.txt is named a.txt, not
    // src/a.txt. An empty result means that the path could not be made absolute.
    std::string Base() const {
        return directory && !baseGiven ? FwarcAbsolutePath(directory) : base;
    }
};

// A pending name is used for one PATH and then cleared, so the next PATH is named from its path
// again. The flags are copied into the member, and later MODE options do not change it.
int TakePath(const char* arg, const Source& source, const std::string& archive, uint32_t flags,
             const char** name, std::vector<FwarcMember>* members) {
    std::string path = source.Path(arg);
    if (*name) {
        if (!CollectNamed(path.c_str(), *name, flags, members)) return 0;
        *name = nullptr;
        return 1;
    }
    std::string base = source.Base();
    if (base.empty()) return FwarcFail(arg, "cannot find the current directory");
    return FwarcCollect(path.c_str(), base, archive, flags, members);
}

// Applies the MODE options in order and collects every PATH.
int ParseMembers(int argc, char** argv, Source source, const std::string& archive,
                 std::vector<FwarcMember>* members) {
    // Holds two independent bits that last until changed: "--stored a --excluded b --bzip2 c"
    // makes a stored, b stored and excluded, and c compressed but still excluded.
    uint32_t flags = 0;
    const char* name = nullptr;
    bool pathsOnly = false;
    for (int i = 0; i < argc; ++i) {
        const char* arg = argv[i];
        if (pathsOnly || !IsOption(arg)) {
            if (!TakePath(arg, source, archive, flags, &name, members)) return 0;
        } else if (!strcmp(arg, "--")) {
            pathsOnly = true;
        } else if (!strcmp(arg, "--base") || !strcmp(arg, "--comment")) {
            // ParseGlobals has taken the value already; it is skipped here so that it is not
            // collected as a PATH.
            ++i;
        } else if (!strcmp(arg, "--name")) {
            // The next argument exists, because ParseGlobals has failed on any option without one.
            name = argv[++i];
        } else if (!strcmp(arg, "-C") || !strcmp(arg, "--directory")) {
            // Replaces the earlier directory instead of adding to it: after "-C a -C b", PATHs are
            // read from b, not from a\b.
            source.directory = argv[++i];
        } else if (!strcmp(arg, "--bzip2")) {
            flags &= ~ArchiveFlagStored;
        } else if (!strcmp(arg, "--stored")) {
            flags |= ArchiveFlagStored;
        } else if (!strcmp(arg, "--excluded")) {
            flags |= ArchiveFlagExcluded;
        } else if (!strcmp(arg, "--included")) {
            flags &= ~ArchiveFlagExcluded;
        } else {
            return FwarcFail(arg, "unknown option (see fwarc help create)");
        }
    }
    if (name) return FwarcFail("--name", "needs a PATH after its NAME");
    return 1;
}

// `-v` and exactly one ARCHIVE, in any order; 0 after FwarcFail.
int ParseArchiveArguments(const char* command, int argc, char** argv, const char** archive,
                          int* verbose) {
    *archive = nullptr;
    *verbose = 0;
    for (int i = 0; i < argc; ++i) {
        if (!strcmp(argv[i], "-v") || !strcmp(argv[i], "--verbose")) {
            *verbose = 1;
        } else if (IsOption(argv[i])) {
            return FwarcFail(argv[i], "unknown option (see fwarc help)");
        } else if (*archive) {
            return FwarcFail(command, "takes one ARCHIVE (see fwarc help)");
        } else {
            *archive = argv[i];
        }
    }
    if (!*archive) return FwarcFail(command, "needs an ARCHIVE (see fwarc help)");
    return 1;
}

// Returns null once the error has been printed. Otherwise the caller owns the handle and must pass
// it to CloseRead on every way out.
ArchiveHandle* OpenForReading(const char* archivePath) {
    int error;
    ArchiveHandle* archive = ArchiveOpen(archivePath, ArchiveModeReadOnly, 0, &error);
    if (!archive) FwarcFailCode(archivePath, error);
    return archive;
}

void CloseRead(ArchiveHandle* archive) {
    int error;
    ArchiveClose(archive, 0, &error);
}

// The bytes each body takes in the archive: up to the next body, or to the
// directory for the last one.
int64_t PackedSize(ArchiveHandle* archive, const ArchiveEntry* entry,
                   const std::vector<int64_t>& starts) {
    // starts must be sorted. With starts 0, 100, 250 and the directory at 300, the body at 100
    // takes 150 bytes and the last one 50. Entries that share an offset get the same size, since
    // the search looks for a strictly greater start.
    auto next = std::upper_bound(starts.begin(), starts.end(), (int64_t)entry->dataOffset);
    int64_t end = next == starts.end() ? (int64_t)archive->directoryOffset : *next;
    // An offset at or past the end gives 0, not a negative size.
    return end > entry->dataOffset ? end - entry->dataOffset : 0;
}

void ListVerbose(ArchiveHandle* archive) {
    std::vector<int64_t> starts;
    for (ArchiveEntry* entry = archive->entries; entry; entry = entry->next)
        starts.push_back(entry->dataOffset);
    // Entries are listed in directory order, which need not be the order of their bodies.
    std::sort(starts.begin(), starts.end());
    printf("%-5s %10s %10s %10s %s\n", "FLAGS", "LENGTH", "PACKED", "OFFSET", "NAME");
    int count = 0;
    int64_t length = 0;
    for (ArchiveEntry* entry = archive->entries; entry; entry = entry->next) {
        const char* flags = (entry->flags & ArchiveFlagStored) ? "s" : "z";
        printf("%s%-4s %10d %10lld %10d %s\n", flags,
               (entry->flags & ArchiveFlagExcluded) ? "x" : "", entry->length,
               (long long)PackedSize(archive, entry, starts), entry->dataOffset, entry->name);
        ++count;
        // A negative length is printed in its row but kept out of the total, which is 64 bits wide
        // so that the sum can exceed an int.
        length += entry->length > 0 ? entry->length : 0;
    }
    printf("%d member%s, %lld bytes of LENGTH, %lu bytes of bodies, %lu bytes in all\n", count,
           count == 1 ? "" : "s", (long long)length, (unsigned long)archive->directoryOffset,
           (unsigned long)archive->size);
    printf("comment: %s\n", archive->comment ? archive->comment : "(none)");
}

} // namespace

int FwarcCreate(int argc, char** argv) {
    if (argc < 1) return FwarcFail("create", "needs an ARCHIVE");
    const char* archivePath = argv[0];
    if (IsOption(archivePath))
        return FwarcFail(archivePath, "the ARCHIVE comes first after create");
    Source source;
    const char* base = nullptr;
    const char* comment = nullptr;
    if (!ParseGlobals(argc - 1, argv + 1, &base, &comment)) return 0;
    // Recorded separately because source.base is filled in either way, and -C may replace just the
    // default.
    source.baseGiven = base != nullptr;
    source.base = FwarcAbsolutePath(base ? base : ".");
    if (source.base.empty()) return FwarcFail(base, "cannot find the current directory");
    std::vector<FwarcMember> members;
    // The archive's own path is passed along so that the walk leaves it out; an archive from an
    // earlier run inside the tree would otherwise become a member of its replacement. Members are
    // gathered before writing starts, so a bad argument fails first.
    if (!ParseMembers(argc - 1, argv + 1, source, FwarcAbsolutePath(archivePath), &members))
        return 0;
    return FwarcWriteArchive(archivePath, members, comment);
}

int FwarcList(const char* archivePath, int verbose) {
    ArchiveHandle* archive = OpenForReading(archivePath);
    if (!archive) return 0;
    if (verbose) {
        ListVerbose(archive);
    } else {
        for (ArchiveEntry* entry = ArchiveNextEntry(archive, nullptr); entry;
             entry = ArchiveNextEntry(archive, entry)) {
            printf("%s%s %d %d %s\n", (entry->flags & ArchiveFlagStored) ? "s" : "z",
                   (entry->flags & ArchiveFlagExcluded) ? "x" : "", entry->length,
                   entry->dataOffset, entry->name);
        }
    }
    CloseRead(archive);
    return 1;
}

int FwarcTest(const char* archivePath, int verbose) {
    ArchiveHandle* archive = OpenForReading(archivePath);
    if (!archive) return 0;
    int count = 0, stored = 0, fault = 0;
    for (ArchiveEntry* entry = ArchiveNextEntry(archive, nullptr); entry;
         entry = ArchiveNextEntry(archive, entry)) {
        int error;
        // No output is given, so the body is read through without being written anywhere. The
        // first fault ends the loop, and later members stay unchecked.
        if (!ArchiveBodyWrite(archive, entry, nullptr, &error)) {
            FwarcFailMember(archivePath, error, entry->name);
            // Remembered instead of returned at once, so that the archive is closed first.
            fault = 1;
            break;
        }
        ++count;
        int isStored = (entry->flags & ArchiveFlagStored) != 0;
        stored += isStored;
        if (verbose)
            printf("%s %s\n", isStored ? "read (stored, no checksum)" : "whole (bzip2)",
                   entry->name);
    }
    CloseRead(archive);
    if (fault) return 0;
    if (verbose) {
        printf("%d member%s, all whole", count, count == 1 ? "" : "s");
        if (stored)
            printf(" (%d stored: a stored member carries no checksum, only its length was read)",
                   stored);
        printf("\n");
    }
    return 1;
}

int FwarcExtract(const char* archivePath, const char* directory, int memberCount, char** members) {
    ArchiveHandle* archive = OpenForReading(archivePath);
    if (!archive) return 0;
    // The extraction's own messages go to standard output, log lines too:
    // standard error keeps the one line that says why fwarc failed.
    LogSetFile(stdout);
    int error = 0;
    int ok;
    if (memberCount == 0) {
        // Decoded by the workers as a removal decodes its backups.
        const ArchivePrefetchSource source = {archive, archivePath, nullptr};
        ArchivePrefetch* prefetch = ArchivePrefetchStart(&source, 1);
        ok = ArchiveExtractAllPrefetched(archive, directory, 1, prefetch, &error);
        ArchivePrefetchStop(prefetch);
        if (!ok) FwarcFailCode(archivePath, error);
    } else {
        ok = 1;
        // A directory target gets each member by its name inside it.
        PathMakeParents((std::string(directory) + "\\x").c_str());
        for (int i = 0; i < memberCount && ok; ++i) {
            if (!ArchiveFindEntry(archive, members[i]))
                ok = FwarcFail(members[i], "no such member");
            else if (!ArchiveExtractMember(archive, members[i], directory, 1, &error))
                ok = FwarcFailMember(archivePath, error, members[i]);
        }
    }
    LogSetFile(nullptr);
    CloseRead(archive);
    return ok;
}

int FwarcMain(int argc, char** argv) {
    if (argc >= 2 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"))) {
        FwarcPrintUsage();
        return 0;
    }
    if (argc < 2) {
        FwarcFail("usage", "fwarc create|list|test|extract|help ... (see --help)");
        return 1;
    }
    const char* command = argv[1];
    const char* archive;
    int verbose;
    int ok;
    // && keeps a command from running once its arguments have been refused, which leaves one error
    // line. For extract, argc is tested before argv[2] and argv[3] are read; the member names
    // after them are not tested, so one beginning with "-" can be given.
    if (!strcmp(command, "create"))
        ok = FwarcCreate(argc - 2, argv + 2);
    else if (!strcmp(command, "list"))
        ok = ParseArchiveArguments(command, argc - 2, argv + 2, &archive, &verbose) &&
             FwarcList(archive, verbose);
    else if (!strcmp(command, "test"))
        ok = ParseArchiveArguments(command, argc - 2, argv + 2, &archive, &verbose) &&
             FwarcTest(archive, verbose);
    else if (!strcmp(command, "extract") && argc >= 4 && !IsOption(argv[2]) && !IsOption(argv[3]))
        ok = FwarcExtract(argv[2], argv[3], argc - 4, argv + 4);
    else if (!strcmp(command, "help") && argc <= 3)
        ok = FwarcHelp(argc == 3 ? argv[2] : nullptr);
    else
        ok = FwarcFail(command, "unknown command or wrong arguments (see --help)");
    return ok ? 0 : 1;
}
