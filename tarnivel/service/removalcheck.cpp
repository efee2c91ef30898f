// The removal's checks: see removalcheck.h.
#include <windows.h>
#include "removalcheck.h"
#include "control.h"
#include "connection.h"

RemovalWarnings checkRemoval()
{
    RemovalWarnings warnings = {0, 0};
    warnings.stopFailed = queryServiceRecord().stopFailed;
    DeviceStatus status = {};
    // 255 is an erased EEPROM: no delay; 0 is none.
    if (deviceAcquire() != NULL && deviceReadStatus(&status) && status.eepromAutostartDelay != 0 &&
        status.eepromAutostartDelay != 255)
        warnings.autostartMinutes = status.eepromAutostartDelay;
    return warnings;
}
