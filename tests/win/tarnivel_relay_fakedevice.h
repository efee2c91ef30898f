#pragma once
#include "connection.h"

extern DeviceStatus fakeDeviceStatus;
extern int fakeDeviceReadResult;  // 1: the read succeeds
extern int fakeDeviceReads;       // calls so far
