// The 28-byte status message: the DeviceStatus fields in order, each a
// little-endian signed 32-bit value. Portable.
#pragma once
#include "protocol.h"

enum { relayMessageSize = 28 };

void encodeRelayMessage(const DeviceStatus *status, uint8_t *message);
void decodeRelayMessage(const uint8_t *message, DeviceStatus *status);
// 1 when every field lies in the range of the report bytes it is decoded
// from (0-65535 for the autostart countdown, 0-255 for the others): what a
// device can report. Any local process may write to the mailslot; a
// message no device could have sent is not the device's state.
int relayStatusPlausible(const DeviceStatus *status);
