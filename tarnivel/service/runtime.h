// The service mode: the 5-second heartbeat loop under the service manager.
#pragma once
#include <windows.h>

// The service-specific exit codes of a stop that could not turn the timer
// off (reported with ERROR_SERVICE_SPECIFIC_ERROR): the device may still be
// counting from the last heartbeat.
enum {
    serviceExitTimerOffRefused = 1,  // found, but it refused every timer-off
    serviceExitDeviceNotFound = 2,   // not found again at the stop
};

void WINAPI serviceMain(DWORD argumentCount, LPWSTR *arguments);
DWORD WINAPI serviceControlHandler(DWORD control, DWORD eventType, LPVOID eventData, LPVOID context);
