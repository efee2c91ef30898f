// The status mailslot from the service process to the window process.
#pragma once
#include "protocol.h"

// Service side, once a cycle: reads the status from the device into
// *status and writes it to the window's mailslot. Sends nothing when no
// window listens, the read fails or an earlier write still waits.
void relaySend(DeviceStatus *status);
// Window side: 1 with *status filled when a message of the record's size
// was waiting; 0 otherwise. The first call creates the mailslot.
int relayReceive(DeviceStatus *status);
