// Runs a companion tool's binary as a shell would, in this process's work
// directory with nothing on its standard input, and captures what it says.
#pragma once

#include "support/testenv.h"

#include <stdio.h>
#include <string>
#include <sys/wait.h>

struct ToolRun {
    int status; // the exit code, -1 when it did not exit
    std::string out;
    std::string err;
};

// `arguments` are shell words. Standard error goes through a file named
// after the binary in the work directory, so it never blocks the output pipe.
inline ToolRun TestRunTool(const std::string& binary, const std::string& arguments) {
    std::string name = binary.substr(binary.find_last_of('/') + 1);
    std::string errPath = TestWorkDir() + "/" + name + ".err";
    std::string command = "cd '" + TestWorkDir() + "' && " + binary + " " + arguments +
                          " </dev/null 2>'" + errPath + "'";
    ToolRun run{-1, "", ""};
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.out.append(buffer, got);
    int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = TestReadFile(errPath);
    return run;
}
