// Stand-in until the events' own file arrives: the ids only.
#pragma once

enum EventId {
    eventReset = 1,
    eventNoStop = 2,
    eventStopCounting = 3,
    eventSleepCounting = 4,
    eventFeedLost = 5,
    eventFeedBack = 6,
    eventBootMargin = 7,
    eventCheckFailed = 8,
    eventHealthyAgain = 9,
    eventChecksSetAside = 10,
    eventBadSetting = 11,
    eventCount = 12
};
