// The reset record in the service's own registry key, so that it goes
// with the service: value "ResetRecord" (REG_MULTI_SZ, the record's text
// form, one line a string) under
// HKLM\SYSTEM\CurrentControlSet\Services\TarnivelUSB\Parameters.
#pragma once
#include <windows.h>
#include "resetrecord.h"

// What loadRecord found.
enum {
    recordLoaded = 0,
    recordNone = -1,  // no record stored: a first start
    // otherwise recordParseDamaged, recordParseForeign or recordParseFuture:
    // set aside, *record zeroed
};
int loadRecord(ResetRecord *record);
// False when it could not be written (no service key, no room, refused).
bool saveRecord(const ResetRecord *record);
