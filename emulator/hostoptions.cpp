// The device host's start: see hostoptions.h.
#include "hostoptions.h"

#include <stdio.h>
#include <stdlib.h>

namespace {

// One MiB is the most readFileAll accepts, for the scenario and the state file alike.
const size_t hostFileLimit = 1 << 20;

int usage(const char *programName, const char *why)
{
    fprintf(stderr,
            "devicehost: %s\nusage: %s --name <instance> --scenario <file> "
            "[--state <file>] [--log <file>] [--parent <pid>]\n",
            why, programName);
    return 2;
}

// Fails on a file that will not open, on a read error and above hostFileLimit; text may then hold
// part of the file. Binary mode leaves carriage returns in, which splitWords in rig.cpp drops as
// blanks.
bool readFileAll(const std::string &path, std::string &text)
{
    FILE *file = fopen(path.c_str(), "rb");
    if (!file)
        return false;
    text.clear();
    char buffer[4096];
    size_t got;
    // Reading stops once text has passed the limit, so a huge file costs at most one buffer beyond
    // it. A file of exactly the limit still passes.
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0 && text.size() <= hostFileLimit)
        text.append(buffer, got);
    bool ok = !ferror(file) && text.size() <= hostFileLimit;
    fclose(file);
    return ok;
}

}  // namespace

int hostStart(int argc, char **argv, const char *programName, HostOptions &options, Rig &rig)
{
    for (int i = 1; i < argc; i++) {
        std::string option = argv[i];
        // Options come in pairs, so a last word without a partner is refused before its name is
        // looked at. A repeated option keeps its last value.
        if (i + 1 >= argc)
            return usage(programName, "missing value");
        std::string value = argv[++i];
        if (option == "--name")
            options.instanceName = value;
        else if (option == "--scenario")
            options.scenarioPath = value;
        else if (option == "--state")
            options.statePath = value;
        else if (option == "--log")
            options.logPath = value;
        else if (option == "--parent")
            options.parentId = strtoul(value.c_str(), nullptr, 10);
        else
            return usage(programName, "unknown option");
    }
    if (!rigValidInstanceName(options.instanceName))
        return usage(programName, "--name: 1-64 letters, digits, '-', '_' or '.'");
    std::string scenario;
    if (options.scenarioPath.empty() || !readFileAll(options.scenarioPath, scenario))
        return usage(programName, "cannot read the scenario");
    std::string error;
    if (!rigParseScenario(rig, scenario, error)) {
        fprintf(stderr, "devicehost: %s: %s\n", options.scenarioPath.c_str(), error.c_str());
        return 2;
    }
    std::string state;
    // Must follow the scenario, because rigLoadState overwrites the delays of interfaces that
    // already exist. A state file that cannot be read is no error: the scenario's delays stand.
    if (!options.statePath.empty() && readFileAll(options.statePath, state))
        rigLoadState(rig, state);
    rig.keepUnwritten = !options.logPath.empty();
    return 0;
}
