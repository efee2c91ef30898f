// The service's reset record, its events and its metrics file: what the
// heartbeat loop calls after a cycle's heartbeat, kept out of the loop so
// that nothing here comes before one.
#pragma once
#include <windows.h>

// After a cycle's heartbeat, the device still held: whether it was found
// and whether the heartbeat got through. The session's first status read
// is the record step; every cycle may write the metrics file.
void serviceRecordCycle(bool found, bool fed);
// The service's stop, after its timer-off: 0, or the service-specific exit
// code of one that did not get through (event 3); unplugged when the
// device, found before, was not found at the stop, a clean stop that says
// so (a note). The session closes in the record either way: the service
// did stop.
void serviceRecordStop(DWORD failure, bool unplugged);
// A suspend whose timer-off did not get through (event 4).
void serviceRecordSuspendFailed(DWORD failure);
