// The health verdict over arbitrary sequences of cycles: only the four
// answers it has, an event only when the verdict changes, never a hold in
// a dry run, while set aside, or before the grace and a whole maximum age
// without a touch have passed.
#include <stdlib.h>
#include <string.h>
#include "events.h"
#include "health.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    HealthSettings settings = {(data[0] & 1) != 0, 15u + data[1] % 200, (uint32_t)data[2] * 3, (data[0] & 2) != 0};
    uint32_t resets = data[3] % 6;
    HealthState state;
    memset(&state, 0, sizeof state);
    int64_t now = 1000000, start = now, lastTouch = now;
    bool began = (data[0] & 4) != 0;  // the service's start before the first look
    if (began)
        healthBegin(&state, start);
    int64_t mtime = 0;
    bool seen = false, failed = false, setAside = false;
    for (size_t i = 4; i + 2 < size; i += 3) {
        now += (int64_t)(data[i] | (data[i + 1] & 0x3f) << 8) * 10;  // up to 164 s a step
        bool readable = (data[i + 2] & 1) != 0;
        bool touch = (data[i + 2] & 2) != 0;
        bool first = i == 4;
        if (readable && touch)
            mtime += (data[i + 2] & 4) ? 3600 : -3600;  // clock jumps either way
        // A touch always differs from the last time seen; so does a first sight
        // after the start.
        bool changed = !first && readable && (touch || !seen);
        if (changed || first)
            lastTouch = now;
        if (first && !began)
            start = now;
        if (readable)
            seen = true;

        int event = -1;
        int result = healthStep(&state, &settings, now, readable, mtime, resets, &event);
        if (result != healthFeed && result != healthHold)
            abort();
        if (!settings.on) {
            if (result != healthFeed || event != 0)
                abort();
            continue;
        }
        switch (event) {
        case 0:
            break;
        case eventChecksSetAside:
            if (!first || resets < healthLoopGuardResets)
                abort();
            setAside = true;
            break;
        case eventCheckFailed:
            if (failed || setAside)
                abort();
            failed = true;
            break;
        case eventHealthyAgain:
            if (!failed && !setAside)
                abort();
            if (!changed)
                abort();
            failed = setAside = false;
            break;
        default:
            abort();
        }
        if (first && resets >= healthLoopGuardResets && event != eventChecksSetAside)
            abort();
        if (result == healthHold && (settings.dryRun || setAside || !failed))
            abort();
        if (failed && (now - start < (int64_t)(settings.bootGraceS + settings.maxAgeS) * 1000 ||
                       now - lastTouch < (int64_t)settings.maxAgeS * 1000))
            abort();
        if (!failed && !setAside && !settings.dryRun && result != healthFeed)
            abort();
    }
    return 0;
}
