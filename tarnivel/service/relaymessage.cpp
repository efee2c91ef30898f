// The 28-byte status message: encoding and decoding.
#include "relaymessage.h"

// Carries a DeviceStatus as seven consecutive 4-byte groups and back, giving the same bytes
// whatever the machine's own byte order. Encoder and decoder must keep the same offsets. Decoding
// accepts any bytes, so the range test is a separate step to run on its result.
static void putLittle32(uint8_t *out, int32_t value)
{
    // Unsigned, so the shifts work on the plain bit pattern: -2 becomes 0xFFFFFFFE and goes out as
    // FE FF FF FF.
    uint32_t v = (uint32_t)value;
    out[0] = (uint8_t)v;
    out[1] = (uint8_t)(v >> 8);
    out[2] = (uint8_t)(v >> 16);
    out[3] = (uint8_t)(v >> 24);
}

static int32_t getLittle32(const uint8_t *in)
{
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would
    // shift into the sign bit.
    uint32_t v = in[0] | (uint32_t)in[1] << 8 | (uint32_t)in[2] << 16 | (uint32_t)in[3] << 24;
    return (int32_t)v;
}

void encodeRelayMessage(const DeviceStatus *status, uint8_t *message)
{
    putLittle32(message + 0, status->resetCountdown);
    putLittle32(message + 4, status->autostartCountdown);
    putLittle32(message + 8, status->eepromResetDelay);
    putLittle32(message + 12, status->eepromAutostartDelay);
    putLittle32(message + 16, status->triggeredLastSession);
    putLittle32(message + 20, status->statusByte8);
    putLittle32(message + 24, status->buttonBits);
}

void decodeRelayMessage(const uint8_t *message, DeviceStatus *status)
{
    status->resetCountdown = getLittle32(message + 0);
    status->autostartCountdown = getLittle32(message + 4);
    status->eepromResetDelay = getLittle32(message + 8);
    status->eepromAutostartDelay = getLittle32(message + 12);
    status->triggeredLastSession = getLittle32(message + 16);
    status->statusByte8 = getLittle32(message + 20);
    status->buttonBits = getLittle32(message + 24);
}

static int inRange(int32_t value, int32_t highest)
{
    // Both ends are inclusive; four FF bytes decode to -1 and fail the lower test.
    return value >= 0 && value <= highest;
}

int relayStatusPlausible(const DeviceStatus *status)
{
    return inRange(status->resetCountdown, 0xFF) && inRange(status->autostartCountdown, 0xFFFF) &&
           inRange(status->eepromResetDelay, 0xFF) && inRange(status->eepromAutostartDelay, 0xFF) &&
           inRange(status->triggeredLastSession, 0xFF) && inRange(status->statusByte8, 0xFF) &&
           inRange(status->buttonBits, 0xFF);
}
