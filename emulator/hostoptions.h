// The device host's command line and the files it starts from, the same
// for the Windows and the Linux host. Portable.
#pragma once
#include <string>

#include "rig.h"

struct HostOptions {
    std::string instanceName, scenarioPath, statePath, logPath;
    unsigned long parentId = 0;  // end when this process ends; 0: never
};

// Reads the options, the scenario and the state file into rig. Returns 0,
// or the exit status 2 after saying why on standard error (with the usage
// line for a bad command line).
int hostStart(int argc, char **argv, const char *programName, HostOptions &options, Rig &rig);
