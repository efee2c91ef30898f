// What differs between pindle on Windows and on Linux: the device handle's
// type and the HID routines behind it, the waits, the start of a run, and
// the hints after a failed search. hidtool.cpp itself is the same on both.
#pragma once

#ifdef _WIN32

#include <windows.h>
#include "hiddata.h"

typedef HANDLE PindleDevice;

// XP SP3 runs a program without DEP unless it asks (the header's NX_COMPAT
// counts from Vista on); looked up, as SP2 lacks the call.
typedef BOOL(WINAPI *SetProcessDEPPolicyCall)(DWORD flags);

static inline void startPlatform()
{
    SetProcessDEPPolicyCall setPolicy = (SetProcessDEPPolicyCall)(void *)GetProcAddress(
        GetModuleHandleW(L"kernel32.dll"), "SetProcessDEPPolicy");
    if (setPolicy != NULL)
        setPolicy(0x00000001);  // PROCESS_DEP_ENABLE
}

static inline void pauseMs(unsigned milliseconds)
{
    Sleep(milliseconds);
}

// The hint line after a failed search, or null. The Windows search never
// refuses a device for want of rights.
static inline const char *searchHint(int result)
{
    if (result == usbNotFound)
        return "Hint: is the device plugged in? In Device Manager, under \"Human Interface Devices\", its "
               "hardware ids hold VID_16C0&PID_05DF; vendor \"" TARNIVEL_VENDOR_TEXT "\", product \"Tarnivel\"";
    if (result == usbNoHidLibrary)
        return "Hint: hid.dll and setupapi.dll are taken from the system folder only; there one of them is missing "
               "or lacks a function";
    return NULL;
}

#else

#include <errno.h>
#include <locale.h>
#include <time.h>
#include "accesshint.h"
#include "hidapi_device.h"

typedef hid_device *PindleDevice;

// hidapi turns the kernel's UTF-8 device strings into wide characters by
// the C library's multibyte rules: in the "C" locale a string with any
// non-ASCII character would read as empty instead of being narrowed.
static inline void startPlatform()
{
    setlocale(LC_CTYPE, "C.UTF-8");
}

// The whole wait, also when a signal interrupts it.
static inline void pauseMs(unsigned milliseconds)
{
    struct timespec left = {(time_t)(milliseconds / 1000), (long)(milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

static inline const char *searchHint(int result)
{
    if (result == usbNotFound)
        return "Hint: is the device plugged in? \"sudo lsusb -v -d 16c0:05df\" lists it with iManufacturer "
               "\"" TARNIVEL_VENDOR_TEXT "\" and iProduct \"Tarnivel\"";
    if (result == usbAccessDenied)
        return accessDeniedHint(udevRuleDirectories, udevRuleDirectoryCount);
    return NULL;
}

#endif
