// tarniveld's health settings from its command line, and the health file
// as the daemon sees it each cycle. The verdict itself is record/health.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "health.h"

enum { healthPathCapacity = 256, healthProblemCapacity = 200 };

struct HealthConfig {
    HealthSettings settings;             // on only when every setting was usable
    char path[healthPathCapacity];       // the health file
    char problem[healthProblemCapacity]; // why a setting was refused; "" when none was
};

// A command line of health settings (some argument begins with "--health-"
// or "--boot-grace"): the daemon runs, whatever else it holds. Any other
// command line but --help or --version is a usage error, as it always was.
bool healthCommandLine(int argc, char **argv);

// The settings from the arguments after the program's name, checked
// against the file system as the daemon sees it at its start. A bad one
// leaves the checks off and its reason in config->problem.
void parseHealthSettings(int argc, char **argv, HealthConfig *config);

// The file's modification time now (ns, opaque); false when it cannot be read.
bool healthFileTime(const char *path, int64_t *mtime);

// The reason the check runner left beside the file (PATH.reason): its first
// line, printable, cut to fit; "" when there is none.
void readHealthReason(const char *path, char *out, size_t capacity);
