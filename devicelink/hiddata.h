// Finding the device among the HID interfaces and moving feature reports.
// One source serves both programs: pindle links hid.dll and setupapi at
// build time and uses the ANSI calls; Tarnivel (HIDDATA_RUNTIME_BINDING)
// binds hid.dll at run time, uses the wide calls and keeps the accepted
// handle in deviceHandle.
#pragma once
#include <windows.h>
#include "protocol.h"

#ifdef HIDDATA_RUNTIME_BINDING

// The search; on usbOk the handle is in deviceHandle (connection.h). usbNoHidLibrary
// when hid.dll can't be bound.
int usbhidOpenDevice(int vendorId, const char *vendorName, int productId, const char *productName);

#else

// The search; on usbOk the accepted handle is in *device. Either name may
// be null: the first device with both ids is then taken unread.
int usbhidOpenDevice(HANDLE *device, int vendorId, const char *vendorName, int productId, const char *productName);

#endif

void usbhidCloseDevice(HANDLE device);
// 0 when the driver accepted the report, usbIoError otherwise.
int usbhidSetReport(HANDLE device, char *buffer, int length);
// Stores reportNumber in byte 0, then reads *length bytes; *length is
// left as it was.
int usbhidGetReport(HANDLE device, int reportNumber, char *buffer, int *length);
// usbOk while the handle still reaches its device. The driver answers the
// attributes itself, so no report moves; usbIoError once it has gone.
int usbhidCheckDevice(HANDLE device);
