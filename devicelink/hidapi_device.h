// Finding the device with hidapi (hidraw back end, Linux) and moving its
// feature reports: the same routines and results as hiddata on Windows,
// with the search's rules shared through devicesearch.
#pragma once
#include <hidapi/hidapi.h>
#include "protocol.h"

// The search; on usbOk the accepted device is in *device. Either name may
// be null: the first device with both ids is then taken unread. A node
// with the right ids that this user may not open gives usbAccessDenied.
// The strings are read in the process's LC_CTYPE, which the program sets
// to a UTF-8 locale at start: in "C" a non-ASCII string reads as empty.
int usbhidOpenDevice(hid_device **device, int vendorId, const char *vendorName, int productId, const char *productName);

void usbhidCloseDevice(hid_device *device);
// 0 when the driver accepted the report (byte 0 the report id), usbIoError otherwise.
int usbhidSetReport(hid_device *device, char *buffer, int length);
// Stores reportNumber in byte 0, then reads *length bytes; *length is
// left as it was. A reply of fewer bytes is usbIoError, as a refusal is.
int usbhidGetReport(hid_device *device, int reportNumber, char *buffer, int *length);
