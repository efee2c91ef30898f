// The relay tests' stand-in for the device connection: see its .cpp.
#pragma once
#include "connection.h"

extern DeviceStatus standInDeviceStatus;
extern int standInDeviceReadResult;  // 1: the read succeeds
extern int standInDeviceReads;       // calls so far
