// The service's 5-second heartbeat loop and its control handler.
#include <windows.h>
#include "runtime.h"
#include "relay.h"
#include "connection.h"
#include "names.h"

enum { serviceCycleWaitMs = 5000, serviceFallbackSliceMs = 100 };
// What a stop may still take once asked for: the end of a cycle under way,
// then the timer-off's own search and one transfer.
enum { serviceStopWaitHintMs = 10000 };
// A stop, and a system shutdown (whose control then comes after the
// programs have ended, so the device is fed while updates are installed).
static const DWORD serviceControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;

static SERVICE_STATUS serviceStatus;
static SERVICE_STATUS_HANDLE serviceStatusHandle = NULL;
static HANDLE serviceStopEvent = NULL;
static DWORD serviceStopCounter = 1;
// Set by the handler on a stop, so the loop ends even when the stop event
// could not be made or a wait on it failed.
static volatile LONG serviceStopRequested = 0;
// Held by both threads around the record, its reports and the stop event's
// slot. A stop can come while the service is still starting or already
// ending: a running report must not follow its stop-pending report, and
// the handler must not signal an event the service thread has closed.
static CRITICAL_SECTION serviceStatusLock;

static void reportStatus()
{
    SetServiceStatus(serviceStatusHandle, &serviceStatus);
}

// A fresh record for state: no exit code, no check point, no wait hint.
static void setState(DWORD state)
{
    serviceStatus = SERVICE_STATUS{};
    serviceStatus.dwServiceType = SERVICE_WIN32;
    serviceStatus.dwCurrentState = state;
    serviceStatus.dwControlsAccepted = serviceControlsAccepted;
}

static void runServiceCycle(DeviceStatus *record)
{
    deviceAcquire();
    deviceFeed();
    relaySend(record);
    deviceRelease();
}

// A clean stop must not end in a reset a minute later: the timer goes off
// when the device is there and takes it. A crash or a hang never gets
// here, so the device goes on counting, which is what it is for.
static void turnTimerOff()
{
    deviceAcquire();
    deviceTurnOff();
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

// Makes one report unless a stop has come, whose report would be undone.
static void reportUnlessStopping(DWORD state)
{
    EnterCriticalSection(&serviceStatusLock);
    if (!serviceStopRequested) {
        setState(state);
        reportStatus();
    }
    LeaveCriticalSection(&serviceStatusLock);
}

void WINAPI serviceMain(DWORD, LPWSTR *)
{
    // Before the handler exists, so it never finds the lock unmade.
    InitializeCriticalSection(&serviceStatusLock);
    serviceStatusHandle = RegisterServiceCtrlHandlerW(serviceName, serviceControlHandler);
    if (serviceStatusHandle == NULL)
        return;
    reportUnlessStopping(SERVICE_START_PENDING);
    HANDLE event = CreateEventW(NULL, TRUE, FALSE, NULL);
    EnterCriticalSection(&serviceStatusLock);
    serviceStopEvent = event;
    LeaveCriticalSection(&serviceStatusLock);
    reportUnlessStopping(SERVICE_RUNNING);
    DeviceStatus record = {};
    while (!serviceStopRequested && !waitForStop())
        runServiceCycle(&record);
    turnTimerOff();
    // Out of the handler's reach before it is closed.
    EnterCriticalSection(&serviceStatusLock);
    serviceStopEvent = NULL;
    LeaveCriticalSection(&serviceStatusLock);
    if (event != NULL)
        CloseHandle(event);
    EnterCriticalSection(&serviceStatusLock);
    setState(SERVICE_STOPPED);
    reportStatus();
    LeaveCriticalSection(&serviceStatusLock);
}

void WINAPI serviceControlHandler(DWORD control)
{
    EnterCriticalSection(&serviceStatusLock);
    bool stop = control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN;
    // Once stopped, a late stop changes nothing: no stop pending after stopped.
    if (stop && serviceStatus.dwCurrentState != SERVICE_STOPPED) {
        setState(SERVICE_STOP_PENDING);
        serviceStatus.dwCheckPoint = serviceStopCounter++;
        serviceStatus.dwWaitHint = serviceStopWaitHintMs;
        reportStatus();
        InterlockedExchange(&serviceStopRequested, 1);
        if (serviceStopEvent != NULL)
            SetEvent(serviceStopEvent);
    } else {
        reportStatus();
    }
    LeaveCriticalSection(&serviceStatusLock);
}
