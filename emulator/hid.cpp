// Test-only hid.dll: each HidD_* call is one request and one reply on the
// device pipe the program opened (see wire.h). A pipe that breaks (the
// device left the bus) makes the call fail, as a vanished device does.
#include <windows.h>
extern "C" {
#include <hidsdi.h>
}

#include <string.h>

#include "wire.h"

namespace {

const GUID hidGuid = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

bool readExactly(HANDLE device, uint8_t *buffer, DWORD size)
{
    DWORD done = 0;
    while (done < size) {
        DWORD got = 0;
        if (!ReadFile(device, buffer + done, size - done, &got, nullptr) && GetLastError() != ERROR_MORE_DATA)
            return false;
        if (got == 0)
            return false;
        done += got;
    }
    return true;
}

// One exchange. reply gets the payload (at most wireMaxPayload bytes);
// returns its length, or -1 on a broken pipe or a failure reply.
int exchange(HANDLE device, int operation, const void *payload, int length, uint8_t *reply)
{
    if (length < 0 || length > wireMaxPayload)
        return -1;
    uint8_t request[wireMaxMessage];
    wirePutHeader(request, operation, length);
    if (length)
        memcpy(request + wireHeaderSize, payload, length);
    DWORD written = 0;
    if (!WriteFile(device, request, wireHeaderSize + length, &written, nullptr) ||
        written != (DWORD)(wireHeaderSize + length))
        return -1;
    uint8_t header[wireHeaderSize];
    if (!readExactly(device, header, wireHeaderSize))
        return -1;
    int replyLength = wireLength(header);
    if (replyLength > wireMaxPayload)
        return -1;
    if (replyLength && !readExactly(device, reply, replyLength))
        return -1;
    return header[0] == wireReplyOk ? replyLength : -1;
}

BOOLEAN getString(HANDLE device, int operation, PVOID buffer, ULONG bufferLength)
{
    uint8_t units[wireMaxPayload];
    int length = exchange(device, operation, nullptr, 0, units);
    if (length < 0) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    // The units, then a zero unit; what does not fit the buffer is cut off.
    uint8_t *out = (uint8_t *)buffer;
    ULONG total = (ULONG)length + 2;
    ULONG copy = total < bufferLength ? total : bufferLength & ~1UL;
    for (ULONG i = 0; i < copy; i++)
        out[i] = i < (ULONG)length ? units[i] : 0;
    return TRUE;
}

}  // namespace

extern "C" {

void NTAPI HidD_GetHidGuid(LPGUID guid)
{
    if (guid)
        *guid = hidGuid;
}

BOOLEAN NTAPI HidD_GetAttributes(HANDLE device, PHIDD_ATTRIBUTES attributes)
{
    uint8_t ids[wireMaxPayload];
    if (!attributes || exchange(device, wireOpAttributes, nullptr, 0, ids) != 6) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    attributes->Size = sizeof(HIDD_ATTRIBUTES);
    attributes->VendorID = (USHORT)(ids[0] | ids[1] << 8);
    attributes->ProductID = (USHORT)(ids[2] | ids[3] << 8);
    attributes->VersionNumber = (USHORT)(ids[4] | ids[5] << 8);
    return TRUE;
}

BOOLEAN NTAPI HidD_GetManufacturerString(HANDLE device, PVOID buffer, ULONG bufferLength)
{
    if (!buffer)
        return FALSE;
    return getString(device, wireOpManufacturer, buffer, bufferLength);
}

BOOLEAN NTAPI HidD_GetProductString(HANDLE device, PVOID buffer, ULONG bufferLength)
{
    if (!buffer)
        return FALSE;
    return getString(device, wireOpProduct, buffer, bufferLength);
}

// The class driver sizes feature transfers by the report's declared length
// (wireFeatureReportLength): a shorter buffer fails without reaching the
// device, a longer one is cut to it, for a get as for a set; the bytes of
// a longer get buffer past it are left as they were.
BOOLEAN NTAPI HidD_SetFeature(HANDLE device, PVOID report, ULONG length)
{
    uint8_t reply[wireMaxPayload];
    if (!report || length < wireFeatureReportLength) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    if (exchange(device, wireOpSetFeature, report, wireFeatureReportLength, reply) < 0) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    return TRUE;
}

// A reply shorter than the report fails: the caller could not tell the
// bytes that came from the ones that did not.
BOOLEAN NTAPI HidD_GetFeature(HANDLE device, PVOID report, ULONG length)
{
    uint8_t reply[wireMaxPayload];
    if (!report || length < wireFeatureReportLength) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    if (exchange(device, wireOpGetFeature, report, wireFeatureReportLength, reply) != wireFeatureReportLength) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    memcpy(report, reply, wireFeatureReportLength);
    return TRUE;
}

}  // extern "C"
