// The report layouts and text narrowing, natively under the sanitizers.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>
#include "protocol.h"
#include "statuscheck.h"

TEST(Narrowing, KeepsLatin1AndMarksWiderUnits)
{
    // "Aé€" then U+1F600 as a surrogate pair, then the terminator.
    const uint16_t units[] = {0x41, 0xE9, 0x20AC, 0xD83D, 0xDE00, 0};
    // The units are laid down low byte first by hand, as USB sends them, so the test doesn't
    // depend on the host's byte order.
    char buffer[deviceStringBufferSize];
    memset(buffer, 0x55, sizeof buffer);
    for (unsigned i = 0; i < sizeof units / 2; i++) {
        buffer[2 * i] = (char)(units[i] & 0xFF);
        buffer[2 * i + 1] = (char)(units[i] >> 8);
    }
    convertUniToAscii(buffer, sizeof buffer);
    EXPECT_STREQ("A\xE9???", buffer);
}

TEST(Narrowing, UnterminatedBufferStaysInside)
{
    char buffer[8];
    // All eight bytes are text, so each unit is 0x7878 and becomes one mark; the four marks leave
    // room for the terminator in the same buffer.
    memset(buffer, 'x', sizeof buffer);  // four units 'xx', no zero unit
    convertUniToAscii(buffer, sizeof buffer);
    EXPECT_STREQ("????", buffer);
}

TEST(Narrowing, LongestDescriptorString)
{
    char buffer[deviceStringBufferSize] = {};
    // A descriptor's length byte allows at most 255 bytes; less the two header bytes, that holds
    // 126 whole units. The high bytes stay zero from the initializer.
    for (int i = 0; i < 126; i++)
        buffer[2 * i] = 'a' + i % 26;
    convertUniToAscii(buffer, sizeof buffer);
    EXPECT_EQ(126u, strlen(buffer));
    EXPECT_EQ('a', buffer[0]);
    EXPECT_EQ('a' + 125 % 26, buffer[125]);
}

// hidapi's wide characters (32 bits on Linux): a character outside the BMP
// is one unit, so one '?'. (The Windows build of this test has 16-bit ones.)
TEST(WideNarrowing, OneMarkPerCharacterAndBoundedOutput)
{
#if WCHAR_MAX > 0xFFFF
    const wchar_t beyondBmp = (wchar_t)0x1F600;
#else
    // Half of a surrogate pair is also a single unit above 0xFF, so the expected text is the same
    // for both widths.
    const wchar_t beyondBmp = (wchar_t)0xD83D;
#endif
    // Where wchar_t is signed, -5 is below 0x100 yet must still become a mark, so an upper limit
    // check alone would not do.
    const wchar_t text[] = {0x41, 0xE9, 0xFF, 0x100, beyondBmp, (wchar_t)-5, 0x42, 0};
    char out[16];
    memset(out, 0x55, sizeof out);
    convertWideToAscii(text, 8, out, sizeof out);
    EXPECT_STREQ("A\xE9\xFF???B", out);

    // Cut to the output's size, and to the count of units given.
    char small[4];
    // Four bytes hold three characters and the terminator.
    convertWideToAscii(text, 8, small, sizeof small);
    EXPECT_STREQ("A\xE9\xFF", small);
    convertWideToAscii(text, 2, out, sizeof out);
    EXPECT_STREQ("A\xE9", out);
    // Without a zero unit, the count of 3 is all that ends the reading.
    const wchar_t unterminated[] = {'a', 'b', 'c'};
    convertWideToAscii(unterminated, 3, out, sizeof out);
    EXPECT_STREQ("abc", out);
    char one[1] = {'x'};
    convertWideToAscii(text, 8, one, sizeof one);
    EXPECT_EQ(0, one[0]);
}

TEST(StatusDecoding, FieldsComeFromTheirBytes)
{
    // The fields don't follow the byte order: the 7 in byte 8 comes out before the 0x40, or 64, in
    // byte 7. The 0xFF bytes from index 9 on must not show in any field.
    const uint8_t report[16] = {0,    0x3C, 0x00, 0x00, 0x01, 0x05, 0x3C, 0x40,
                                0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    DeviceStatus s;
    decodeStatus(report, &s);
    EXPECT_EQ((DeviceStatus{60, 0, 60, 5, 1, 7, 64}), s);
}

TEST(StatusDecoding, AutostartIsLittleEndianAndNothingIsNegative)
{
    // 0x2C and 0x01 give 44 + 256 = 300. Bytes of 0xFF would turn into -1 if they were read as
    // signed.
    uint8_t report[9] = {0, 0xFF, 0x2C, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    DeviceStatus s;
    decodeStatus(report, &s);
    EXPECT_EQ(300, s.autostartCountdown);
    EXPECT_EQ(255, s.resetCountdown);
    EXPECT_EQ(255, s.buttonBits);
    report[2] = report[3] = 0xFF;
    decodeStatus(report, &s);
    EXPECT_EQ(65535, s.autostartCountdown);
}

TEST(CommandReports, ZeroFilledWithCommandAndLowArgumentBytes)
{
    uint8_t report[16];
    // The 0xAA fill makes any byte that the builder leaves unwritten show up in the comparison.
    memset(report, 0xAA, sizeof report);
    buildCommandReport(report, sizeof report, commandStoreDelays, 300, 5);
    // 300 is 0x12C, so only 44 is kept. The unlisted elements are zero, and the comparison covers
    // all 16 bytes.
    const uint8_t expected[16] = {0, 0x10, 44, 5};
    EXPECT_EQ(0, memcmp(expected, report, sizeof report));
}

TEST(TextEquals, ExactAndCaseSensitive)
{
    // A common prefix is not equality, and two empty texts are equal.
    EXPECT_TRUE(textEquals("Tarnivel", "Tarnivel"));
    EXPECT_FALSE(textEquals("Tarnivel", "tarnivel"));
    EXPECT_FALSE(textEquals("Tarnivel", "Tarnivel2"));
    EXPECT_FALSE(textEquals("", "x"));
    EXPECT_TRUE(textEquals("", ""));
}
