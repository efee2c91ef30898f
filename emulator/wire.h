// The messages between our hid.dll and the device host, one request and one
// reply per HID call on the device pipe. Both start with a 4-byte header:
// byte 0 the operation (request) or the outcome (reply), byte 1 zero,
// bytes 2-3 the payload length, little-endian.
#pragma once
#include <stdint.h>

enum {
    wireOpAttributes = 1,    // reply: vendor id, product id, version (3 x 16-bit LE)
    wireOpManufacturer = 2,  // reply: the string's UTF-16LE units, no zero unit
    wireOpProduct = 3,
    wireOpSetFeature = 4,  // request: the report; reply: empty
    wireOpGetFeature = 5,  // request: the caller's buffer; reply: the report, same length
};

enum { wireReplyOk = 0, wireReplyFailed = 1 };

enum {
    wireHeaderSize = 4,
    wireMaxReport = 256,  // longest feature report carried
    wireMaxUnits = 256,   // longest device string carried, in UTF-16 units
    wireMaxPayload = 512,
    wireMaxMessage = wireHeaderSize + wireMaxPayload,
};

// The feature report's length as every emulated interface declares it to
// the Windows class driver: the report id (always 0) and 8 data bytes.
enum { wireFeatureReportLength = 9 };

inline void wirePutHeader(uint8_t *message, int code, int length)
{
    message[0] = (uint8_t)code;
    message[1] = 0;
    message[2] = (uint8_t)(length & 0xFF);
    message[3] = (uint8_t)((length >> 8) & 0xFF);
}

inline int wireLength(const uint8_t *message)
{
    return message[2] | (message[3] << 8);
}
