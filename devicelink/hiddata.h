// Finding the device among the HID interfaces and moving feature reports.
// One source and one form serve both programs: hid.dll and setupapi.dll
// are bound at run time from the system folder.
#pragma once
#include <windows.h>
#include "protocol.h"

// The search; on usbOk the accepted handle is in *device, otherwise *device
// is left as it was. Either name may be null: the first device with both
// ids is then taken unread. usbNoHidLibrary when hid.dll or setupapi.dll
// can't be bound.
int usbhidOpenDevice(HANDLE *device, int vendorId, const char *vendorName, int productId, const char *productName);

void usbhidCloseDevice(HANDLE device);
// 0 when the driver accepted the report, usbIoError otherwise.
int usbhidSetReport(HANDLE device, char *buffer, int length);
// Stores reportNumber in byte 0, then reads *length bytes; *length is
// left as it was.
int usbhidGetReport(HANDLE device, int reportNumber, char *buffer, int *length);
// usbOk while the handle still reaches its device. The driver answers the
// attributes itself, so no report moves; usbIoError once it has gone.
int usbhidCheckDevice(HANDLE device);
