#include "sleepstate.h"

#include <string.h>

// A sleep shorter than this can't be told from the time between reading
// the two clocks, and no sleep that matters is that short.
static const int64_t sleptAtLeastNs = 1000000000;

bool parseSleepRequest(const char *text, size_t size, SleepRequest *request)
{
    size_t at = 0;
    uint32_t number = 0;
    while (at < size && at < 9 && text[at] >= '0' && text[at] <= '9')
        number = number * 10 + (uint32_t)(text[at++] - '0');
    if (at == 0 || number == 0 || at >= size || text[at] != ' ')
        return false;
    const char *word = text + at + 1;
    size_t left = size - at - 1;
    int kind;
    if (left == 6 && memcmp(word, "sleep\n", 6) == 0)
        kind = sleepRequestSleep;
    else if (left == 5 && memcmp(word, "wake\n", 5) == 0)
        kind = sleepRequestWake;
    else
        return false;
    request->number = number;
    request->kind = kind;
    return true;
}

void startPauseClock(PauseClock *clock, int64_t monotonicNs, int64_t boottimeNs)
{
    clock->awakeFromNs = monotonicNs;
    clock->lookedNs = monotonicNs;
    clock->asleepNs = boottimeNs - monotonicNs;
}

bool pauseClockRanOut(PauseClock *clock, int64_t monotonicNs, int64_t boottimeNs, int64_t limitNs)
{
    int64_t asleep = boottimeNs - monotonicNs;
    // Slept since the last look: awake at most since then.
    if (asleep - clock->asleepNs >= sleptAtLeastNs)
        clock->awakeFromNs = clock->lookedNs;
    clock->asleepNs = asleep;
    clock->lookedNs = monotonicNs;
    return monotonicNs - clock->awakeFromNs >= limitNs;
}
