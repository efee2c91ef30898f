// The device's identity and its feature-report protocol. Portable: no
// Windows header, no C run-time, so both programs and the native tests
// share it.
#pragma once
#include <stdint.h>

#ifndef TARNIVEL_VENDOR_TEXT
#define TARNIVEL_VENDOR_TEXT "kavrel"
#endif

enum { deviceVendorId = 0x16C0, deviceProductId = 0x05DF };
static const char vendorText[] = TARNIVEL_VENDOR_TEXT;
static const char productText[] = "Tarnivel";

enum { reportIdNone = 0 };

enum {
    commandHeartbeat = 0x00,
    commandTimer = 0x01,
    commandStoreDelays = 0x10,
    commandEraseDelays = 0xFD,
    commandRestart = 0xFE,
    commandResetLine = 0xFF,
};

enum {
    usbOk = 0,
    usbAccessDenied = 1,
    usbIoError = 2,
    usbNotFound = 3,
    usbNoHidLibrary = 4,
};

// Report sizes: the device's feature report is 9 bytes (the report id and
// 8), which pindle and tarniveld move (hidraw hands a length to the device
// as it is); Tarnivel a 16-byte buffer whose tail is zero on send and
// ignored on read (HidD_SetFeature cuts it to the declared length).
enum { pindleReportSize = 9, deviceReportSize = 9, tarnivelReportSize = 16 };

// The 512-byte buffer a device string is read into (256 UTF-16 units).
enum { deviceStringBufferSize = 512 };

// The decoded status report. Field order is fixed: the relay message
// carries the fields in this order.
struct DeviceStatus {
    int32_t resetCountdown;
    int32_t autostartCountdown;
    int32_t eepromResetDelay;
    int32_t eepromAutostartDelay;
    int32_t triggeredLastSession;
    int32_t statusByte8;
    int32_t buttonBits;
};

// Zero-fills size bytes, then sets byte 1 to the command and bytes 2 and
// 3 to the low 8 bits of its arguments. size must be at least 4.
void buildCommandReport(uint8_t *report, int size, int command, int argument1, int argument2);

// Fills every field from bytes 1-8 of a status report (at least 9 bytes).
void decodeStatus(const uint8_t *report, DeviceStatus *status);

// Narrows UTF-16LE text in place to 8-bit text: units up to 0xFF are
// kept, every other unit becomes '?'. Stops at the first zero unit or at
// the end of the buffer, and always leaves a terminated string inside it.
void convertUniToAscii(char *buffer, int size);

// The same narrowing for text of wide characters as hidapi hands it over
// (32-bit on Linux, so a character outside the BMP is one unit and one
// '?'): reads at most units characters, up to the first zero, and writes
// at most size - 1 bytes and a terminator into out (size > 0).
void convertWideToAscii(const wchar_t *text, int units, char *out, int size);

// Exact, case-sensitive comparison of two terminated strings.
bool textEquals(const char *a, const char *b);
