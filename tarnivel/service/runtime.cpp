#include <windows.h>
#include "runtime.h"
#include "relay.h"
#include "connection.h"

static const wchar_t serviceName[] = L"TarnivelUSB";

enum { serviceCycleWaitMs = 5000, serviceFallbackSliceMs = 100 };

static SERVICE_STATUS serviceStatus;
static SERVICE_STATUS_HANDLE serviceStatusHandle = NULL;
static HANDLE serviceStopEvent = NULL;
static DWORD serviceStopCounter = 1;
// Set by the handler on a stop, so the loop ends even when the stop event
// could not be made or a wait on it failed.
static volatile LONG serviceStopRequested = 0;

static void reportStatus()
{
    SetServiceStatus(serviceStatusHandle, &serviceStatus);
}

static void setState(DWORD state)
{
    serviceStatus.dwServiceType = SERVICE_WIN32;
    serviceStatus.dwCurrentState = state;
    serviceStatus.dwControlsAccepted = SERVICE_ACCEPT_STOP;
    serviceStatus.dwWin32ExitCode = 0;
    serviceStatus.dwServiceSpecificExitCode = 0;
    serviceStatus.dwCheckPoint = 0;
    serviceStatus.dwWaitHint = 0;
}

static void runServiceCycle(DeviceStatus *record)
{
    deviceAcquire();
    deviceFeed();
    relaySend(record);
    deviceRelease();
}

// Without a usable stop event: sleep the cycle's full wait in slices and
// look at the stop flag after each. Returns 1 when a stop came.
static int waitWithoutEvent()
{
    DWORD start = GetTickCount();
    while (GetTickCount() - start < serviceCycleWaitMs) {
        if (serviceStopRequested)
            return 1;
        Sleep(serviceFallbackSliceMs);
    }
    return serviceStopRequested != 0;
}

// Waits one cycle's time; returns 1 when the service is to stop.
static int waitForStop()
{
    if (serviceStopEvent != NULL) {
        DWORD result = WaitForSingleObject(serviceStopEvent, serviceCycleWaitMs);
        if (result == WAIT_OBJECT_0)
            return 1;
        if (result == WAIT_TIMEOUT)
            return serviceStopRequested != 0;
    }
    return waitWithoutEvent();
}

void WINAPI serviceMain(DWORD, LPWSTR *)
{
    serviceStatusHandle = RegisterServiceCtrlHandlerW(serviceName, serviceControlHandler);
    if (serviceStatusHandle == NULL)
        return;
    setState(SERVICE_START_PENDING);
    reportStatus();
    serviceStopEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
    // A stop that came while starting has been reported already; a running
    // report now would undo it.
    if (!serviceStopRequested) {
        setState(SERVICE_RUNNING);
        reportStatus();
    }
    DeviceStatus record = {0, 0, 0, 0, 0, 0, 0};
    while (!serviceStopRequested && !waitForStop())
        runServiceCycle(&record);
    HANDLE event = serviceStopEvent;
    serviceStopEvent = NULL;
    if (event != NULL)
        CloseHandle(event);
    setState(SERVICE_STOPPED);
    reportStatus();
}

void WINAPI serviceControlHandler(DWORD control)
{
    if (control == SERVICE_CONTROL_STOP) {
        serviceStatus.dwWin32ExitCode = 0;
        serviceStatus.dwCheckPoint = serviceStopCounter++;
        serviceStatus.dwWaitHint = 0;
        serviceStatus.dwCurrentState = SERVICE_STOP_PENDING;
        reportStatus();
        InterlockedExchange(&serviceStopRequested, 1);
        HANDLE event = serviceStopEvent;
        if (event != NULL)
            SetEvent(event);
        return;
    }
    reportStatus();
}
