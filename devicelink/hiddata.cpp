// The HID access routines of both programs, one form for both: hid.dll
// and setupapi.dll are bound at run time from the system folder, and the
// wide set-up calls are used.
//
// Only Win32 here: Tarnivel has no C run-time, so no malloc, no string
// functions and nothing that needs a static constructor.
#include "hiddata.h"
#include "devicesearch.h"
#include <setupapi.h>
extern "C" {
#include <hidsdi.h>
}

typedef SP_DEVICE_INTERFACE_DETAIL_DATA_W InterfaceDetail;
typedef WCHAR PathChar;

// The functions the routines call, and nothing else: each slot of the
// table, the function that fills it, and the library it comes from. All
// ten are in the libraries of Windows 2000 and later, XP included.
#define HID_FUNCTIONS(X)                                                  \
    X(getHidGuid, HidD_GetHidGuid, hidLibrary)                            \
    X(getManufacturerString, HidD_GetManufacturerString, hidLibrary)      \
    X(getProductString, HidD_GetProductString, hidLibrary)                \
    X(getAttributes, HidD_GetAttributes, hidLibrary)                      \
    X(getFeature, HidD_GetFeature, hidLibrary)                            \
    X(setFeature, HidD_SetFeature, hidLibrary)                            \
    X(getClassDevs, SetupDiGetClassDevsW, setupLibrary)                   \
    X(enumInterfaces, SetupDiEnumDeviceInterfaces, setupLibrary)          \
    X(getInterfaceDetail, SetupDiGetDeviceInterfaceDetailW, setupLibrary) \
    X(destroyList, SetupDiDestroyDeviceInfoList, setupLibrary)

struct HidFunctions {
#define HID_SLOT(slot, function, library) decltype(&function) slot;
    HID_FUNCTIONS(HID_SLOT)
#undef HID_SLOT
};

// Zero-initialised data only: no constructor runs before the first search.
static HidFunctions hid;
static bool hidBound;
// A library that loaded but lacks a function: refused for the process.
static bool hidRefused;

enum { hidLibrary, setupLibrary, libraryCount };
static HMODULE libraryModules[libraryCount];
static const WCHAR *const libraryFileNames[libraryCount] = {L"\\hid.dll", L"\\setupapi.dll"};

template <typename Function> static bool lookUpHidFunction(Function *slot, HMODULE module, const char *name)
{
    FARPROC address = GetProcAddress(module, name);
    if (!address)
        return false;
    // Through the generic function type, which converts without a warning.
    *slot = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
    return true;
}

enum { hidPathBufferSize = MAX_PATH };

// A library by its full path in the system folder: neither is a known DLL
// on every Windows the programs run on (hid.dll on none, setupapi.dll not
// on XP), so a bare name, or an import, would take a copy planted beside
// the program first and run it with our rights. With the altered search
// path its own imports are looked up from that folder too. Null when the
// folder can't be had or the path doesn't fit.
static HMODULE loadSystemLibrary(const WCHAR *fileName)
{
    WCHAR path[hidPathBufferSize];
    UINT nameLength = (UINT)lstrlenW(fileName);
    UINT length = GetSystemDirectoryW(path, hidPathBufferSize);
    if (length == 0 || length + nameLength >= hidPathBufferSize)
        return NULL;
    for (UINT i = 0; i <= nameLength; ++i)
        path[length + i] = fileName[i];
    return LoadLibraryExW(path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
}

// Loads both libraries once and keeps them for the process. A library that
// failed to load is tried again on the next search; one that lacks a
// function stays refused.
static int bindHidLibrary()
{
    if (hidBound)
        return usbOk;
    if (hidRefused)
        return usbNoHidLibrary;
    bool loaded = true;
    for (int library = 0; library < libraryCount; library++) {
        if (!libraryModules[library])
            libraryModules[library] = loadSystemLibrary(libraryFileNames[library]);
        loaded = loaded && libraryModules[library] != NULL;
    }
    if (!loaded)
        return usbNoHidLibrary;
#define HID_LOOK_UP(slot, function, library)                                 \
    if (!lookUpHidFunction(&hid.slot, libraryModules[library], #function)) { \
        hidRefused = true;                                                   \
        return usbNoHidLibrary;                                              \
    }
    HID_FUNCTIONS(HID_LOOK_UP)
#undef HID_LOOK_UP
    hidBound = true;
    return usbOk;
}

// Fetches the device path of one interface into *detail, reusing or
// replacing the buffer of the previous interface. False when the path
// can't be had, including when no buffer can be allocated: the interface
// is then passed over like one that can't be opened.
static bool fetchInterfacePath(HDEVINFO list, SP_DEVICE_INTERFACE_DATA *interfaceData, InterfaceDetail **detail)
{
    DWORD size = 0;
    hid.getInterfaceDetail(list, interfaceData, NULL, 0, &size, NULL);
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
    return hid.getInterfaceDetail(list, interfaceData, *detail, size, NULL, NULL) != FALSE;
}

// Tries the interface at one path: the open handle when the device is the
// one asked for, otherwise INVALID_HANDLE_VALUE. The shared rules decide,
// and keep the result the search returns when no interface is taken.
static HANDLE tryInterface(const PathChar *path, DeviceSearch *search, char *text)
{
    HANDLE device = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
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
    HDEVINFO list = hid.getClassDevs(&hidGuid, NULL, NULL, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);

    DeviceSearch search;
    deviceSearchBegin(&search, vendorId, vendorName, productId, productName);
    HANDLE device = INVALID_HANDLE_VALUE;
    InterfaceDetail *detail = NULL;
    char text[deviceStringBufferSize];

    if (list != INVALID_HANDLE_VALUE) {
        for (DWORD index = 0; device == INVALID_HANDLE_VALUE; index++) {
            SP_DEVICE_INTERFACE_DATA interfaceData;
            interfaceData.cbSize = sizeof(interfaceData);
            if (!hid.enumInterfaces(list, NULL, &hidGuid, index, &interfaceData))
                break;
            if (!fetchInterfacePath(list, &interfaceData, &detail))
                continue;
            device = tryInterface(detail->DevicePath, &search, text);
        }
        hid.destroyList(list);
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
