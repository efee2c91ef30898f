// Tarnivel's one device connection and its commands. Results written as
// true/false are 1 and 0.
#pragma once
#include <windows.h>
#include "protocol.h"

// The process's one device handle, or null. Defined here and changed only
// by the routines below; the search hands its handle to deviceAcquire.
extern HANDLE deviceHandle;

int deviceSendReport(uint8_t *buffer);  // 16 bytes; usbOk or usbIoError
HANDLE deviceAcquire();
int deviceRelease();
int devicePressReset();
int deviceRestart();
int deviceFeed();
int deviceTurnOff();
int deviceEraseDelays();
int deviceWriteDelays(int resetDelay, int autostartDelay);
int deviceReadStatus(DeviceStatus *status);
// True while the held handle still reaches the device; sends and reads no
// report, so it can run beside the service's heartbeats. False without one.
int deviceStillPresent();
