#include "cli/driver.h"
#include "removal/patch.h"

int main(int argc, char** argv) {
    int code = DriverRun(argc, argv);
    // The console handler rolls back and ends the process while it holds
    // this lock. Held from here to the end, the handler cannot begin while
    // the process exits (two exits at once would print the output twice),
    // and one that has begun ends the process before this returns.
    PatchTransactionLock();
    return code;
}
