// tarniveld's health checks in its loop: the verdict of record/health on
// the file's time each cycle, its events in the journal, the reset record
// and the metrics. Kept out of the heartbeat loop itself.
#pragma once

#include "daemonrecord.h"
#include "health.h"
#include "healthfile.h"

struct DaemonHealth {
    const HealthConfig *config;  // NULL: no health settings given
    HealthState state;
};

// At the start: the grace begins, or a bad setting is said once (event 11).
void daemonHealthStart(DaemonHealth *health, const HealthConfig *config, DaemonRecord *record, int64_t nowMs);

// One look at the file, once this boot's record is known (the loop guard
// needs it): true when the checks hold the heartbeat back. Each change is
// one event, written to the record and the metrics.
bool daemonHealthHolds(DaemonHealth *health, DaemonRecord *record, int64_t nowMs);

// What the checks add to a cycle's STATUS=, or NULL.
const char *daemonHealthStatus(const DaemonHealth *health);
