// The events a user or a fleet acts on, each with its fixed id: the
// journal's MESSAGE_ID and priority, the event log's id (the number
// itself) and type. Portable.
#pragma once
#include <stdint.h>

enum EventId {
    eventReset = 1,            // the previous session ended in a reset by the timer
    eventNoStop = 2,           // the previous session ended without a stop
    eventStopCounting = 3,     // a stop or shutdown left the timer possibly counting
    eventSleepCounting = 4,    // a sleep began with the timer possibly counting
    eventFeedLost = 5,         // heartbeats no longer reach the device
    eventFeedBack = 6,         // heartbeats reach the device again
    eventBootMargin = 7,       // the autostart delay may reset this machine while it boots
    eventCheckFailed = 8,      // a health check failed: heartbeats held
    eventHealthyAgain = 9,     // the health check passes again
    eventChecksSetAside = 10,  // health checks set aside after resets in a row
    eventBadSetting = 11,      // a health setting is refused
    eventCount = 12
};

struct EventInfo {
    const char *messageId;  // 32 lowercase hex digits
    int priority;           // syslog: 3 err, 4 warning, 5 notice, 6 info
    int windowsType;        // 1 error, 2 warning, 4 information
};

// NULL outside 1..eventCount-1.
const EventInfo *eventInfo(int event);

// The boot's margin is short when an autostart is stored (minutes, not 0)
// and it plus the reset delay is under twice the time this boot took.
bool bootMarginShort(uint32_t secondsSinceBoot, uint32_t autostartMinutes, uint32_t resetDelaySeconds);
