// The service's reset record, its events and its metrics file: what the
// heartbeat loop calls after a cycle's heartbeat, kept out of the loop so
// that nothing here comes before one.
#pragma once
#include <windows.h>
#include <stdint.h>

// After a cycle's heartbeat, the device still held: whether it was found
// and whether the heartbeat got through, or was held back by a failed
// health check (no failure of the device's). The session's first status
// read is the record step; every cycle may write the metrics file.
void serviceRecordCycle(bool found, bool fed, bool held);
// The service's stop, after its timer-off: 0, or the service-specific exit
// code of one that did not get through (event 3); unplugged when the
// device, found before, was not found at the stop, a clean stop that says
// so (a note). The session closes in the record either way: the service
// did stop.
void serviceRecordStop(DWORD failure, bool unplugged);
// A suspend whose timer-off did not get through (event 4).
void serviceRecordSuspendFailed(DWORD failure);

// For the health check: this session's check-caused resets in a row, once
// its record step is done (false before: the loop guard needs it).
bool serviceRecordCheckResets(uint32_t *count);
// A failed check stopped the feeding, with the check's reason (UTF-8, ""
// when none); or, stopped false, a touch resumed it (the reason is kept).
void serviceRecordCheckStopped(bool stopped, const char *reason);
