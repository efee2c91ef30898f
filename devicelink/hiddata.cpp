// The HID access routines of both programs. Tarnivel's form
// (HIDDATA_RUNTIME_BINDING) binds hid.dll at run time and uses the wide
// set-up calls; pindle's form takes the same six functions from its import
// table and uses the ANSI calls. Everything else is one code path.
//
// Only Win32 here: Tarnivel has no C run-time, so no malloc, no string
// functions and nothing that needs a static constructor.
#include "hiddata.h"
#include "devicesearch.h"
#include <setupapi.h>
extern "C" {
#include <hidsdi.h>
}

#ifdef HIDDATA_RUNTIME_BINDING
typedef SP_DEVICE_INTERFACE_DETAIL_DATA_W InterfaceDetail;
typedef WCHAR PathChar;
#define hidGetClassDevs SetupDiGetClassDevsW
#define hidGetInterfaceDetail SetupDiGetDeviceInterfaceDetailW
#define hidCreateFile CreateFileW
#else
typedef SP_DEVICE_INTERFACE_DETAIL_DATA_A InterfaceDetail;
typedef CHAR PathChar;
#define hidGetClassDevs SetupDiGetClassDevsA
#define hidGetInterfaceDetail SetupDiGetDeviceInterfaceDetailA
#define hidCreateFile CreateFileA
#endif

// The six functions of hid.dll the routines call, and nothing else: each
// slot of the table and the function that fills it.
#define HID_FUNCTIONS(X)                                 \
    X(getHidGuid, HidD_GetHidGuid)                       \
    X(getManufacturerString, HidD_GetManufacturerString) \
    X(getProductString, HidD_GetProductString)           \
    X(getAttributes, HidD_GetAttributes)                 \
    X(getFeature, HidD_GetFeature)                       \
    X(setFeature, HidD_SetFeature)

struct HidFunctions {
#define HID_SLOT(slot, function) decltype(&function) slot;
    HID_FUNCTIONS(HID_SLOT)
#undef HID_SLOT
};

// Zero-initialised data only: no constructor runs before the first search.
static HidFunctions hid;
static bool hidBound;

#ifdef HIDDATA_RUNTIME_BINDING

static HMODULE hidModule;

template <typename Function> static bool lookUpHidFunction(Function *slot, const char *name)
{
    FARPROC address = GetProcAddress(hidModule, name);
    if (!address)
        return false;
    // Through the generic function type, which converts without a warning.
    *slot = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
    return true;
}

static const WCHAR hidFileName[] = L"\\hid.dll";
enum { hidPathBufferSize = MAX_PATH };

