// fwarc: the backup archive tool.
#include "fwarc.h"

#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        printf("fwarc %s\n", FW_VERSION);
        return 0;
    }
    return FwarcMain(argc, argv);
}
