// What differs between pindle on Windows and on Linux: the device handle's
// type and the HID routines behind it, the waits, and a hint after a device
// node the user may not open. hidtool.cpp itself is the same on both.
#pragma once

#ifdef _WIN32

#include <windows.h>
#include "hiddata.h"

typedef HANDLE PindleDevice;

static inline void pauseMs(unsigned milliseconds)
{
    Sleep(milliseconds);
}

// The Windows search never refuses a device for want of rights.
static const char accessDeniedHint[] = "";

#else

#include <errno.h>
#include <time.h>
#include "hidapi_device.h"

typedef hid_device *PindleDevice;

// The whole wait, also when a signal interrupts it.
static inline void pauseMs(unsigned milliseconds)
{
    struct timespec left = {(time_t)(milliseconds / 1000), (long)(milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

static const char accessDeniedHint[] = "Hint: install the udev rule 70-tarnivel.rules (in the tarnivel package) and "
                                       "replug the device, so that the desktop user may open it";

#endif
