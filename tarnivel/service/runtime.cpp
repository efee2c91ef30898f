// The service's 5-second heartbeat loop and its control handler.
#include <windows.h>
#include "runtime.h"
#include "relay.h"
#include "healthwatch.h"
#include "connection.h"
#include "names.h"
#include "servicerecord.h"

enum { serviceCycleWaitMs = 5000, serviceFallbackSliceMs = 100 };
// What a stop may still take once asked for: the end of a cycle under way,
// then the timer-off's searches and transfers (stopDisarm below).
enum { serviceStopWaitHintMs = 10000 };
// A stop, a system shutdown (whose control then comes after the programs
// have ended, so the device is fed while updates are installed), and the
// power events of sleep and hibernation.
static const DWORD serviceControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_POWEREVENT;

// How hard a timer-off is tried: at most this many searches and transfers,
// this far apart, all within the time. A stop has its wait hint; a
// shutdown and a suspend give a service only a few seconds (about two for
// a suspend).
struct DisarmBudget {
    DWORD attempts, pauseMs, withinMs;
};
static const DisarmBudget stopDisarm = {6, 500, 6000};
static const DisarmBudget shutdownDisarm = {4, 250, 2000};
// Counted from the suspend's arrival: the wait for the device lock, behind
// a cycle or a stop's try, comes out of the same time.
static const DisarmBudget suspendDisarm = {4, 200, 1500};
enum { deviceLockPollMs = 10 };

// Paused for sleep, the loop feeds again after this many of its waits have
// run out without a resume: a lost resume event leaves no machine unfed
// for more than about a minute awake. The waits are the clock: a sleeping
// machine runs none of them, and a wait under way when it sleeps ends at
// most once after the wake (Windows 7 and older count the time asleep
// into a wait, later ones do not), so a sleep adds at most one wait's
// time, whereas the tick count runs on through sleep on older systems.
enum { sleepPauseWaits = 12 };

static SERVICE_STATUS serviceStatus;
static SERVICE_STATUS_HANDLE serviceStatusHandle = NULL;
static HANDLE serviceStopEvent = NULL;
static DWORD serviceStopCounter = 1;
// Set by the handler on a stop, so the loop ends even when the stop event
// could not be made or a wait on it failed.
static volatile LONG serviceStopRequested = 0;
static volatile LONG serviceStopIsShutdown = 0;
// Held by both threads around the record, its reports and the stop event's
// slot. A stop can come while the service is still starting or already
// ending: a running report must not follow its stop-pending report, and
// the handler must not signal an event the service thread has closed.
static CRITICAL_SECTION serviceStatusLock;
// Held around every use of the device: the service thread's cycles and
// each try of its stop, and the handler's suspend and resume, which must
// not interleave with a cycle.
static CRITICAL_SECTION serviceDeviceLock;
// Between a suspend whose timer-off got through and the resume (or the
// end of the pause) no cycle feeds the device; the waits run out so far.
static volatile LONG serviceSuspended = 0;
static volatile LONG servicePausedWaits = 0;
// Whether the device was ever found (by a cycle, a resume or the stop
// itself): one never found has no count to stop, so its stop makes one
// attempt and ends clean.
static volatile LONG serviceDeviceSeen = 0;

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

// deviceAcquire, noting that the device was found. True when it was.
static bool acquireDevice()
{
    if (deviceAcquire() == NULL)
        return false;
    serviceDeviceSeen = 1;
    return true;
}

static void runServiceCycle(DeviceStatus *record)
{
    bool found = acquireDevice();
    // A failed health check holds the heartbeat back, so the device resets
    // the machine after its delay; the status still goes to the window.
    bool held = healthWatchHolds();
    bool fed = !held && deviceFeed() != 0;
    relaySend(record);
    // The record, the events and the metrics after the heartbeat, which
    // they never delay.
    serviceRecordCycle(found, fed, held);
    deviceRelease();
}

