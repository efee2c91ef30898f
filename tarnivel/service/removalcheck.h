// What a removal of the service should warn of before it goes on: the
// checks alone, without a window, so any caller that removes can ask.
#pragma once
#include <stdint.h>

struct RemovalWarnings {
    int32_t stopFailed;        // the last stop could not turn the timer off: it may still count
    int32_t autostartMinutes;  // the stored autostart delay, 0 when none is stored or known
};

// Asks the service manager for the last stop's outcome and the device for
// its stored delays. The device is read through deviceHandle, searched for
// when none is held, and kept (a window keeps its handle anyway).
RemovalWarnings checkRemoval();
