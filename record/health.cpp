// The health file's verdict. A failure needs the file unchanged for the
// whole maximum age, counted from the grace's end at the earliest, so a
// slow boot or one late touch is never a reset; a touch ends it at once.
#include "health.h"

#include "events.h"

bool healthMaxAgeValid(uint64_t seconds)
{
    return seconds >= healthMaxAgeMinS && seconds <= healthMaxAgeMaxS;
}

bool healthBootGraceValid(uint64_t seconds)
{
    return seconds <= healthBootGraceMaxS;
}

void healthBegin(HealthState *state, int64_t nowMs)
{
    state->begun = true;
    state->startMs = nowMs;
}

// The first step: the file is taken as found (a file left from before is
// no touch), and the record decides whether the checks are set aside for
// this boot.
static int firstLook(HealthState *state, int64_t nowMs, bool readable, int64_t mtime, uint32_t checkResetsInARow,
                     int *event)
{
    if (!state->begun)
        healthBegin(state, nowMs);
    state->looked = true;
    state->lastChangeMs = nowMs;
    state->haveMtime = readable;
    state->lastMtime = readable ? mtime : 0;
    state->failed = false;
    state->setAside = checkResetsInARow >= healthLoopGuardResets;
    if (state->setAside)
        *event = eventChecksSetAside;
    return healthFeed;
}

int healthStep(HealthState *state, const HealthSettings *settings, int64_t nowMs, bool readable, int64_t mtime,
               uint32_t checkResetsInARow, int *event)
{
    *event = 0;
    if (!settings->on)
        return healthFeed;
    if (!state->looked)
        return firstLook(state, nowMs, readable, mtime, checkResetsInARow, event);

    // Only "changed or not": an mtime an hour ahead or behind is a touch
    // like any other, and an unreadable moment keeps the last one seen.
    bool touched = readable && (!state->haveMtime || mtime != state->lastMtime);
    if (touched) {
        state->haveMtime = true;
        state->lastMtime = mtime;
        state->lastChangeMs = nowMs;
    }
    if (state->setAside) {
        if (touched) {
            state->setAside = false;
            *event = eventHealthyAgain;
        }
        return healthFeed;
    }

    int64_t countedFrom = state->startMs + (int64_t)settings->bootGraceS * 1000;
    if (state->lastChangeMs > countedFrom)
        countedFrom = state->lastChangeMs;
    bool stale = nowMs - countedFrom >= (int64_t)settings->maxAgeS * 1000;
    if (stale && !state->failed) {
        state->failed = true;
        *event = eventCheckFailed;
    } else if (!stale && state->failed) {
        state->failed = false;
        *event = eventHealthyAgain;
    }
    return state->failed && !settings->dryRun ? healthHold : healthFeed;
}
