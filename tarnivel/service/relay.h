// The status mailslot from the service process to the window process.
#pragma once
#include "protocol.h"

// At most this many waiting messages are taken by one relayReceive. The
// service writes one every 5 s, so this clears the backlog of a window
// held up for five minutes in one tick, while a process that floods the
// mailslot as fast as it is read costs the window's thread no more than
// this many reads per tick (about 6 ms for 64 small ones under Wine:
// bench/relay); the rest waits for the next tick.
enum { relayDrainLimit = 64 };

// Service side, once a cycle: reads the status from the device into
// *status and writes it to the window's mailslot. Sends nothing when no
// window listens, the read fails or an earlier write still waits.
void relaySend(DeviceStatus *status);
// Window side: takes every waiting message, up to relayDrainLimit, and
// returns 1 with *status filled from the newest plausible status among
// them; 0 with *status as it was when there was none. The first call
// creates the mailslot.
int relayReceive(DeviceStatus *status);
