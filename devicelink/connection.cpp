// The process's one device handle and the commands sent on it.
#include "connection.h"
#include "hiddata.h"

HANDLE deviceHandle = NULL;

int deviceSendReport(uint8_t *buffer)
{
    return usbhidSetReport(deviceHandle, (char *)buffer, tarnivelReportSize) == usbOk ? usbOk : usbIoError;
}

HANDLE deviceAcquire()
{
    if (deviceHandle != NULL)
        return deviceHandle;
    HANDLE found = NULL;
    if (usbhidOpenDevice(&found, deviceVendorId, vendorText, deviceProductId, productText) == usbOk)
        deviceHandle = found;
    return deviceHandle;
}

int deviceRelease()
{
    if (deviceHandle != NULL)
        usbhidCloseDevice(deviceHandle);
    deviceHandle = NULL;
    return 1;
}

// Builds one command into a zero-filled buffer and sends it on the held
// handle; false without a handle.
static int sendCommand(int command, int argument1, int argument2)
{
    if (deviceHandle == NULL)
        return 0;
    uint8_t report[tarnivelReportSize];
    buildCommandReport(report, tarnivelReportSize, command, argument1, argument2);
    return deviceSendReport(report) == usbOk;
}

int devicePressReset()
{
    if (deviceHandle == NULL)
        return 0;
    // A press that was not sent needs no release.
    if (!sendCommand(commandResetLine, 1, 0))
        return 0;
    // The pulse: the reset line is held down for 250 ms.
    Sleep(250);
    return sendCommand(commandResetLine, 0, 0);
}

int deviceRestart()
{
    if (deviceHandle == NULL)
        return 0;
    if (!sendCommand(commandRestart, 0, 0))
        return 0;
    // The device drops off the bus while it restarts; its old handle is dead.
    usbhidCloseDevice(deviceHandle);
    deviceHandle = NULL;
    // Long enough for the device to come back on the bus before the search.
    Sleep(2000);
    deviceAcquire();
    return 1;
}

int deviceFeed()
{
    return sendCommand(commandHeartbeat, 0, 0);
}

int deviceTurnOff()
{
    return sendCommand(commandTimer, 0, 0);
}

int deviceEraseDelays()
{
    return sendCommand(commandEraseDelays, 0, 0);
}

int deviceWriteDelays(int resetDelay, int autostartDelay)
{
    return sendCommand(commandStoreDelays, resetDelay, autostartDelay);
}

int deviceReadStatus(DeviceStatus *status)
{
    if (deviceHandle == NULL)
        return 0;
    char report[tarnivelReportSize];
    for (int i = 0; i < tarnivelReportSize; i++)
        report[i] = 0;
    int length = tarnivelReportSize;
    if (usbhidGetReport(deviceHandle, reportIdNone, report, &length) != usbOk)
        return 0;
    if (status != NULL)
        decodeStatus((const uint8_t *)report, status);
    return 1;
}

int deviceStillPresent()
{
    if (deviceHandle == NULL)
        return 0;
    return usbhidCheckDevice(deviceHandle) == usbOk;
}
