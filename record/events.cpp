// The events' fixed ids and severities (events.h). The ids are part of the
// interface: journal filters and fleet alerts are written against them.
#include "events.h"

static const EventInfo events[eventCount] = {
    {0, 0, 0},
    {"7bb678ab551d483a9e8c19e56b4af6e0", 4, 2},  // eventReset
    {"970937a8929d403eae03590874ba0670", 5, 4},  // eventNoStop
    {"7a9e57c743b742e1b3cd9e8eff15d808", 3, 1},  // eventStopCounting
    {"374fead837ec4466987707e79fe0dd6d", 3, 1},  // eventSleepCounting
    {"01eb389d9ea542659bbce78ed1db2d9f", 4, 2},  // eventFeedLost
    {"ea12d43e5673487db842f5eb2fc6b198", 6, 4},  // eventFeedBack
    {"c114d43cdb9d420c9d4d92255bdf39fa", 4, 2},  // eventBootMargin
    {"a890f55ea3e8435a82d0c00868aa4cab", 3, 1},  // eventCheckFailed
    {"9e7a8a0f3d1d4c668fbcea866bba7975", 6, 4},  // eventHealthyAgain
    {"725f6acada2e4be3bfbff6a3695f7e96", 4, 2},  // eventChecksSetAside
    {"0e81d413e95443e7a17c188d8bbb8280", 3, 1},  // eventBadSetting
};

const EventInfo *eventInfo(int event)
{
    return event >= 1 && event < eventCount ? &events[event] : 0;
}

bool bootMarginShort(uint32_t secondsSinceBoot, uint32_t autostartMinutes, uint32_t resetDelaySeconds)
{
    if (autostartMinutes == 0)
        return false;
    uint64_t margin = (uint64_t)autostartMinutes * 60 + resetDelaySeconds;
    return margin < (uint64_t)secondsSinceBoot * 2;
}