// What a timer-off came to.
enum DisarmOutcome {
    disarmTimerOff,   // the device took it
    disarmNeverSeen,  // no cycle, resume or try ever found the device: no count of ours
    disarmRefused,    // found, and it refused every try: it may still be counting
    disarmNotFound,   // found before, not at the last try: unplugged, nothing counts
};

// One try under the device lock: a fresh search (the last try ended with
// a release), the timer-off, the release. Found now, the device may be
// counting (autostart arms it by itself): a refusal counts like one from a
// device the cycles fed.
static DisarmOutcome tryTimerOff()
{
    bool found = acquireDevice();
    int off = deviceTurnOff();
    deviceRelease();
    if (off)
        return disarmTimerOff;
    if (!serviceDeviceSeen)
        return disarmNeverSeen;
    return found ? disarmRefused : disarmNotFound;
}

// A clean stop or a sleep must not end in a reset: the timer goes off, and
// a refusal or a device not found is tried again within the budget,
// counted from startedAt. With lockEachTry each try takes the device lock
// for itself, so that a suspend coming meanwhile gets it between two
// tries; otherwise the caller holds it throughout. A crash or a hang never
// gets here, so the device goes on counting, which is what it is for.
static DisarmOutcome turnTimerOff(const DisarmBudget &budget, DWORD startedAt, bool lockEachTry)
{
    DisarmOutcome outcome = disarmNotFound;
    for (DWORD attempt = 0; attempt < budget.attempts; ++attempt) {
        if (attempt > 0) {
            if (GetTickCount() - startedAt + budget.pauseMs > budget.withinMs)
                break;
            Sleep(budget.pauseMs);
        }
        if (lockEachTry)
            EnterCriticalSection(&serviceDeviceLock);
        outcome = tryTimerOff();
        if (lockEachTry)
            LeaveCriticalSection(&serviceDeviceLock);
        if (outcome == disarmTimerOff || outcome == disarmNeverSeen)
            break;
    }
    return outcome;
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
    // Before the handler exists, so it never finds a lock unmade.
    InitializeCriticalSection(&serviceStatusLock);
    InitializeCriticalSection(&serviceDeviceLock);
    serviceStatusHandle = RegisterServiceCtrlHandlerExW(serviceName, serviceControlHandler, NULL);
    if (serviceStatusHandle == NULL)
        return;
    reportUnlessStopping(SERVICE_START_PENDING);
    HANDLE event = CreateEventW(NULL, TRUE, FALSE, NULL);
    EnterCriticalSection(&serviceStatusLock);
    serviceStopEvent = event;
    LeaveCriticalSection(&serviceStatusLock);
    reportUnlessStopping(SERVICE_RUNNING);
    healthWatchStart();
    DeviceStatus record = {};
    while (!serviceStopRequested && !waitForStop()) {
        EnterCriticalSection(&serviceDeviceLock);
        if (serviceSuspended && ++servicePausedWaits >= sleepPauseWaits)
            serviceSuspended = 0;  // no resume came: awake all this time
        if (!serviceSuspended)
            runServiceCycle(&record);
        LeaveCriticalSection(&serviceDeviceLock);
    }
    DisarmOutcome outcome = turnTimerOff(serviceStopIsShutdown ? shutdownDisarm : stopDisarm, GetTickCount(), true);
    EnterCriticalSection(&serviceDeviceLock);
    serviceRecordStop(outcome == disarmRefused ? serviceExitTimerOffRefused : 0, outcome == disarmNotFound);
    LeaveCriticalSection(&serviceDeviceLock);
    // Out of the handler's reach before it is closed.
    EnterCriticalSection(&serviceStatusLock);
    serviceStopEvent = NULL;
    LeaveCriticalSection(&serviceStatusLock);
    if (event != NULL)
        CloseHandle(event);
    EnterCriticalSection(&serviceStatusLock);
    setState(SERVICE_STOPPED);
    // A timer that may still be counting is a failed stop, for the service
    // manager and whoever asks it. A device found before and gone at the
    // stop was unplugged: it counts nothing, and the stop is clean.
    if (outcome == disarmRefused) {
        serviceStatus.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
        serviceStatus.dwServiceSpecificExitCode = serviceExitTimerOffRefused;
    }
    reportStatus();
    LeaveCriticalSection(&serviceStatusLock);
}

