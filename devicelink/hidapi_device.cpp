// The device search and the report transfers over hidapi. The rules are
// devicesearch's; only the calls are hidapi's: the interfaces come from
// hid_enumerate in its order, whose entries carry the ids, so only nodes
// with the right ids are opened (most hidraw nodes are root's alone).
#include "hidapi_device.h"

#include <errno.h>
#include <string.h>

#include "devicesearch.h"

// A device string in wide characters: as many units as the Windows form's
// 512-byte buffer, more than the 126 a USB string descriptor holds.
enum { wideStringUnits = deviceStringBufferSize / 2 };

// Reads the string the rules ask for into text, narrowed; false when it
// can't be read.
static bool readNarrowedString(hid_device *device, int kind, char *text, int size)
{
    wchar_t wide[wideStringUnits];
    int read = kind == searchManufacturerString ? hid_get_manufacturer_string(device, wide, wideStringUnits)
                                                : hid_get_product_string(device, wide, wideStringUnits);
    if (read != 0)
        return false;
    convertWideToAscii(wide, wideStringUnits, text, size);
    return true;
}

// Opens one enumerated interface whose ids matched and judges its
// strings: the open device when it is the one asked for, otherwise null.
static hid_device *tryInterface(const char *path, int step, DeviceSearch *search)
{
    errno = 0;
    hid_device *device = hid_open_path(path);
    if (!device) {
        // hidapi leaves open()'s errno; the node is there, this user may not use it.
        if (errno == EACCES || errno == EPERM)
            deviceSearchDenied(search);
        return NULL;
    }
    char text[wideStringUnits];
    while (step == searchReadString) {
        bool read = readNarrowedString(device, deviceSearchStringKind(search), text, sizeof text);
        step = deviceSearchString(search, read ? text : NULL);
    }
    if (step == searchAccept)
        return device;
    hid_close(device);
    return NULL;
}

int usbhidOpenDevice(hid_device **found, int vendorId, const char *vendorName, int productId, const char *productName)
{
    DeviceSearch search;
    deviceSearchBegin(&search, vendorId, vendorName, productId, productName);

    struct hid_device_info *list = hid_enumerate(0, 0);
    hid_device *device = NULL;
    const char *previousPath = NULL;
    for (struct hid_device_info *item = list; item && !device; item = item->next) {
        // A node with several top-level collections is listed once for
        // each; it is one interface.
        if (!item->path || (previousPath && strcmp(previousPath, item->path) == 0))
            continue;
        previousPath = item->path;
        int step = deviceSearchIds(&search, true, item->vendor_id, item->product_id);
        if (step != searchPassOver)
            device = tryInterface(item->path, step, &search);
    }
    hid_free_enumeration(list);

    if (!device)
        return search.result;
    *found = device;
    return usbOk;
}

void usbhidCloseDevice(hid_device *device)
{
    hid_close(device);
}

int usbhidSetReport(hid_device *device, char *buffer, int length)
{
    if (length < 1)
        return usbIoError;
    return hid_send_feature_report(device, (const unsigned char *)buffer, (size_t)length) < 0 ? usbIoError : usbOk;
}

int usbhidGetReport(hid_device *device, int reportNumber, char *buffer, int *length)
{
    if (*length < 1)
        return usbIoError;
    buffer[0] = (char)reportNumber;
    // hidraw returns what the device sent: fewer bytes than asked for are a
    // report cut short, whose missing bytes would read as zeros.
    int got = hid_get_feature_report(device, (unsigned char *)buffer, (size_t)*length);
    return got < *length ? usbIoError : usbOk;
}
