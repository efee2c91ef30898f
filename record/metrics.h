// The metrics file in Prometheus' text format, as node_exporter's and
// windows_exporter's textfile collectors read it. Portable.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct MetricsValues {
    bool devicePresent;
    uint32_t resets, inARow;
    int64_t lastResetTime;      // Unix s; 0 none
    int64_t lastHeartbeatTime;  // Unix s; 0 none yet
    uint64_t heartbeatFailures;
    const char *version;
    bool healthOn;  // the health lines only when on
    bool healthy;
    bool healthSetAside;
};

// The length written (a terminator written, not counted), 0 when capacity is too small.
size_t formatMetrics(const MetricsValues *values, char *out, size_t capacity);
