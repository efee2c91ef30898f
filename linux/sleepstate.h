// The sleep handshake's decisions, apart from the daemon's I/O: the
// request tarnivel-sleep leaves for tarniveld, and the clock that ends a
// pause no wake ended.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum { sleepRequestSleep = 1, sleepRequestWake = 2 };

// One request: its number (1-999999999, new for each request in a daemon's
// life) and what it asks.
struct SleepRequest {
    uint32_t number;
    int kind;
};

// The request file's text: "N sleep" or "N wake" and one line end, nothing
// else. False for anything other.
bool parseSleepRequest(const char *text, size_t size, SleepRequest *request);

// The pause's clock: the monotonic clock stands still while the machine
// sleeps and the boot-time clock does not, so a growth of their difference
// is a sleep. Only awake time since the last sleep counts toward the limit:
// the short wakes inside one suspend-then-hibernate never add up to it.
struct PauseClock {
    int64_t awakeFromNs;  // monotonic: the awake time counts from here
    int64_t lookedNs;     // monotonic time of the last look
    int64_t asleepNs;     // boot-time minus monotonic at that look
};

void startPauseClock(PauseClock *clock, int64_t monotonicNs, int64_t boottimeNs);

// Looks at both clocks again; true once the machine has been awake for
// limitNs with no sleep in between.
bool pauseClockRanOut(PauseClock *clock, int64_t monotonicNs, int64_t boottimeNs, int64_t limitNs);
