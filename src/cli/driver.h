// The run: options, manifest, settings, the uninstall entry step, the
// listing and the removal step. The result is the process exit code.
#pragma once

int DriverRun(int argc, char** argv);

// The exit codes a deployment agent reads (the platform installer's), which
// -e makes the run end with instead of 0.
enum DriverAgentCode {
    DriverAgentDone = 0,           // every selected patch removed
    DriverAgentRestart = 3010,     // removed; files wait for the next restart
    DriverAgentInterrupted = 1602, // interrupted and rolled back
    DriverAgentFailed = 1603,      // a removal failed (rolled back, or not wholly)
    DriverAgentNoMatch = 1605,     // no installed patch matches
    DriverAgentBusy = 1618,        // another removal of the product is in progress
};

// The exit code of a run that the console interrupted: -1, or with -e 1602
// when the rollback put everything back and 1603 when it did not; an
// interrupt after a lone -r had completed (`completed`) gives that
// removal's own code, 0 or (files waiting for the restart) 3010.
int DriverInterruptExit(int rolledBack, int completed, int filesPending);
