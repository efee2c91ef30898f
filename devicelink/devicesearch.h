// The rules of the device search, shared by its two back ends (setupapi and
// hid.dll on Windows, hidapi on Linux): which interface is taken, in which
// order its strings are read, and what the search returns when none is.
// Portable: no Windows header, no C run-time.
#pragma once

// What the back end does next with the interface in hand.
enum {
    searchPassOver = 0,   // close it (if open) and go on with the next interface
    searchAccept = 1,     // the device: stop, keep it open
    searchReadString = 2  // read the string deviceSearchStringKind names, narrow it, hand it to deviceSearchString
};

enum { searchManufacturerString = 0, searchProductString = 1 };

struct DeviceSearch {
    int vendorId;
    const char *vendorName;  // either name null: the first interface with both ids is taken unread
    int productId;
    const char *productName;
    int result;       // what the search returns when no interface is accepted
    int stringsRead;  // strings of the current interface compared so far
};

void deviceSearchBegin(DeviceSearch *search, int vendorId, const char *vendorName, int productId,
                       const char *productName);

// An interface's ids; readable false when its attributes can't be had.
// The 16-bit ids are compared with the requested ones as unsigned values.
int deviceSearchIds(DeviceSearch *search, bool readable, unsigned vendorId, unsigned productId);

// Which string searchReadString asks for.
int deviceSearchStringKind(const DeviceSearch *search);

// The string asked for, narrowed, or null when it couldn't be read (the
// result becomes usbIoError). A string that differs makes it usbNotFound.
int deviceSearchString(DeviceSearch *search, const char *narrowed);

// An interface whose ids matched but whose node the user may not open
// (Linux permissions): the result becomes usbAccessDenied, unless a later
// interface with matching ids changes it.
void deviceSearchDenied(DeviceSearch *search);