// The device lock, waited for no later than withinMs after startedAt. The
// platform gives a suspend about two seconds: a wait behind a slow cycle
// must leave its timer-off time, or give up and leave the cycles going.
static bool lockDeviceWithin(DWORD startedAt, DWORD withinMs)
{
    while (!TryEnterCriticalSection(&serviceDeviceLock)) {
        if (GetTickCount() - startedAt + deviceLockPollMs > withinMs)
            return false;
        Sleep(deviceLockPollMs);
    }
    return true;
}

// Sleep and hibernation (Fast Startup's "Shut down" among them): the timer
// goes off before the handler returns, so a machine that sleeps is never
// reset for it, and only then, under the same hold of the lock, do the
// cycles pause; waking feeds at once and the cycle goes on. A timer-off
// that did not get through in time leaves the cycles going, so the first
// wait after the wake feeds again. A stop under way gets the suspend's
// tries too, between its own: the machine may sleep before it is done.
static void onSuspend(DWORD arrivedAt)
{
    if (!lockDeviceWithin(arrivedAt, suspendDisarm.withinMs)) {
        // No try at all: a device the service fed may be counting.
        if (serviceDeviceSeen)
            serviceRecordSuspendFailed(serviceExitTimerOffRefused);
        return;
    }
    DisarmOutcome outcome = turnTimerOff(suspendDisarm, arrivedAt, false);
    if (outcome == disarmTimerOff || outcome == disarmNeverSeen) {
        serviceSuspended = 1;
        servicePausedWaits = 0;
    }
    if (outcome == disarmRefused)
        serviceRecordSuspendFailed(serviceExitTimerOffRefused);
    LeaveCriticalSection(&serviceDeviceLock);
}

static void onPowerEvent(DWORD eventType)
{
    switch (eventType) {
    case PBT_APMSUSPEND:
        onSuspend(GetTickCount());
        break;
    case PBT_APMRESUMEAUTOMATIC:
    case PBT_APMRESUMESUSPEND:
    case PBT_APMRESUMECRITICAL:
        EnterCriticalSection(&serviceDeviceLock);
        serviceSuspended = 0;
        if (!serviceStopRequested) {
            acquireDevice();
            deviceFeed();
            deviceRelease();
        }
        LeaveCriticalSection(&serviceDeviceLock);
        break;
    }
}

DWORD WINAPI serviceControlHandler(DWORD control, DWORD eventType, LPVOID, LPVOID)
{
    if (control == SERVICE_CONTROL_POWEREVENT) {
        onPowerEvent(eventType);
        return NO_ERROR;
    }
    EnterCriticalSection(&serviceStatusLock);
    bool stop = control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN;
    // Once stopped, a late stop changes nothing: no stop pending after stopped.
    if (stop && serviceStatus.dwCurrentState != SERVICE_STOPPED) {
        setState(SERVICE_STOP_PENDING);
        serviceStatus.dwCheckPoint = serviceStopCounter++;
        serviceStatus.dwWaitHint = serviceStopWaitHintMs;
        reportStatus();
        if (control == SERVICE_CONTROL_SHUTDOWN)
            InterlockedExchange(&serviceStopIsShutdown, 1);
        InterlockedExchange(&serviceStopRequested, 1);
        if (serviceStopEvent != NULL)
            SetEvent(serviceStopEvent);
    } else {
        reportStatus();
    }
    LeaveCriticalSection(&serviceStatusLock);
    return NO_ERROR;
}
