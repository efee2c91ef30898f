// The device search's rules; see devicesearch.h.
#include "devicesearch.h"
#include "protocol.h"

// Starts a search that then goes interface by interface: ids first, then the manufacturer and
// product strings in turn. The name pointers are kept, not copied, so both texts must outlive the
// search.
void deviceSearchBegin(DeviceSearch *search, int vendorId, const char *vendorName, int productId,
                       const char *productName)
{
    search->vendorId = vendorId;
    search->vendorName = vendorName;
    search->productId = productId;
    search->productName = productName;
    search->result = usbNotFound;
    search->stringsRead = 0;
}

int deviceSearchIds(DeviceSearch *search, bool readable, unsigned vendorId, unsigned productId)
{
    // The struct serves all interfaces, so a count left by the previous one must not carry over.
    search->stringsRead = 0;
    if (!readable || vendorId != (unsigned)search->vendorId || productId != (unsigned)search->productId)
        return searchPassOver;
    if (!search->vendorName || !search->productName)
        return searchAccept;
    return searchReadString;
}

int deviceSearchStringKind(const DeviceSearch *search)
{
    return search->stringsRead == 0 ? searchManufacturerString : searchProductString;
}

int deviceSearchString(DeviceSearch *search, const char *narrowed)
{
    const char *name = search->stringsRead == 0 ? search->vendorName : search->productName;
    if (!narrowed) {
        search->result = usbIoError;
        return searchPassOver;
    }
    if (!textEquals(narrowed, name)) {
        search->result = usbNotFound;
        return searchPassOver;
    }
    search->stringsRead++;
    // After the first match the count is 1 and the product string is asked for; at 2 both texts
    // have matched.
    return search->stringsRead == 2 ? searchAccept : searchReadString;
}

void deviceSearchDenied(DeviceSearch *search)
{
    search->result = usbAccessDenied;
}
