// Stands in for the device connection in the relay tests: the status read
// gives a record the test chose, or fails, and counts its calls.
#include "tarnivel_relay_fakedevice.h"

HANDLE deviceHandle = NULL;
DeviceStatus fakeDeviceStatus = {0, 0, 0, 0, 0, 0, 0};
int fakeDeviceReadResult = 1;
int fakeDeviceReads = 0;

int deviceReadStatus(DeviceStatus *status)
{
    fakeDeviceReads++;
    if (!fakeDeviceReadResult)
        return 0;
    if (status != NULL)
        *status = fakeDeviceStatus;
    return 1;
}
