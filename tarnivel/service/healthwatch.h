// The health check in the service's cycle: its settings read at the
// service's start, the health file's modification time looked at once a
// cycle, the verdict and its events.
#pragma once
#include <stdint.h>

// At the service's start: reads the settings; a bad one is said once and
// leaves the checks off.
void healthWatchStart();

// Each cycle, before the heartbeat: true when the heartbeat is to be held
// back for a failed check. The first look at the file waits for this
// session's reset record, whose count the loop guard needs; a failure, and
// a touch after it, go into the record.
bool healthWatchHolds();

// What the metrics show: checks on, and then healthy and set aside.
struct HealthView {
    bool on, healthy, setAside;
};
HealthView healthWatchView();