// hid.dll by its full path in the system folder: a bare name would take a
// hid.dll planted beside the program first, and run it with our rights.
// Its own imports are then looked up from that folder too. Null when the
// folder can't be had or its path doesn't fit.
static HMODULE loadSystemHidLibrary()
{
    WCHAR path[hidPathBufferSize];
    const UINT nameLength = sizeof hidFileName / sizeof hidFileName[0] - 1;
    UINT length = GetSystemDirectoryW(path, hidPathBufferSize);
    if (length == 0 || length + nameLength >= hidPathBufferSize)
        return NULL;
    for (UINT i = 0; i <= nameLength; ++i)
        path[length + i] = hidFileName[i];
    return LoadLibraryExW(path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
}

// Loads hid.dll once and keeps it for the process. A failed load is tried
// again on the next search; a library that lacks a function stays refused.
static int bindHidLibrary()
{
    if (hidBound)
        return usbOk;
    if (hidModule)
        return usbNoHidLibrary;
    hidModule = loadSystemHidLibrary();
    if (!hidModule)
        return usbNoHidLibrary;
#define HID_LOOK_UP(slot, function)               \
    if (!lookUpHidFunction(&hid.slot, #function)) \
        return usbNoHidLibrary;
    HID_FUNCTIONS(HID_LOOK_UP)
#undef HID_LOOK_UP
    hidBound = true;
    return usbOk;
}

#else

// pindle links hid.dll at build time: the table is its import table.
static int bindHidLibrary()
{
    if (!hidBound) {
#define HID_TAKE(slot, function) hid.slot = function;
        HID_FUNCTIONS(HID_TAKE)
#undef HID_TAKE
        hidBound = true;
    }
    return usbOk;
}

#endif

// Fetches the device path of one interface into *detail, reusing or
// replacing the buffer of the previous interface. False when the path
// can't be had, including when no buffer can be allocated: the interface
// is then passed over like one that can't be opened.
static bool fetchInterfacePath(HDEVINFO list, SP_DEVICE_INTERFACE_DATA *interfaceData, InterfaceDetail **detail)
{
    DWORD size = 0;
    hidGetInterfaceDetail(list, interfaceData, NULL, 0, &size, NULL);
    if (*detail) {
        HeapFree(GetProcessHeap(), 0, *detail);
        *detail = NULL;
    }
    if (size < sizeof(InterfaceDetail))
        return false;
    // Zero-filled with one spare character, so the path is terminated
    // inside the buffer whatever the driver wrote.
    *detail = (InterfaceDetail *)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size + sizeof(PathChar));
    if (!*detail)
        return false;
    (*detail)->cbSize = sizeof(InterfaceDetail);
    return hidGetInterfaceDetail(list, interfaceData, *detail, size, NULL, NULL) != FALSE;
}

// Tries the interface at one path: the open handle when the device is the
// one asked for, otherwise INVALID_HANDLE_VALUE. The shared rules decide,
// and keep the result the search returns when no interface is taken.
static HANDLE tryInterface(const PathChar *path, DeviceSearch *search, char *text)
{
    HANDLE device = hidCreateFile(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                  OPEN_EXISTING, 0, NULL);
    if (device == INVALID_HANDLE_VALUE)
        return INVALID_HANDLE_VALUE;

    HIDD_ATTRIBUTES attributes;
    attributes.Size = sizeof(attributes);
    bool readable = hid.getAttributes(device, &attributes) != FALSE;
    int step =
        deviceSearchIds(search, readable, readable ? attributes.VendorID : 0, readable ? attributes.ProductID : 0);
    while (step == searchReadString) {
        decltype(hid.getProductString) readString = deviceSearchStringKind(search) == searchManufacturerString
                                                        ? hid.getManufacturerString
                                                        : hid.getProductString;
        bool read = readString(device, text, deviceStringBufferSize) != FALSE;
        if (read)
            convertUniToAscii(text, deviceStringBufferSize);
        step = deviceSearchString(search, read ? text : NULL);
    }
    if (step == searchAccept)
        return device;
    CloseHandle(device);
    return INVALID_HANDLE_VALUE;
}

// The search: the first interface in the set-up API's order that matches
// wins. Without a match the result is that of the last interface whose ids
// matched (usbIoError for an unreadable string, usbNotFound for another
// string), or usbNotFound when none did.
static int searchDevice(HANDLE *found, int vendorId, const char *vendorName, int productId, const char *productName)
{
    GUID hidGuid;
    hid.getHidGuid(&hidGuid);
    HDEVINFO list = hidGetClassDevs(&hidGuid, NULL, NULL, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);

    DeviceSearch search;
    deviceSearchBegin(&search, vendorId, vendorName, productId, productName);
    HANDLE device = INVALID_HANDLE_VALUE;
    InterfaceDetail *detail = NULL;
    char text[deviceStringBufferSize];

    if (list != INVALID_HANDLE_VALUE) {
        for (DWORD index = 0; device == INVALID_HANDLE_VALUE; index++) {
            SP_DEVICE_INTERFACE_DATA interfaceData;
            interfaceData.cbSize = sizeof(interfaceData);
            if (!SetupDiEnumDeviceInterfaces(list, NULL, &hidGuid, index, &interfaceData))
                break;
            if (!fetchInterfacePath(list, &interfaceData, &detail))
                continue;
            device = tryInterface(detail->DevicePath, &search, text);
        }
        SetupDiDestroyDeviceInfoList(list);
    }
    if (detail)
        HeapFree(GetProcessHeap(), 0, detail);

    if (device == INVALID_HANDLE_VALUE)
        return search.result;
    *found = device;
    return usbOk;
}

int usbhidOpenDevice(HANDLE *device, int vendorId, const char *vendorName, int productId, const char *productName)
{
    if (bindHidLibrary() != usbOk)
        return usbNoHidLibrary;
    return searchDevice(device, vendorId, vendorName, productId, productName);
}

void usbhidCloseDevice(HANDLE device)
{
    CloseHandle(device);
}

int usbhidSetReport(HANDLE device, char *buffer, int length)
{
    // A handle only comes from a search, which bound the library; the check
    // keeps a stray call from jumping through an empty table.
    if (bindHidLibrary() != usbOk)
        return usbIoError;
    return hid.setFeature(device, buffer, (ULONG)length) ? usbOk : usbIoError;
}

int usbhidGetReport(HANDLE device, int reportNumber, char *buffer, int *length)
{
    if (bindHidLibrary() != usbOk)
        return usbIoError;
    buffer[0] = (char)reportNumber;
    return hid.getFeature(device, buffer, (ULONG)*length) ? usbOk : usbIoError;
}

int usbhidCheckDevice(HANDLE device)
{
    if (bindHidLibrary() != usbOk)
        return usbIoError;
    HIDD_ATTRIBUTES attributes;
    attributes.Size = sizeof(attributes);
    return hid.getAttributes(device, &attributes) ? usbOk : usbIoError;
}
