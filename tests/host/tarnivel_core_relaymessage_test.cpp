// The relay message's bytes, round trip and negative values.
#include <gtest/gtest.h>
#include <string.h>
#include "relaymessage.h"
#include "statuscheck.h"

TEST(RelayMessage, EncodesFieldsInRecordOrderLittleEndian)
{
    DeviceStatus status = {60, 300, 60, 5, 0, 0, 0};
    uint8_t message[relayMessageSize + 4];
    memset(message, 0xAA, sizeof message);
    encodeRelayMessage(&status, message);
    const uint8_t expected[relayMessageSize] = {0x3C, 0, 0, 0, 0x2C, 0x01, 0, 0, 0x3C, 0, 0, 0, 0x05, 0, 0, 0};
    EXPECT_EQ(0, memcmp(expected, message, relayMessageSize));
    // Nothing past the 28 bytes is touched.
    for (int i = relayMessageSize; i < (int)sizeof message; i++)
        EXPECT_EQ(0xAA, message[i]) << i;
}

TEST(RelayMessage, DecodesTheExampleBytes)
{
    const uint8_t message[relayMessageSize] = {0x3C, 0, 0, 0, 0x2C, 0x01, 0, 0, 0x3C, 0, 0, 0, 0x05, 0, 0, 0};
    DeviceStatus status;
    memset(&status, 0x55, sizeof status);
    decodeRelayMessage(message, &status);
    EXPECT_EQ((DeviceStatus{60, 300, 60, 5, 0, 0, 0}), status);
}

TEST(RelayMessage, RoundTripsEveryFieldWithExtremeAndNegativeValues)
{
    // Each field gets a distinct value so a swapped pair shows.
    const DeviceStatus cases[] = {
        {1, 2, 3, 4, 5, 6, 7},
        {-1, INT32_MIN, INT32_MAX, -256, 65535, -65536, 0x01020304},
        {0, 0, 0, 0, 0, 0, 0},
    };
    for (const DeviceStatus &status : cases) {
        uint8_t message[relayMessageSize];
        encodeRelayMessage(&status, message);
        DeviceStatus back;
        decodeRelayMessage(message, &back);
        EXPECT_EQ(status, back);
    }
}

TEST(RelayMessage, NegativeValueBytes)
{
    DeviceStatus status = {-1, -2, 0, 0, 0, 0, INT32_MIN};
    uint8_t message[relayMessageSize];
    encodeRelayMessage(&status, message);
    const uint8_t minusOne[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    const uint8_t minusTwo[4] = {0xFE, 0xFF, 0xFF, 0xFF};
    const uint8_t minimum[4] = {0x00, 0x00, 0x00, 0x80};
    EXPECT_EQ(0, memcmp(minusOne, message, 4));
    EXPECT_EQ(0, memcmp(minusTwo, message + 4, 4));
    EXPECT_EQ(0, memcmp(minimum, message + 24, 4));
}

// Each field at the edges of the report bytes it comes from; a message
// with any field outside them is not something a device can send.
TEST(RelayMessage, PlausibleOnlyWithinTheReportBytesRanges)
{
    const DeviceStatus highest = {255, 65535, 255, 255, 255, 255, 255};
    const DeviceStatus lowest = {0, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(relayStatusPlausible(&highest));
    EXPECT_TRUE(relayStatusPlausible(&lowest));
    const int32_t highestOf[7] = {255, 65535, 255, 255, 255, 255, 255};
    for (int field = 0; field < 7; field++) {
        for (int32_t bad : {-1, highestOf[field] + 1, INT32_MIN, INT32_MAX}) {
            DeviceStatus status = lowest;
            int32_t *fields[7] = {&status.resetCountdown,
                                  &status.autostartCountdown,
                                  &status.eepromResetDelay,
                                  &status.eepromAutostartDelay,
                                  &status.triggeredLastSession,
                                  &status.statusByte8,
                                  &status.buttonBits};
            *fields[field] = bad;
            EXPECT_FALSE(relayStatusPlausible(&status)) << "field " << field << " = " << bad;
            // The same field at its highest is fine.
            *fields[field] = highestOf[field];
            EXPECT_TRUE(relayStatusPlausible(&status)) << "field " << field;
        }
    }
    // The autostart countdown's two bytes: 256 is a countdown, not a byte.
    const DeviceStatus twoBytes = {0, 256, 0, 0, 0, 0, 0};
    EXPECT_TRUE(relayStatusPlausible(&twoBytes));
    const DeviceStatus resetPastAByte = {256, 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(relayStatusPlausible(&resetPastAByte));
}
