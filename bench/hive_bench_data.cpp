// Generating the benchmark's manifest, and writing a loaded tree as JSON.
#include "hive_bench_data.h"

#include "platform/win32.h"

#include <stdio.h>

namespace {

// `components` and `revisions` serve as divisors when the patches are written, so neither may be
// zero.
struct Shape {
    long patches;
    long components;
    long revisions; // per component
    long files;     // per revision
    long flat;      // children of the one wide Section
};

// The number of leading dots gives a line's depth in the tree. Nodes are counted by hand beside
// each print, one per line, so a line added to a format needs its count raised too.
long WriteManifest(FILE* out, const Shape& shape) {
    long nodes = 0;
    fprintf(out, "Product\n.LongName = \"Example Product\"\n.InstallDir=C:\\Prod\n"
                 ".BackupDir=C:\\Prod\\Backup\n.ServiceName=ExampleSvc\n");
    nodes += 5;
    fprintf(out, "Patches\n");
    ++nodes;
    for (long p = 0; p < shape.patches; ++p) {
        fprintf(out, ".Patch%06ld\n..AddRemoveKey=Patch%06ld\n..Uses\n", p, p);
        nodes += 3;
        // Patch 2 of 100 components uses 14, 15 and 16. The revision cycles from 1 to `revisions`:
        // with five, patch 4 gets 5 and patch 5 gets 1 again.
        for (int u = 0; u < 3; ++u, ++nodes)
            fprintf(out, "...comp%05ld=%ld\n", (p * 7 + u) % shape.components,
                    1 + p % shape.revisions);
    }
    fprintf(out, "Components\n");
    ++nodes;
    for (long c = 0; c < shape.components; ++c) {
        fprintf(out, ".comp%05ld\n..Current=%ld\n..Revisions\n", c, shape.revisions);
        nodes += 3;
        for (long r = 1; r <= shape.revisions; ++r) {
            fprintf(out, "...%ld\n....RefCount=1\n....Files\n", r);
            nodes += 3;
            // The wide Section is the file list of revision 1 of component 0; it replaces that
            // revision's usual files.
            long files = c == 0 && r == 1 ? shape.flat : shape.files;
            for (long f = 0; f < files; ++f, ++nodes)
                fprintf(out, ".....bin\\module%06ld.dll=%ld\n", f, 1000 + f);
        }
    }
    return nodes;
}

void JsonString(FILE* out, const char* text) {
    fputc('"', out);
    for (const unsigned char* c = (const unsigned char*)text; *c; ++c) {
        if (*c == '"' || *c == '\\')
            fprintf(out, "\\%c", *c);
        else if (*c < 0x20)
            fprintf(out, "\\u%04x", *c);
        else
            fputc(*c, out);
    }
    fputc('"', out);
}

// Recurses once per level of nesting. The separator is empty before the first node only, so an
// empty Section gives {}.
void JsonSection(FILE* out, Section section) {
    fputc('{', out);
    HiveIter iter;
    HiveIterBegin(&iter, section);
    const char* separator = "";
    while (HiveNode* node = HiveIterNext(&iter)) {
        fputs(separator, out);
        separator = ",";
        JsonString(out, HiveNodeName(node));
        fputc(':', out);
        if (Section inner = HiveNodeSection(node))
            JsonSection(out, inner);
        else
            JsonString(out, HiveNodeValue(node) ? HiveNodeValue(node) : "");
    }
    HiveIterEnd(&iter);
    fputc('}', out);
}

} // namespace

long BenchHiveGenerate(const char* path, long target, long* widest) {
    // Per component 5 revisions of 90 files; a tenth of the nodes in one
    // wide Section; the rest spread over patches and components.
    Shape shape = {0, 0, 5, 90, target / 10};
    // A component takes 5 * 93 + 3 nodes and its three patches 6 each, 486 together. For a target
    // of 1000000 that is 900000 / 486 + 1 = 1852 components; the added one keeps the count above
    // zero.
    shape.components = (target - shape.flat) / (5 * 93 + 3 + 6 * 3) + 1;
    shape.patches = shape.components * 3;
    *widest = shape.flat;
    FILE* out = RuntimeFopen(path, "w");
    if (!out) return -1;
    static char buffer[1 << 16];
    setvbuf(out, buffer, _IOFBF, sizeof buffer);
    long nodes = WriteManifest(out, shape);
    // Closing flushes what is still buffered, so a full disk may show only here.
    if (fclose(out) != 0) return -1;
    return nodes;
}

int BenchHiveWriteJson(Section section, const char* path) {
    FILE* out = RuntimeFopen(path, "wb");
    if (!out) return 0;
    static char buffer[1 << 16];
    setvbuf(out, buffer, _IOFBF, sizeof buffer);
    JsonSection(out, section);
    return fclose(out) == 0;
}
