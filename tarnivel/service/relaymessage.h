// The 28-byte status message: the DeviceStatus fields in order, each a
// little-endian signed 32-bit value. Portable.
#pragma once
#include "protocol.h"

enum { relayMessageSize = 28 };

void encodeRelayMessage(const DeviceStatus *status, uint8_t *message);
void decodeRelayMessage(const uint8_t *message, DeviceStatus *status);
