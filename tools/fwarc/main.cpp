// fwarc: the backup archive tool.
#include "fwarc.h"

int main(int argc, char** argv) {
    return FwarcMain(argc, argv);
}
