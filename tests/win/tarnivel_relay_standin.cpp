// Stands in for the device connection in the relay tests: the status read
// gives a record the test chose, or fails, and counts its calls.
#include "tarnivel_relay_standin.h"

HANDLE deviceHandle = NULL;
DeviceStatus standInDeviceStatus = {0, 0, 0, 0, 0, 0, 0};
int standInDeviceReadResult = 1;
int standInDeviceReads = 0;

int deviceReadStatus(DeviceStatus *status)
{
    standInDeviceReads++;
    if (!standInDeviceReadResult)
        return 0;
    if (status != NULL)
        *status = standInDeviceStatus;
    return 1;
}
