// Test-only setupapi.dll: the HID interface list comes from the device host
// named by TARNIVEL_EMULATOR (default "default"), read anew by every
// SetupDiGetClassDevs call. Only what the programs' search uses is real;
// the few other entry points Wine's own DLLs may reach answer "nothing".
#define _SETUPAPI_
#include <windows.h>
#include <setupapi.h>

#include <stddef.h>
#include <string.h>

#include <string>
#include <vector>

#include "controlpipe.h"
#include "rig.h"

namespace {

// Answers SetupAPI's device interface queries from a list fetched from the device host, so a HID
// search finds the emulated devices. Opening a device set allocates a DeviceList, fills it once
// when the HID interface class is asked for, and hands out its address as the HDEVINFO.
// Enumeration writes a one-based position into the caller's record, and the detail calls turn that
// position back into an entry and its path. The set stays a snapshot until
// SetupDiDestroyDeviceInfoList frees it, so a change at the host shows only in a newly opened set.
const GUID hidGuid = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
const DWORD listMagic = 0x54454D55;  // "UMET"

struct InterfaceEntry {
    int index;
    // Still enumerated like the others; only the detail call that would copy the path fails, with
    // ERROR_GEN_FAILURE.
    bool detailFails;
};

struct DeviceList {
    // Equals listMagic while the list is live; listOf compares it before the other fields are
    // used.
    DWORD magic;
    std::string instance;
    std::vector<InterfaceEntry> entries;
};

std::string instanceFromEnvironment()
{
    char value[128];
    DWORD length = GetEnvironmentVariableA("TARNIVEL_EMULATOR", value, sizeof value);
    // An unset variable and an empty one both give length 0, so both select the default host.
    if (length == 0)
        return "default";
    // For a value that doesn't fit, the call returns the size needed and value holds no usable
    // text.
    if (length >= sizeof value)
        return std::string();
    return std::string(value, length);
}

// Snapshot of the host's list; empty when no host answers.
void fillList(DeviceList &list)
{
    if (!rigValidInstanceName(list.instance))
        return;
    std::string reply;
    if (!emulatorExchange(list.instance, "list", reply) || reply.compare(0, 2, "ok") != 0)
        return;
    // Parsing starts after "ok". The reply "ok 0 3d 12" gives {0, false}, {3, true} and {12,
    // false}; a token that doesn't start with a digit ends the list and keeps the entries before
    // it.
    size_t i = 2;
    while (i < reply.size() && list.entries.size() < rigMaxInterfaces) {
        while (i < reply.size() && reply[i] == ' ')
            i++;
        if (i >= reply.size() || reply[i] < '0' || reply[i] > '9')
            break;
        int index = 0;
        // The bound is tested before each digit, so index is at most 1023 when the last one is
        // added and can't exceed 10239, far from int overflow.
        while (i < reply.size() && reply[i] >= '0' && reply[i] <= '9' && index < rigMaxInterfaces)
            index = index * 10 + (reply[i++] - '0');
        bool fails = i < reply.size() && reply[i] == 'd';
        if (fails)
            i++;
        list.entries.push_back({index, fails});
    }
}

// Another class, or flags without DIGCF_DEVICEINTERFACE, gives a valid empty list, not
// INVALID_HANDLE_VALUE. The caller owns the result and must destroy it either way.
HDEVINFO makeList(const GUID *classGuid, DWORD flags)
{
    DeviceList *list = new DeviceList;
    list->magic = listMagic;
    list->instance = instanceFromEnvironment();
    if (classGuid && (flags & DIGCF_DEVICEINTERFACE) && memcmp(classGuid, &hidGuid, sizeof hidGuid) == 0)
        fillList(*list);
    return (HDEVINFO)list;
}

DeviceList *listOf(HDEVINFO set)
{
    DeviceList *list = (DeviceList *)set;
    // Null and INVALID_HANDLE_VALUE must be ruled out first, because reading magic dereferences
    // the handle.
    if (!list || set == INVALID_HANDLE_VALUE || list->magic != listMagic)
        return nullptr;
    return list;
}

// The entry an interface record points at (Reserved holds its position + 1).
const InterfaceEntry *entryOf(DeviceList *list, PSP_DEVICE_INTERFACE_DATA data)
{
    if (!data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
        return nullptr;
    ULONG_PTR position = data->Reserved;
    // Position 0, as in a zeroed record that was never enumerated, is refused; this also keeps
    // position - 1 from wrapping.
    if (position < 1 || position > list->entries.size())
        return nullptr;
    return &list->entries[position - 1];
}

// Serves the usual two calls: a null detail with size 0 yields the required size and
// ERROR_INSUFFICIENT_BUFFER, then a buffer of that size receives the path. Detail and Char select
// the ANSI or wide layout.
template <typename Detail, typename Char>
BOOL getDetail(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data, Detail *detail, DWORD size, PDWORD requiredSize,
               PSP_DEVINFO_DATA devInfo)
{
    DeviceList *list = listOf(set);
    if (!list) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const InterfaceEntry *entry = entryOf(list, data);
    if (!entry) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string path = emulatorDevicePath(list->instance, entry->index);
    // Counted from DevicePath's offset, since sizeof(Detail) already includes one character and
    // perhaps padding. With the offset at 4, a 20-character path needs 25 bytes in ANSI and 46 in
    // wide form.
    DWORD required = (DWORD)(offsetof(Detail, DevicePath) + (path.size() + 1) * sizeof(Char));
    if (!detail) {
        if (size != 0) {
            SetLastError(ERROR_INVALID_USER_BUFFER);
            return FALSE;
        }
        if (requiredSize)
            *requiredSize = required;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // cbSize is the fixed structure's size, not the buffer's; the buffer's length comes in size.
    if (detail->cbSize != sizeof(Detail)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    if (size < required) {
        if (requiredSize)
            *requiredSize = required;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // Tested after the size checks, so the sizing call still succeeds in reporting a length for a
    // failing interface.
    if (entry->detailFails) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    // The bound includes the terminating zero. The cast through unsigned char stops bytes above
    // 127 from being sign-extended into WCHAR.
    for (size_t i = 0; i <= path.size(); i++)
        detail->DevicePath[i] = (Char)(unsigned char)path.c_str()[i];
    if (requiredSize)
        *requiredSize = required;
    if (devInfo && devInfo->cbSize == sizeof(SP_DEVINFO_DATA)) {
        devInfo->ClassGuid = hidGuid;
        devInfo->DevInst = (DWORD)entry->index + 1;
        devInfo->Reserved = 0;
    }
    return TRUE;
}

}  // namespace

extern "C" {

HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID *classGuid, PCSTR, HWND, DWORD flags)
{
    return makeList(classGuid, flags);
}

HDEVINFO WINAPI SetupDiGetClassDevsW(const GUID *classGuid, PCWSTR, HWND, DWORD flags)
{
    return makeList(classGuid, flags);
}

// The device and class filters are ignored. memberIndex is a position in the snapshot, not the
// host's interface index; callers count up from 0 until ERROR_NO_MORE_ITEMS.
BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA, const GUID *, DWORD memberIndex,
                                        PSP_DEVICE_INTERFACE_DATA data)
{
    DeviceList *list = listOf(set);
    if (!list) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    if (memberIndex >= list->entries.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    data->InterfaceClassGuid = hidGuid;
    data->Flags = SPINT_ACTIVE;
    // After "ok 0 3d", memberIndex 1 stores 2 here, and entryOf then finds the entry with index 3.
    data->Reserved = memberIndex + 1;
    return TRUE;
}

BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                                             PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD size, PDWORD requiredSize,
                                             PSP_DEVINFO_DATA devInfo)
{
    return getDetail<SP_DEVICE_INTERFACE_DETAIL_DATA_A, char>(set, data, detail, size, requiredSize, devInfo);
}

BOOL WINAPI SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                                             PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD size, PDWORD requiredSize,
                                             PSP_DEVINFO_DATA devInfo)
{
    return getDetail<SP_DEVICE_INTERFACE_DETAIL_DATA_W, WCHAR>(set, data, detail, size, requiredSize, devInfo);
}

BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO set)
{
    DeviceList *list = listOf(set);
    if (!list) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    list->magic = 0;
    delete list;
    return TRUE;
}

// Reached by Wine's user32 and gdi32 (display and adapter queries): an
// empty answer, so nothing there stops on a missing entry point.
HDEVINFO WINAPI SetupDiCreateDeviceInfoList(const GUID *, HWND)
{
    // The null class keeps makeList from asking the host, yet the result is a real list that
    // SetupDiDestroyDeviceInfoList accepts.
    return makeList(nullptr, 0);
}

BOOL WINAPI SetupDiEnumDeviceInfo(HDEVINFO, DWORD, PSP_DEVINFO_DATA)
{
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
}

BOOL WINAPI SetupDiOpenDeviceInfoW(HDEVINFO, PCWSTR, HWND, DWORD, PSP_DEVINFO_DATA)
{
    SetLastError(ERROR_NO_SUCH_DEVINST);
    return FALSE;
}

BOOL WINAPI SetupDiGetDevicePropertyW(HDEVINFO, PSP_DEVINFO_DATA, const DEVPROPKEY *, DEVPROPTYPE *, PBYTE, DWORD,
                                      PDWORD, DWORD)
{
    SetLastError(ERROR_NOT_FOUND);
    return FALSE;
}

BOOL WINAPI SetupDiGetDeviceRegistryPropertyW(HDEVINFO, PSP_DEVINFO_DATA, DWORD, PDWORD, PBYTE, DWORD, PDWORD)
{
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
}

}  // extern "C"
