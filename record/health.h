// The health file's verdict, one cycle at a time: feed the device or hold
// back. Pure: the caller reads the clock and the file's modification time
// and passes them in; nothing here needs the C run-time.
#pragma once

#include <stdint.h>

// The settings' ranges in seconds.
enum {
    healthMaxAgeMinS = 15,
    healthMaxAgeMaxS = 86400,
    healthMaxAgeDefaultS = 120,
    healthBootGraceMaxS = 3600,
    healthBootGraceDefaultS = 600,
};

// Check-caused resets in a row after which the checks are set aside.
enum { healthLoopGuardResets = 3 };

struct HealthSettings {
    bool on;
    uint32_t maxAgeS;     // healthMaxAgeMinS..healthMaxAgeMaxS
    uint32_t bootGraceS;  // 0..healthBootGraceMaxS
    bool dryRun;          // say it, never hold
};

// All times monotonic ms. Zero-initialised is a fresh state. The grace
// begins at healthBegin (the service's start), or at the first step when
// none came; the first step takes the file as it finds it, without calling
// that a touch, and the record's count as it is then.
struct HealthState {
    bool begun;
    int64_t startMs;       // when the grace began
    bool looked;           // the first step has come
    bool haveMtime;        // an mtime has been seen
    int64_t lastMtime;     // the last one seen (opaque)
    int64_t lastChangeMs;  // when it was last seen to change; startMs before that
    bool failed;           // unchanged for the whole maximum age
    bool setAside;         // the loop guard holds the checks off until a touch
};

enum { healthFeed = 0, healthHold = 1 };

// One cycle: now, whether the file could be read and its modification time
// (any unit: only "changed or not" is used, so a wall-clock jump never
// reads as an old file or a fresh one), and the record's check-caused
// resets in a row. Returns healthFeed or healthHold; *event is the event
// raised this cycle (eventCheckFailed, eventHealthyAgain,
// eventChecksSetAside) or 0: once per change, never per cycle.
// The service's start: the grace begins. The first step may come later,
// once the record of this boot is known (the loop guard needs it).
void healthBegin(HealthState *state, int64_t nowMs);

int healthStep(HealthState *state, const HealthSettings *settings, int64_t nowMs, bool readable, int64_t mtime,
               uint32_t checkResetsInARow, int *event);

// The settings' values as the platforms take them: true when in range.
bool healthMaxAgeValid(uint64_t seconds);
bool healthBootGraceValid(uint64_t seconds);
