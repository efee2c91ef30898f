// The service mode: the 5-second heartbeat loop under the service manager.
#pragma once
#include <windows.h>

// The service-specific exit code of a stop that could not turn the timer
// off (reported with ERROR_SERVICE_SPECIFIC_ERROR): the device was found
// but refused every timer-off, and may still be counting from the last
// heartbeat. A device not found again at the stop was unplugged: that stop
// is clean, with a note in the event log. (Earlier builds reported it as
// code 2.)
enum { serviceExitTimerOffRefused = 1 };

void WINAPI serviceMain(DWORD argumentCount, LPWSTR *arguments);
DWORD WINAPI serviceControlHandler(DWORD control, DWORD eventType, LPVOID eventData, LPVOID context);
