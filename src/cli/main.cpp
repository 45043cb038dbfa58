#include "cli/driver.h"

int main(int argc, char** argv) {
    return DriverRun(argc, argv);
}
