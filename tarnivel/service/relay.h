// The status mailslot from the service process to the window process.
#pragma once
#include "protocol.h"

void relaySend(DeviceStatus *status);
int relayReceive(DeviceStatus *status);
