// The report layouts and text narrowing declared in protocol.h.
#include "protocol.h"

void buildCommandReport(uint8_t *report, int size, int command, int argument1, int argument2)
{
    for (int i = 0; i < size; i++)
        report[i] = 0;
    report[1] = (uint8_t)command;
    report[2] = (uint8_t)argument1;
    report[3] = (uint8_t)argument2;
}

void decodeStatus(const uint8_t *report, DeviceStatus *status)
{
    status->resetCountdown = report[1];
    status->autostartCountdown = report[2] + 256 * report[3];
    status->eepromResetDelay = report[6];
    status->eepromAutostartDelay = report[5];
    status->triggeredLastSession = report[4];
    status->statusByte8 = report[8];
    status->buttonBits = report[7];
}

void convertUniToAscii(char *buffer, int size)
{
    if (size <= 0)
        return;
    const uint8_t *in = (const uint8_t *)buffer;
    int units = size / 2;
    int out = 0;
    for (int i = 0; i < units; i++) {
        unsigned unit = in[2 * i] | (unsigned)in[2 * i + 1] << 8;
        if (unit == 0)
            break;
        // out <= i < 2 * i + 1, so the write never overtakes the read.
        buffer[out++] = unit <= 0xFF ? (char)unit : '?';
    }
    // Each unit takes two bytes and gives one, so out <= size / 2 and the
    // terminator always lands inside the buffer, even when no zero unit
    // was found.
    buffer[out] = 0;
}

void convertWideToAscii(const wchar_t *text, int units, char *out, int size)
{
    if (size <= 0)
        return;
    int length = 0;
    for (int i = 0; i < units && length < size - 1 && text[i] != 0; i++) {
        // Compared unsigned: a stray negative wchar_t is no Latin-1 character.
        uint32_t character = (uint32_t)text[i];
        out[length++] = character <= 0xFF ? (char)character : '?';
    }
    out[length] = 0;
}

bool textEquals(const char *a, const char *b)
{
    while (*a && *a == *b) {
        a++;
        b++;
    }
    return *a == *b;
}
