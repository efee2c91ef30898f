// serviceMain and serviceControlHandler without the service manager: the
// platform calls they make are replaced through their import slots, and
// the cycle's steps are recorded. The service thread's clock is virtual:
// its waits return at once and move the clock by what they asked for, so
// the cycles' spacing is checked exactly without waiting it out. The
// dispatcher thread's clock (the tests' own, which send the controls) is
// the real one, as its waits are real. Each test case runs in its own
// process.
#include <windows.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "connection.h"
#include "relay.h"
#include "runtime.h"
#include "eventlog.h"
#include "events.h"
#include "healthwatch.h"
#include "namedcases.h"

// The cycle's steps, recorded with the time they ran and their place
// among the steps and the status reports.
struct Step {
    std::string name;
    DWORD at;
    unsigned order;
};
static std::vector<Step> steps;
static CRITICAL_SECTION stepsLock;
static unsigned eventsSoFar = 0;

template <typename T> static T realFunction(const char *name)
{
    return (T)(void *)GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name);
}

static DWORD realTicks()
{
    return realFunction<decltype(&GetTickCount)>("GetTickCount")();
}

static DWORD realWait(HANDLE object, DWORD ms)
{
    return realFunction<decltype(&WaitForSingleObject)>("WaitForSingleObject")(object, ms);
}

static void realSleep(DWORD ms)
{
    realFunction<decltype(&Sleep)>("Sleep")(ms);
}

// What GetTickCount answers in this process: a fixed start moved only by
// the service thread's waits and sleeps.
static volatile LONG virtualMs = 0;
enum { virtualClockStart = 0x10000000 };

static void record(const char *name)
{
    EnterCriticalSection(&stepsLock);
    steps.push_back({name, GetTickCount(), eventsSoFar++});
    LeaveCriticalSection(&stepsLock);
}

// The device the steps reach: absent unless a test puts it there; it
// refuses that many timer-offs (a negative count: every one).
static bool devicePresent = false;
static bool deviceGoneAtStop = false;  // not found again once a stop is asked for
static bool deviceOnlyAtStop = false;  // plugged in once a stop is asked for
static int timerOffRefusals = 0;
static volatile LONG stopAsked = 0;
HANDLE deviceHandle = NULL;
HANDLE deviceAcquire()
{
    record("acquire");
    if ((devicePresent || (deviceOnlyAtStop && stopAsked)) && !(deviceGoneAtStop && stopAsked))
        deviceHandle = (HANDLE)0x5678;
    return deviceHandle;
}
int deviceFeed()
{
    record("feed");
    return deviceHandle != NULL;
}
int deviceTurnOff()
{
    if (deviceHandle == NULL) {
        record("turn-off");
        return 0;
    }
    if (timerOffRefusals != 0) {
        if (timerOffRefusals > 0)
            timerOffRefusals--;
        record("turn-off-refused");
        return 0;
    }
    record("turn-off");
    return 1;
}
int deviceRelease()
{
    record("release");
    deviceHandle = NULL;
    return 1;
}
// The record's steps, each call with what it was given: they run after
// the heartbeat and leave the device's steps as they were.
struct RecordCycle {
    bool found, fed, held;
};
static std::vector<RecordCycle> recordCycles;
static std::vector<std::pair<DWORD, bool>> recordStops;  // failure, unplugged
static std::vector<DWORD> recordSuspendFailures;
void serviceRecordCycle(bool found, bool fed, bool held)
{
    recordCycles.push_back({found, fed, held});
}
// The session's record is begun at the end of the first cycle that found
// the device, as its first status read is; its count of check-caused resets
// is the test's. The health check's notes are steps of their own.
static uint32_t recordCheckResets = 0;
static std::string recordCheckReason;
bool serviceRecordCheckResets(uint32_t *count)
{
    bool begun = false;
    for (const RecordCycle &c : recordCycles)
        begun |= c.found;
    *count = begun ? recordCheckResets : 0;
    return begun;
}
void serviceRecordCheckStopped(bool stopped, const char *reason)
{
    recordCheckReason = reason;
    record(stopped ? "record check-stopped" : "record check-resumed");
}
void serviceRecordStop(DWORD failure, bool unplugged)
{
    recordStops.push_back({failure, unplugged});
}
void serviceRecordSuspendFailed(DWORD failure)
{
    recordSuspendFailures.push_back(failure);
}
static DWORD slowCycleMs = 0;  // how long the relay step takes
void relaySend(DeviceStatus *status)
{
    // The loop record starts at zero.
    record(status->resetCountdown == 0 && status->buttonBits == 0 ? "relay" : "relay-dirty");
    if (slowCycleMs != 0)
        realSleep(slowCycleMs);
}

// The event log: each event a step of its own, "event 8", with its strings.
struct LoggedEvent {
    int id;
    std::vector<std::wstring> strings;
};
static std::vector<LoggedEvent> loggedEvents;
void reportServiceEvent(int event, const wchar_t *const *strings, WORD count)
{
    EnterCriticalSection(&stepsLock);
    loggedEvents.push_back({event, std::vector<std::wstring>(strings, strings + count)});
    LeaveCriticalSection(&stepsLock);
    record(("event " + std::to_string(event)).c_str());
}

namespace {

// How many cycles the service thread's waits let through: each stop-event
// wait times out at once that often, and the sleeps of the fallback move
// the clock by that many cycles' time. After that the wait blocks until
// the event is set and the sleeps no longer move the clock, so only a stop
// ends the loop.
int cyclesLetThrough = 0;
int timeoutsGiven = 0;
LONG sleptVirtualMs = 0;
bool realServiceSleeps = false;  // the service thread's sleeps take their real time
std::vector<DWORD> waitArguments, sleepArguments;
volatile DWORD serviceThreadId = 0;
enum { cycleMs = 5000, fallbackSliceMs = 100 };
// A stop ends the service at once: well within half a cycle, whereas a
// stop that waited for the cycle's end would take 5000 ms.
const DWORD promptStopMs = 2500;

struct Report {
    SERVICE_STATUS status;
    DWORD at;
    unsigned order;
};
std::vector<Report> reports;
LPHANDLER_FUNCTION_EX handlerEx = NULL;
void handler(DWORD control, DWORD eventType = 0)
{
    if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN)
        InterlockedExchange(&stopAsked, 1);
    handlerEx(control, eventType, NULL, NULL);
}
bool failRegistration = false, failEvent = false, failWait = false;
int failedEvents = 0, failedWaits = 0;  // proof that the stand-ins were reached

// A stop from the dispatcher thread can come at any moment. These put one
// exactly at a moment of the service thread's: while it makes its running
// report, or while it creates the stop event.
bool stopAtRunningReport = false, stopAtEventCreation = false;
HANDLE stopThread = NULL;
// With slowSetEvent, the handler's SetEvent is held for 1.5 s; closes are
// watched, so a SetEvent on a handle closed meanwhile is seen.
bool slowSetEvent = false;
std::vector<HANDLE> closedHandles;
bool setEventOnClosedHandle = false;

DWORD WINAPI sendStop(LPVOID)
{
    handler(SERVICE_CONTROL_STOP);
    return 0;
}

// The stop arrives now; its handler gets 300 ms to finish, which it can't
// while the service thread keeps it out.
void stopArrivesNow()
{
    stopThread = CreateThread(NULL, 0, sendStop, NULL, 0, NULL);
    realWait(stopThread, 300);
}

SERVICE_STATUS_HANDLE WINAPI standInRegister(LPCWSTR name, LPHANDLER_FUNCTION_EX function, LPVOID)
{
    if (failRegistration || lstrcmpW(name, L"TarnivelUSB") != 0)
        return NULL;
    handlerEx = function;
    return (SERVICE_STATUS_HANDLE)0x1234;
}

BOOL WINAPI standInSetStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status)
{
    if (stopAtRunningReport && status->dwCurrentState == SERVICE_RUNNING) {
        stopAtRunningReport = false;
        stopArrivesNow();
    }
    EnterCriticalSection(&stepsLock);
    if (handle == (SERVICE_STATUS_HANDLE)0x1234)
        reports.push_back({*status, GetTickCount(), eventsSoFar++});
    LeaveCriticalSection(&stepsLock);
    return TRUE;
}

HANDLE WINAPI standInCreateEvent(LPSECURITY_ATTRIBUTES security, BOOL manual, BOOL initial, LPCWSTR name)
{
    if (failEvent) {
        failedEvents++;
        return NULL;
    }
    if (stopAtEventCreation) {
        stopAtEventCreation = false;
        stopArrivesNow();
    }
    return realFunction<decltype(&CreateEventW)>("CreateEventW")(security, manual, initial, name);
}

// True when a test lets one more cycle through; the clock then moves by
// the wait's time.
bool takeLetThroughCycle(DWORD ms)
{
    EnterCriticalSection(&stepsLock);
    bool letThrough = timeoutsGiven < cyclesLetThrough;
    if (letThrough) {
        timeoutsGiven++;
        InterlockedExchangeAdd(&virtualMs, (LONG)ms);
    }
    LeaveCriticalSection(&stepsLock);
    return letThrough;
}

DWORD WINAPI standInWait(HANDLE object, DWORD ms)
{
    if (failWait) {
        failedWaits++;
        return WAIT_FAILED;
    }
    EnterCriticalSection(&stepsLock);
    waitArguments.push_back(ms);
    LeaveCriticalSection(&stepsLock);
    // Until a cycle is let through, or the event is set.
    while (!takeLetThroughCycle(ms)) {
        if (realWait(object, 10) == WAIT_OBJECT_0)
            return WAIT_OBJECT_0;
    }
    return WAIT_TIMEOUT;
}

DWORD WINAPI standInTickCount()
{
    if (serviceThreadId != 0 && GetCurrentThreadId() != serviceThreadId)
        return realTicks();
    return virtualClockStart + (DWORD)virtualMs;
}

VOID WINAPI standInSleep(DWORD ms)
{
    if (GetCurrentThreadId() != serviceThreadId) {
        realSleep(ms);
        return;
    }
    EnterCriticalSection(&stepsLock);
    sleepArguments.push_back(ms);
    bool moves = !realServiceSleeps && sleptVirtualMs < cyclesLetThrough * cycleMs;
    if (moves) {
        sleptVirtualMs += ms;
        InterlockedExchangeAdd(&virtualMs, (LONG)ms);
    }
    LeaveCriticalSection(&stepsLock);
    if (!moves)
        realSleep(ms);
}

BOOL WINAPI standInSetEvent(HANDLE event)
{
    if (slowSetEvent) {
        realSleep(1500);
        EnterCriticalSection(&stepsLock);
        for (HANDLE closed : closedHandles)
            setEventOnClosedHandle |= closed == event;
        LeaveCriticalSection(&stepsLock);
    }
    return realFunction<decltype(&SetEvent)>("SetEvent")(event);
}

BOOL WINAPI standInCloseHandle(HANDLE object)
{
    if (slowSetEvent) {
        EnterCriticalSection(&stepsLock);
        closedHandles.push_back(object);
        LeaveCriticalSection(&stepsLock);
    }
    return realFunction<decltype(&CloseHandle)>("CloseHandle")(object);
}

}  // namespace

// The import slots the service code calls through.
extern "C" {
void *importSetEvent __asm__("__imp__SetEvent@4") = (void *)standInSetEvent;
void *importCloseHandle __asm__("__imp__CloseHandle@4") = (void *)standInCloseHandle;
void *importRegister __asm__("__imp__RegisterServiceCtrlHandlerExW@12") = (void *)standInRegister;
void *importSetStatus __asm__("__imp__SetServiceStatus@8") = (void *)standInSetStatus;
void *importCreateEvent __asm__("__imp__CreateEventW@16") = (void *)standInCreateEvent;
void *importWait __asm__("__imp__WaitForSingleObject@8") = (void *)standInWait;
void *importTickCount __asm__("__imp__GetTickCount@0") = (void *)standInTickCount;
void *importSleep __asm__("__imp__Sleep@4") = (void *)standInSleep;
}

namespace {

DWORD WINAPI runServiceMain(LPVOID)
{
    serviceThreadId = GetCurrentThreadId();
    serviceMain(0, NULL);
    return 0;
}

// The service's Parameters key as this process sees it: a key of the
// test's own, mapped over HKEY_LOCAL_MACHINE, so no case reads or leaves
// anything in the prefix's own.
const wchar_t testRegistryRoot[] = L"Software\\TarnivelRuntimeTest";
std::wstring testMachineKey()
{
    return std::wstring(testRegistryRoot) + L"\\" + std::to_wstring(GetCurrentProcessId());
}
const wchar_t parametersKey[] = L"SYSTEM\\CurrentControlSet\\Services\\TarnivelUSB\\Parameters";

class Runtime : public testing::Test {
protected:
    void SetUp() override
    {
        InitializeCriticalSection(&stepsLock);
        HKEY machine;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, testMachineKey().c_str(), 0, NULL, 0,
                                                 KEY_ALL_ACCESS, NULL, &machine, NULL));
        ASSERT_EQ(ERROR_SUCCESS, RegOverridePredefKey(HKEY_LOCAL_MACHINE, machine));
        RegCloseKey(machine);
    }
    void TearDown() override
    {
        if (stopThread != NULL)
            realWait(stopThread, 10000);
        if (thread != NULL) {
            if (realWait(thread, 10000) != WAIT_OBJECT_0)
                TerminateThread(thread, 1);
            CloseHandle(thread);
        }
        RegOverridePredefKey(HKEY_LOCAL_MACHINE, NULL);
        RegDeleteTreeW(HKEY_CURRENT_USER, testMachineKey().c_str());
        // Only when no other case's key is left in it.
        RegDeleteKeyW(HKEY_CURRENT_USER, testRegistryRoot);
    }

    void start()
    {
        thread = CreateThread(NULL, 0, runServiceMain, NULL, 0, NULL);
        ASSERT_NE((HANDLE)NULL, thread);
        DWORD begin = realTicks();
        while (countState(SERVICE_RUNNING) == 0 && realTicks() - begin < 5000)
            realSleep(5);
        ASSERT_EQ(1, countState(SERVICE_RUNNING));
    }

    // Until the cycles let through have run and the loop waits again.
    void runLetThroughCycles()
    {
        size_t count = 4 * cyclesLetThrough;
        DWORD begin = realTicks();
        while ((stepNames().size() < count || !waitingAgain()) && realTicks() - begin < 8000)
            realSleep(10);
        ASSERT_EQ(count, stepNames().size());
        ASSERT_TRUE(waitingAgain());
    }

    // Whether the loop has gone past the waits let through into one that
    // only a stop ends.
    bool waitingAgain()
    {
        bool fallback = failEvent || failWait;
        size_t letThrough = fallback ? cyclesLetThrough * (cycleMs / fallbackSliceMs) : cyclesLetThrough;
        EnterCriticalSection(&stepsLock);
        size_t waits = fallback ? sleepArguments.size() : waitArguments.size();
        LeaveCriticalSection(&stepsLock);
        return waits > letThrough;
    }

    // Every wait asked for the same time.
    void expectArguments(const std::vector<DWORD> &arguments, DWORD ms)
    {
        for (size_t i = 0; i < arguments.size(); i++)
            EXPECT_EQ(ms, arguments[i]) << i;
    }

    int countState(DWORD state)
    {
        EnterCriticalSection(&stepsLock);
        int n = 0;
        for (const Report &r : reports)
            n += r.status.dwCurrentState == state;
        LeaveCriticalSection(&stepsLock);
        return n;
    }

    // Stops the service as the dispatcher thread would, with the stop or
    // the shutdown control; returns the milliseconds until serviceMain has
    // returned.
    DWORD stop(DWORD control = SERVICE_CONTROL_STOP)
    {
        DWORD begin = realTicks();
        handler(control);
        DWORD result = realWait(thread, 10000);
        EXPECT_EQ((DWORD)WAIT_OBJECT_0, result);
        return realTicks() - begin;
    }

    std::vector<std::string> stepNames()
    {
        EnterCriticalSection(&stepsLock);
        std::vector<std::string> names;
        for (const Step &s : steps)
            names.push_back(s.name);
        LeaveCriticalSection(&stepsLock);
        return names;
    }

    // Stop, shutdown and power events are the controls taken; a stop pending asks for
    // time for the cycle under way and the timer-off (a search and one
    // transfer), within the 20 s a shutdown gives all services.
    // The stopped report carries the service-specific code of a timer-off
    // that did not get through, or no exit code at all.
    void expectReports(const std::vector<DWORD> &states, DWORD specificExitCode = 0)
    {
        ASSERT_EQ(states.size(), reports.size());
        for (size_t i = 0; i < states.size(); i++) {
            const SERVICE_STATUS &s = reports[i].status;
            EXPECT_EQ(states[i], s.dwCurrentState) << i;
            EXPECT_EQ(0x30u, s.dwServiceType) << i;
            EXPECT_EQ((DWORD)(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_POWEREVENT),
                      s.dwControlsAccepted)
                << i;
            bool failedStop = s.dwCurrentState == SERVICE_STOPPED && specificExitCode != 0;
            EXPECT_EQ(failedStop ? (DWORD)ERROR_SERVICE_SPECIFIC_ERROR : 0u, s.dwWin32ExitCode) << i;
            EXPECT_EQ(failedStop ? specificExitCode : 0u, s.dwServiceSpecificExitCode) << i;
            if (s.dwCurrentState == SERVICE_STOP_PENDING) {
                EXPECT_GE(s.dwWaitHint, 5000u) << i;
                EXPECT_LE(s.dwWaitHint, 20000u) << i;
            } else {
                EXPECT_EQ(0u, s.dwWaitHint) << i;
            }
            EXPECT_EQ(s.dwCurrentState == SERVICE_STOP_PENDING ? 1u : 0u, s.dwCheckPoint) << i;
        }
    }

    // The timer-off ends the service's steps: after the stop-pending
    // report, before the stopped one.
    void expectTimerOffLast()
    {
        std::vector<std::string> names = stepNames();
        ASSERT_GE(names.size(), 3u);
        std::vector<std::string> last(names.end() - 3, names.end());
        EXPECT_EQ(last, (std::vector<std::string>{"acquire", "turn-off", "release"}));
        ASSERT_GE(reports.size(), 2u);
        const Report &stopping = reports[reports.size() - 2], &stopped = reports.back();
        ASSERT_EQ((DWORD)SERVICE_STOP_PENDING, stopping.status.dwCurrentState);
        ASSERT_EQ((DWORD)SERVICE_STOPPED, stopped.status.dwCurrentState);
        EXPECT_LT(stopping.order, steps[steps.size() - 3].order);
        EXPECT_GT(stopped.order, steps.back().order);
    }

    // Cycles run in this order and each one 5000 ms after the one before
    // (or after the running report); then the stop's timer-off.
    void expectCycles(size_t count)
    {
        std::vector<std::string> expected;
        for (size_t i = 0; i < count; i++)
            for (const char *name : {"acquire", "feed", "relay", "release"})
                expected.push_back(name);
        for (const char *name : {"acquire", "turn-off", "release"})
            expected.push_back(name);
        EXPECT_EQ(expected, stepNames());
        expectTimerOffLast();
        DWORD previous = reports[1].at;
        for (size_t i = 0; i < 4 * count && i < steps.size(); i += 4) {
            EXPECT_GE(steps[i].at - previous, 4900u) << "cycle " << i / 4;
            EXPECT_LT(steps[i].at - previous, 5600u) << "cycle " << i / 4;
            previous = steps[i + 3].at;
        }
    }

    HANDLE thread = NULL;
};

// A stop, and a system shutdown alike, end the loop at once and turn the
// timer off before the stopped report.
class RuntimeStop : public Runtime {
protected:
    void reportsCyclesStopsAndTurnsTheTimerOff(DWORD control);
};

void RuntimeStop::reportsCyclesStopsAndTurnsTheTimerOff(DWORD control)
{
    cyclesLetThrough = 2;
    start();
    runLetThroughCycles();
    // Any other control reports the record unchanged.
    handler(SERVICE_CONTROL_INTERROGATE);
    ASSERT_EQ(3u, reports.size());
    EXPECT_EQ((DWORD)SERVICE_RUNNING, reports[2].status.dwCurrentState);
    reports.pop_back();
    EXPECT_LT(stop(control), promptStopMs);
    expectReports({SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_STOP_PENDING, SERVICE_STOPPED});
    expectCycles(2);
    EXPECT_EQ(3u, waitArguments.size());
    expectArguments(waitArguments, cycleMs);
}

TEST_F(RuntimeStop, StopReportsCyclesStopsAndTurnsTheTimerOff)
{
    reportsCyclesStopsAndTurnsTheTimerOff(SERVICE_CONTROL_STOP);
}

TEST_F(RuntimeStop, ShutdownStopsAsAStopDoes)
{
    reportsCyclesStopsAndTurnsTheTimerOff(SERVICE_CONTROL_SHUTDOWN);
}

TEST_F(Runtime, StopBeforeTheFirstWaitEndsRunsNoCycle)
{
    start();
    runLetThroughCycles();
    EXPECT_LT(stop(), promptStopMs);
    expectReports({SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_STOP_PENDING, SERVICE_STOPPED});
    expectCycles(0);
    expectArguments(waitArguments, cycleMs);
}

// The stop is answered once the running report is made, never before it:
// running after stop pending would tell the service manager it runs again.
TEST_F(Runtime, StopDuringTheRunningReportIsReportedAfterIt)
{
    stopAtRunningReport = true;
    start();
    ASSERT_EQ(WAIT_OBJECT_0, realWait(thread, 3000));
    expectReports({SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_STOP_PENDING, SERVICE_STOPPED});
    expectCycles(0);
}

TEST_F(Runtime, StopBeforeTheStopEventExistsNeverReportsRunning)
{
    stopAtEventCreation = true;
    thread = CreateThread(NULL, 0, runServiceMain, NULL, 0, NULL);
    ASSERT_NE((HANDLE)NULL, thread);
    ASSERT_EQ(WAIT_OBJECT_0, realWait(thread, 3000));
    expectReports({SERVICE_START_PENDING, SERVICE_STOP_PENDING, SERVICE_STOPPED});
    expectCycles(0);
}

// A stop during a cycle: the loop ends once the cycle is done and closes
// the event, which the handler may not yet have signalled.
TEST_F(Runtime, StopDuringACycleNeverSignalsAClosedEvent)
{
    slowCycleMs = 1000;
    cyclesLetThrough = 1;
    start();
    DWORD begin = realTicks();
    while (stepNames().size() < 3 && realTicks() - begin < 8000)
        realSleep(10);
    ASSERT_EQ(3u, stepNames().size());  // in the relay step
    slowSetEvent = true;
    handler(SERVICE_CONTROL_STOP);
    ASSERT_EQ(WAIT_OBJECT_0, realWait(thread, 5000));
    EXPECT_FALSE(setEventOnClosedHandle);
    expectReports({SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_STOP_PENDING, SERVICE_STOPPED});
    expectCycles(1);
}

// A second stop while stopping is answered; one after the stopped report
// changes nothing.
TEST_F(Runtime, StopAfterTheStoppedReportChangesNothing)
{
    start();
    stop();
    handler(SERVICE_CONTROL_STOP);
    expectReports({SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_STOP_PENDING, SERVICE_STOPPED, SERVICE_STOPPED});
}

TEST_F(Runtime, FailedRegistrationReportsNothing)
{
    failRegistration = true;
    serviceMain(0, NULL);
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(steps.empty());
}

// Without a stop event, or with a wait that fails, every cycle still
// waits its 5000 ms, in slices, and a stop still ends the service at once.
TEST_F(Runtime, NoStopEventStillWaitsAndStops)
{
    failEvent = true;
    cyclesLetThrough = 2;
    start();
    runLetThroughCycles();
    EXPECT_EQ(1, failedEvents);
    EXPECT_LT(stop(), promptStopMs);
    expectReports({SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_STOP_PENDING, SERVICE_STOPPED});
    expectCycles(2);
    expectArguments(sleepArguments, fallbackSliceMs);
}

TEST_F(Runtime, FailingWaitStillWaitsAndStops)
{
    failWait = true;
    cyclesLetThrough = 2;
    start();
    runLetThroughCycles();
    EXPECT_LE(2, failedWaits);
    EXPECT_LT(stop(), promptStopMs);
    expectReports({SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_STOP_PENDING, SERVICE_STOPPED});
    expectCycles(2);
    expectArguments(sleepArguments, fallbackSliceMs);
}

// Names of the steps from the first one at or after `from`.
std::vector<std::string> stepsFrom(const std::vector<std::string> &names, size_t from)
{
    return std::vector<std::string>(names.begin() + (std::ptrdiff_t)from, names.end());
}

std::vector<std::string> repeated(int times, const std::vector<std::string> &steps)
{
    std::vector<std::string> out;
    for (int i = 0; i < times; i++)
        out.insert(out.end(), steps.begin(), steps.end());
    return out;
}

const std::vector<std::string> cycleSteps = {"acquire", "feed", "relay", "release"};
const std::vector<std::string> timerOff = {"acquire", "turn-off", "release"};
const std::vector<std::string> refused = {"acquire", "turn-off-refused", "release"};
const std::vector<std::string> notFound = {"acquire", "turn-off", "release"};

// A stop whose timer-off does not get through at once: each attempt
// searches afresh, a few times within the stop's budget (shorter at a
// shutdown); a timer-off that never got through is a failed stop.
struct StopCase {
    const char *name;
    DWORD control;
    int refusals;     // timer-offs refused, -1 every one
    bool goneAtStop;  // the device is not found again
    std::vector<std::string> stopSteps;
    DWORD specificExitCode;
};

PRINTS_CASE_NAME(StopCase)

class RuntimeSureStop : public Runtime, public testing::WithParamInterface<StopCase> {};

TEST_P(RuntimeSureStop, TriesAgainAndReportsWhatCameOfIt)
{
    const StopCase &c = GetParam();
    devicePresent = true;
    timerOffRefusals = c.refusals;
    deviceGoneAtStop = c.goneAtStop;
    cyclesLetThrough = 1;
    start();
    runLetThroughCycles();
    size_t before = stepNames().size();
    EXPECT_LT(stop(c.control), promptStopMs);
    EXPECT_EQ(c.stopSteps, stepsFrom(stepNames(), before));
    expectReports({SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_STOP_PENDING, SERVICE_STOPPED}, c.specificExitCode);
    // The record hears of the cycle's heartbeat, then of the stop once,
    // with what it came to (a failed one is event 3, one that found the
    // device fed before gone its note).
    ASSERT_EQ(1u, recordCycles.size());
    EXPECT_TRUE(recordCycles[0].found && recordCycles[0].fed && !recordCycles[0].held);
    EXPECT_EQ((std::vector<std::pair<DWORD, bool>>{{c.specificExitCode, c.goneAtStop}}), recordStops);
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RuntimeSureStop,
    testing::Values(StopCase{"RefusedOnceThenTaken", SERVICE_CONTROL_STOP, 1, false, concat(refused, timerOff), 0},
                    StopCase{"RefusedEveryTime", SERVICE_CONTROL_STOP, -1, false, repeated(6, refused), 1},
                    StopCase{"RefusedOnceAtShutdown", SERVICE_CONTROL_SHUTDOWN, 1, false, concat(refused, timerOff), 0},
                    StopCase{"RefusedEveryTimeAtShutdown", SERVICE_CONTROL_SHUTDOWN, -1, false, repeated(4, refused),
                             1},
                    // Unplugged: nothing counts, and nothing needs doing.
                    StopCase{"NotFoundAgain", SERVICE_CONTROL_STOP, 0, true, repeated(6, notFound), 0},
                    StopCase{"NotFoundAgainAtShutdown", SERVICE_CONTROL_SHUTDOWN, 0, true, repeated(4, notFound), 0}),
    CaseName());

// A device that no cycle ever found has no count of ours: one attempt, a
// clean stop.
TEST_F(Runtime, DeviceNeverSeenStopsCleanAfterOneAttempt)
{
    cyclesLetThrough = 2;
    start();
    runLetThroughCycles();
    size_t before = stepNames().size();
    EXPECT_LT(stop(), promptStopMs);
    EXPECT_EQ(timerOff, stepsFrom(stepNames(), before));
    expectReports({SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_STOP_PENDING, SERVICE_STOPPED});
    // Never found is not unplugged: nothing to say of it.
    EXPECT_EQ((std::vector<std::pair<DWORD, bool>>{{0, false}}), recordStops);
}

// A device first found by the stop itself may be counting (its autostart
// armed it): a refusal there is tried again as any other.
TEST_F(Runtime, DeviceFirstFoundAtTheStopIsTriedAgain)
{
    deviceOnlyAtStop = true;
    timerOffRefusals = 1;
    cyclesLetThrough = 1;
    start();
    runLetThroughCycles();
    size_t before = stepNames().size();
    EXPECT_LT(stop(), promptStopMs);
    EXPECT_EQ(concat(refused, timerOff), stepsFrom(stepNames(), before));
    expectReports({SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_STOP_PENDING, SERVICE_STOPPED});
}

// Sleep: the timer goes off before the handler returns, no cycle feeds
// while the machine sleeps, and waking feeds at once.
class RuntimePower : public Runtime {
protected:
    // More of the loop's waits time out; returns once they have and the
    // loop waits again.
    void letCyclesThrough(int more)
    {
        EnterCriticalSection(&stepsLock);
        cyclesLetThrough += more;
        LeaveCriticalSection(&stepsLock);
        DWORD begin = realTicks();
        while (!waitingAgain() && realTicks() - begin < 8000)
            realSleep(10);
        ASSERT_TRUE(waitingAgain());
    }

    // The power event's steps, all made before the handler returned.
    std::vector<std::string> powerEvent(DWORD eventType, DWORD *tookMs = NULL)
    {
        size_t before = stepNames().size();
        DWORD begin = realTicks();
        handler(SERVICE_CONTROL_POWEREVENT, eventType);
        if (tookMs != NULL)
            *tookMs = realTicks() - begin;
        return stepsFrom(stepNames(), before);
    }
};

TEST_F(RuntimePower, SuspendTurnsTheTimerOffAndResumeFeedsAtOnce)
{
    devicePresent = true;
    cyclesLetThrough = 1;
    start();
    runLetThroughCycles();
    EXPECT_EQ(timerOff, powerEvent(PBT_APMSUSPEND));
    // Asleep: the loop's waits end, but no cycle runs.
    size_t asleep = stepNames().size();
    letCyclesThrough(2);
    EXPECT_EQ(asleep, stepNames().size());
    EXPECT_EQ((std::vector<std::string>{"acquire", "feed", "release"}), powerEvent(PBT_APMRESUMEAUTOMATIC));
    // The resume a user's key press adds feeds too; then the cycles go on.
    EXPECT_EQ((std::vector<std::string>{"acquire", "feed", "release"}), powerEvent(PBT_APMRESUMESUSPEND));
    size_t awake = stepNames().size();
    letCyclesThrough(1);
    EXPECT_EQ(cycleSteps, stepsFrom(stepNames(), awake));
    stop();
    expectReports({SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_STOP_PENDING, SERVICE_STOPPED});
    // A sleep whose timer-off got through is no event.
    EXPECT_TRUE(recordSuspendFailures.empty());
}

// A refused timer-off at a suspend is tried again with a fresh search,
// and the handler still returns well within the two seconds Windows gives.
TEST_F(RuntimePower, SuspendTriesARefusedTimerOffAgainWithinItsTime)
{
    devicePresent = true;
    cyclesLetThrough = 1;
    start();
    runLetThroughCycles();
    timerOffRefusals = 2;
    EXPECT_EQ(concat(repeated(2, refused), timerOff), powerEvent(PBT_APMSUSPEND));
    timerOffRefusals = -1;
    DWORD took = 0;
    EXPECT_EQ(repeated(4, refused), powerEvent(PBT_APMSUSPEND, &took));
    EXPECT_LT(took, 1800u);
    timerOffRefusals = 0;
    stop();
}

// A suspend whose timer-off never got through pauses nothing: the device
// may be counting, and the next cycle feeds it.
TEST_F(RuntimePower, RefusedSuspendKeepsFeeding)
{
    devicePresent = true;
    cyclesLetThrough = 1;
    start();
    runLetThroughCycles();
    timerOffRefusals = -1;
    EXPECT_EQ(repeated(4, refused), powerEvent(PBT_APMSUSPEND));
    // Event 4: the machine may sleep with the timer counting.
    EXPECT_EQ(std::vector<DWORD>{serviceExitTimerOffRefused}, recordSuspendFailures);
    timerOffRefusals = 0;
    size_t before = stepNames().size();
    letCyclesThrough(1);
    EXPECT_EQ(cycleSteps, stepsFrom(stepNames(), before));
    stop();
}

// A resume that never comes: after twelve of the loop's waits (a minute
// awake) the cycles feed again. A resume then a suspend starts the count
// afresh.
TEST_F(RuntimePower, LostResumeFeedsAgainAfterAMinuteAwake)
{
    devicePresent = true;
    cyclesLetThrough = 1;
    start();
    runLetThroughCycles();
    EXPECT_EQ(timerOff, powerEvent(PBT_APMSUSPEND));
    size_t asleep = stepNames().size();
    letCyclesThrough(6);
    EXPECT_EQ(asleep, stepNames().size());
    EXPECT_EQ((std::vector<std::string>{"acquire", "feed", "release"}), powerEvent(PBT_APMRESUMEAUTOMATIC));
    EXPECT_EQ(timerOff, powerEvent(PBT_APMSUSPEND));
    asleep = stepNames().size();
    letCyclesThrough(11);
    EXPECT_EQ(asleep, stepNames().size());
    letCyclesThrough(1);
    EXPECT_EQ(cycleSteps, stepsFrom(stepNames(), asleep));
    letCyclesThrough(1);
    EXPECT_EQ(repeated(2, cycleSteps), stepsFrom(stepNames(), asleep));
    stop();
}

// A suspend that comes during a cycle waits for it only as long as its own
// time allows: behind a short cycle it turns the timer off and pauses,
// behind one that outlasts its time it gives up, and the cycles go on.
struct SlowCycleCase {
    const char *name;
    DWORD cycleMs;
    std::vector<std::string> suspendSteps;  // the cycle's last step, then the suspend's
    std::vector<std::string> nextWaitSteps;
};

PRINTS_CASE_NAME(SlowCycleCase)

class RuntimeSuspendBehindACycle : public RuntimePower, public testing::WithParamInterface<SlowCycleCase> {};

TEST_P(RuntimeSuspendBehindACycle, EndsWithinItsTime)
{
    const SlowCycleCase &c = GetParam();
    devicePresent = true;
    slowCycleMs = c.cycleMs;
    cyclesLetThrough = 1;
    start();
    DWORD begin = realTicks();
    while (stepNames().size() < 3 && realTicks() - begin < 8000)
        realSleep(10);
    ASSERT_EQ(3u, stepNames().size());  // in the relay step
    DWORD took = 0;
    std::vector<std::string> during = powerEvent(PBT_APMSUSPEND, &took);
    EXPECT_LT(took, 1800u);
    slowCycleMs = 0;
    // The cycle's end, if it came while the suspend waited, and the suspend's steps.
    EXPECT_EQ(c.suspendSteps, during);
    begin = realTicks();
    while (!waitingAgain() && realTicks() - begin < 8000)
        realSleep(10);
    size_t before = stepNames().size();
    letCyclesThrough(1);
    EXPECT_EQ(c.nextWaitSteps, stepsFrom(stepNames(), before));
    stop();
}

INSTANTIATE_TEST_SUITE_P(Cases, RuntimeSuspendBehindACycle,
                         testing::Values(SlowCycleCase{"ShortCycle", 1000, concat({"release"}, timerOff), {}},
                                         SlowCycleCase{"CycleLongerThanItsTime", 3000, {}, cycleSteps}),
                         CaseName());

// A suspend while a stop tries its timer-off again and again: the stop
// lets it in between two tries, so it makes its own tries within its time.
TEST_F(RuntimePower, SuspendDuringAStopsTriesGetsItsOwn)
{
    devicePresent = true;
    cyclesLetThrough = 1;
    start();
    runLetThroughCycles();
    timerOffRefusals = -1;
    realServiceSleeps = true;  // the stop's pauses between tries take their time
    size_t before = stepNames().size();
    handler(SERVICE_CONTROL_STOP);
    DWORD begin = realTicks();
    while (stepNames().size() < before + 3 && realTicks() - begin < 8000)
        realSleep(5);
    ASSERT_EQ(refused, stepsFrom(stepNames(), before));
    DWORD took = 0;
    powerEvent(PBT_APMSUSPEND, &took);
    EXPECT_LT(took, 1800u);
    ASSERT_EQ(WAIT_OBJECT_0, realWait(thread, 10000));
    // The stop's six tries and the suspend's four, none inside another.
    EXPECT_EQ(repeated(10, refused), stepsFrom(stepNames(), before));
    expectReports({SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_STOP_PENDING, SERVICE_STOPPED}, 1);
}

// The service manager's other power events change nothing.
TEST_F(RuntimePower, OtherPowerEventsChangeNothing)
{
    devicePresent = true;
    cyclesLetThrough = 1;
    start();
    runLetThroughCycles();
    EXPECT_TRUE(powerEvent(PBT_APMPOWERSTATUSCHANGE).empty());
    EXPECT_TRUE(powerEvent(PBT_POWERSETTINGCHANGE).empty());
    size_t before = stepNames().size();
    letCyclesThrough(1);
    EXPECT_EQ(cycleSteps, stepsFrom(stepNames(), before));
    stop();
}

// The health check: a registry value of the Parameters key each, written
// before the start. A path value's text may name the test's own file
// ("<file>"), its folder ("<folder>") or a file in a folder that does not
// exist ("<missing>").
struct Setting {
    const wchar_t *name;
    DWORD type;
    std::vector<BYTE> data;
};

Setting dword(const wchar_t *name, DWORD value)
{
    const BYTE *bytes = (const BYTE *)&value;
    return {name, REG_DWORD, std::vector<BYTE>(bytes, bytes + sizeof value)};
}

// A text value with its NUL, as reg add writes it.
Setting text(const wchar_t *name, const std::wstring &value, DWORD type = REG_SZ)
{
    const BYTE *bytes = (const BYTE *)value.c_str();
    return {name, type, std::vector<BYTE>(bytes, bytes + (value.size() + 1) * sizeof(wchar_t))};
}

// The same without the NUL: the data need not end with one.
Setting unterminated(const wchar_t *name, const std::wstring &value)
{
    Setting s = text(name, value);
    s.data.resize(s.data.size() - sizeof(wchar_t));
    return s;
}

const Setting healthFile = text(L"HealthFile", L"<file>");
const Setting maxAge15 = dword(L"HealthMaxAge", 15);
const Setting noGrace = dword(L"BootGrace", 0);

struct HealthCase {
    const char *name;
    std::vector<Setting> settings;  // none: no Parameters key at all
    bool fileAtStart;               // the health file exists when the service starts
    // One letter a cycle, done before it: 't' a touch, '+' a touch that
    // sets the file's time an hour ahead, '-' an hour behind (the wall
    // clock set forward or back), 'x' the file deleted, 'r' a reason left
    // beside it (its first line the check's reason), '.' nothing.
    const char *touches;
    const char *heartbeats;  // one letter a cycle: 'f' fed, '-' held back
    // The events and the notes in the reset record, each with the cycle it
    // came in (0: at the start).
    std::vector<std::pair<int, std::string>> notes;
    const wchar_t *badName;         // the value a bad-setting event names
    const char *view;               // the metrics' view at the end: off, healthy, failed, set aside
    uint32_t checkResets = 0;       // the session's record: check-caused resets in a row
    const wchar_t *maxAge = L"15";  // as event 8 gives it
};

PRINTS_CASE_NAME(HealthCase)

std::wstring tempFolder()
{
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    return std::wstring(temp) + L"tarnivel-health-" + std::to_wstring(GetCurrentProcessId());
}

// A file of the test's own in a folder of its own, and the service's
// cycles one at a time.
class RuntimeHealthFile : public Runtime {
protected:
    void SetUp() override
    {
        Runtime::SetUp();
        folder = tempFolder();
        file = folder + L"\\healthy";
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), NULL));
    }
    void TearDown() override
    {
        Runtime::TearDown();
        DeleteFileW(file.c_str());
        DeleteFileW((file + L".reason").c_str());
        RemoveDirectoryW(folder.c_str());
    }

    void writeSettings(const std::vector<Setting> &settings)
    {
        if (settings.empty())
            return;
        HKEY key;
        ASSERT_EQ(ERROR_SUCCESS,
                  RegCreateKeyExW(HKEY_LOCAL_MACHINE, parametersKey, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key, NULL));
        for (const Setting &s : settings) {
            std::vector<BYTE> data = s.data;
            std::wstring value((const wchar_t *)data.data(), data.size() / sizeof(wchar_t));
            std::wstring path = value.compare(0, 8, L"<folder>") == 0    ? folder
                                : value.compare(0, 9, L"<missing>") == 0 ? folder + L"\\gone\\healthy"
                                : value.compare(0, 6, L"<file>") == 0    ? file
                                                                         : std::wstring();
            if (s.type == REG_SZ && !path.empty()) {
                bool nul = !value.empty() && value.back() == 0;
                const BYTE *bytes = (const BYTE *)path.c_str();
                data.assign(bytes, bytes + (path.size() + (nul ? 1 : 0)) * sizeof(wchar_t));
            }
            ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, s.name, 0, s.type, data.data(), (DWORD)data.size()));
        }
        RegCloseKey(key);
    }

    // Sets the file's modification time: each touch a new one, an hour
    // ahead of or behind the clock when asked.
    void touch(LONGLONG hourShift)
    {
        HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               NULL, OPEN_ALWAYS, 0, NULL);
        ASSERT_NE(INVALID_HANDLE_VALUE, h);
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        ULARGE_INTEGER t;
        t.LowPart = now.dwLowDateTime;
        t.HighPart = now.dwHighDateTime;
        t.QuadPart += hourShift * 36000000000LL + touches++ * 10000000ULL;
        FILETIME stamp = {t.LowPart, t.HighPart};
        EXPECT_TRUE(SetFileTime(h, NULL, NULL, &stamp));
        CloseHandle(h);
    }

    void leaveReason(const char *text)
    {
        HANDLE h = CreateFileW((file + L".reason").c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        ASSERT_NE(INVALID_HANDLE_VALUE, h);
        DWORD wrote;
        WriteFile(h, text, lstrlenA(text), &wrote, NULL);
        CloseHandle(h);
    }

    // One more cycle through the loop; returns once it has run.
    void oneCycle()
    {
        EnterCriticalSection(&stepsLock);
        cyclesLetThrough++;
        LeaveCriticalSection(&stepsLock);
        DWORD begin = realTicks();
        while (!waitingAgain() && realTicks() - begin < 8000)
            realSleep(10);
        ASSERT_TRUE(waitingAgain());
    }

    std::wstring folder, file;
    ULONGLONG touches = 1;
};

class RuntimeHealth : public RuntimeHealthFile, public testing::WithParamInterface<HealthCase> {};

// Steps as a cycle's letter: fed or held back.
char heartbeatOf(const std::vector<std::string> &cycle)
{
    for (const std::string &step : cycle)
        if (step == "feed")
            return 'f';
    return '-';
}

TEST_P(RuntimeHealth, FeedsOnlyWhileTheFileIsTouched)
{
    const HealthCase &c = GetParam();
    writeSettings(c.settings);
    if (c.fileAtStart)
        touch(0);
    devicePresent = true;
    recordCheckResets = c.checkResets;
    start();
    // Until the loop waits: the start's events are made by then.
    DWORD begin = realTicks();
    while (!waitingAgain() && realTicks() - begin < 8000)
        realSleep(10);
    std::string heartbeats;
    std::vector<std::pair<int, std::string>> notes;
    for (const std::string &step : stepNames())
        notes.push_back({0, step});
    for (int cycle = 0; c.touches[cycle] != 0; cycle++) {
        switch (c.touches[cycle]) {
        case 't':
            touch(0);
            break;
        case '+':
            touch(1);
            break;
        case '-':
            touch(-1);
            break;
        case 'x':
            ASSERT_TRUE(DeleteFileW(file.c_str()));
            break;
        case 'r':
            leaveReason("app.exe is not running\r\nsecond line\r\n");
            break;
        }
        size_t before = stepNames().size();
        oneCycle();
        std::vector<std::string> made = stepsFrom(stepNames(), before);
        heartbeats += heartbeatOf(made);
        // A heartbeat held back is told to the record as held, never as a
        // transfer that failed.
        ASSERT_FALSE(recordCycles.empty());
        EXPECT_EQ(heartbeatOf(made) == '-', recordCycles.back().held) << "cycle " << cycle + 1;
        EXPECT_EQ(heartbeatOf(made) == 'f', recordCycles.back().fed) << "cycle " << cycle + 1;
        // The cycle's other steps are today's, in today's order.
        std::vector<std::string> others;
        for (const std::string &step : made) {
            if (step.compare(0, 6, "event ") == 0 || step.compare(0, 7, "record ") == 0)
                notes.push_back({cycle + 1, step});
            else if (step != "feed")
                others.push_back(step);
        }
        EXPECT_EQ((std::vector<std::string>{"acquire", "relay", "release"}), others) << "cycle " << cycle + 1;
    }
    EXPECT_EQ(c.heartbeats, heartbeats);
    EXPECT_EQ(c.notes, notes);
    for (const LoggedEvent &e : loggedEvents) {
        if (e.id == eventBadSetting) {
            // What is wrong: the value, what it held and what it takes.
            ASSERT_EQ(1u, e.strings.size());
            EXPECT_EQ(std::wstring(c.badName) + L" = ", e.strings[0].substr(0, lstrlenW(c.badName) + 3));
            EXPECT_EQ(L')', e.strings[0].back());
        } else if (e.id == eventChecksSetAside) {
            ASSERT_EQ(2u, e.strings.size());
            EXPECT_EQ(file, e.strings[1]);
        } else {
            ASSERT_GE(e.strings.size(), 1u);
            EXPECT_EQ(file, e.strings[0]);
        }
        // A failure says the maximum age, the reason left, if any, and
        // the parameter message of what follows: a dry run feeds on.
        if (e.id == eventCheckFailed) {
            ASSERT_EQ(4u, e.strings.size());
            EXPECT_EQ(c.maxAge, e.strings[1]);
            EXPECT_EQ(strchr(c.touches, 'r') ? L"app.exe is not running" : L"", e.strings[2]);
            bool dryRun = false;
            for (const Setting &s : c.settings)
                dryRun = dryRun || (lstrcmpW(s.name, L"HealthDryRun") == 0 && s.data == dword(s.name, 1).data);
            EXPECT_EQ(dryRun ? L"%%111" : L"%%110", e.strings[3]);
        }
    }
    // The record keeps the reason with the stop, as UTF-8.
    if (strchr(c.touches, 'r')) {
        EXPECT_EQ("app.exe is not running", recordCheckReason);
    }
    HealthView view = healthWatchView();
    EXPECT_EQ(c.view, std::string(!view.on        ? "off"
                                  : view.setAside ? "set aside"
                                  : view.healthy  ? "healthy"
                                                  : "failed"));
    // A stop, healthy or not, turns the timer off.
    size_t before = stepNames().size();
    EXPECT_LT(stop(), promptStopMs);
    EXPECT_EQ(timerOff, stepsFrom(stepNames(), before));
    expectReports({SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_STOP_PENDING, SERVICE_STOPPED});
}

const std::vector<Setting> on = {healthFile, maxAge15, noGrace};
std::vector<Setting> onWith(const Setting &extra)
{
    std::vector<Setting> settings = on;
    for (Setting &s : settings)
        if (lstrcmpW(s.name, extra.name) == 0)
            s = extra;
    if (lstrcmpW(extra.name, L"HealthDryRun") == 0)
        settings.push_back(extra);
    return settings;
}

// With a 15-s maximum age and no grace a file left untouched fails in the
// fifth cycle: the first look waits for the record, begun at the end of
// the first cycle, and takes the file as found; three more cycles are 15 s.
// A grace of 20 s from the start ends between the fourth and the fifth.
const char *const failed = "event 8", *const stopped = "record check-stopped", *const healthyAgain = "event 9",
                  *const resumed = "record check-resumed", *const setAside = "event 10", *const bad = "event 11";
const HealthCase healthCases[] = {
    {"OffWithoutSettings", {}, true, "......", "ffffff", {}, L"", "off"},
    {"OffWithOnlyOtherValuesInTheKey", {dword(L"SomeOtherValue", 7)}, true, "......", "ffffff", {}, L"", "off"},
    {"TouchedEveryCycleFeeds", on, true, "tttttt", "ffffff", {}, L"", "healthy"},
    {"UntouchedForTheMaxAgeStopsFeeding", on, true, "......", "ffff--", {{5, failed}, {5, stopped}}, L"", "failed"},
    {"OneLateTouchIsNoFailure", on, true, "..t...", "fffff-", {{6, failed}, {6, stopped}}, L"", "failed"},
    {"FailureSaysTheReasonLeft", on, true, "..r...", "ffff--", {{5, failed}, {5, stopped}}, L"", "failed"},
    {"ATouchResumesAtOnce",
     on,
     true,
     ".....t.",
     "ffff-ff",
     {{5, failed}, {5, stopped}, {6, healthyAgain}, {6, resumed}},
     L"",
     "healthy"},
    {"GraceCountsNothing",
     onWith(dword(L"BootGrace", 20)),
     true,
     "........",
     "ffffff--",
     {{7, failed}, {7, stopped}},
     L"",
     "failed"},
    {"DefaultGraceIsTenMinutes", {healthFile, maxAge15}, true, "............", "ffffffffffff", {}, L"", "healthy"},
    {"DefaultMaxAgeIsTwoMinutes",
     {healthFile, noGrace},
     true,
     "...........................",
     "fffffffffffffffffffffffff--",
     {{26, failed}, {26, stopped}},
     L"",
     "failed",
     0,
     L"120"},
    {"FileAnHourAheadIsOneTouch", on, true, "..+....", "fffff--", {{6, failed}, {6, stopped}}, L"", "failed"},
    {"FileAnHourBehindIsATouch", on, true, ".-.-.-.-", "ffffffff", {}, L"", "healthy"},
    {"FileMadeAfterTheStart", on, false, "..t...", "fffff-", {{6, failed}, {6, stopped}}, L"", "failed"},
    {"FileDeletedIsNoTouch", on, true, "..tx...", "fffff--", {{6, failed}, {6, stopped}}, L"", "failed"},
    {"DryRunSaysItAndFeeds", onWith(dword(L"HealthDryRun", 1)), true, "......", "ffffff", {{5, failed}}, L"", "failed"},
    {"UnterminatedPathIsTaken",
     onWith(unterminated(L"HealthFile", L"<file>")),
     true,
     "......",
     "ffff--",
     {{5, failed}, {5, stopped}},
     L"",
     "failed"},
    // The loop guard: three check-caused resets in a row set the checks
    // aside for the session, two do not; a touch takes them up again.
    {"LoopGuardSetsTheChecksAside", on, true, "........", "ffffffff", {{2, setAside}}, L"", "set aside", 3},
    {"LoopGuardEndsAtATouch",
     on,
     true,
     "....t.....",
     "fffffff---",
     {{2, setAside}, {5, healthyAgain}, {8, failed}, {8, stopped}},
     L"",
     "failed",
     3},
    {"TwoCheckResetsAreNoLoop", on, true, "......", "ffff--", {{5, failed}, {5, stopped}}, L"", "failed", 2},
    // Each bad setting: the checks off, the device fed as without them,
    // and one event naming the value.
    {"MaxAgeTooShort", onWith(dword(L"HealthMaxAge", 14)), true, "....", "ffff", {{0, bad}}, L"HealthMaxAge", "off"},
    {"MaxAgeTooLong", onWith(dword(L"HealthMaxAge", 86401)), true, "....", "ffff", {{0, bad}}, L"HealthMaxAge", "off"},
    {"MaxAgeAsText", onWith(text(L"HealthMaxAge", L"120")), true, "....", "ffff", {{0, bad}}, L"HealthMaxAge", "off"},
    {"GraceTooLong", onWith(dword(L"BootGrace", 3601)), true, "....", "ffff", {{0, bad}}, L"BootGrace", "off"},
    {"DryRunNeitherZeroNorOne",
     onWith(dword(L"HealthDryRun", 2)),
     true,
     "....",
     "ffff",
     {{0, bad}},
     L"HealthDryRun",
     "off"},
    {"PathAsExpandableText",
     onWith(text(L"HealthFile", L"<file>", REG_EXPAND_SZ)),
     true,
     "....",
     "ffff",
     {{0, bad}},
     L"HealthFile",
     "off"},
    {"PathEmpty", onWith(text(L"HealthFile", L"")), true, "....", "ffff", {{0, bad}}, L"HealthFile", "off"},
    {"PathRelative", onWith(text(L"HealthFile", L"healthy")), true, "....", "ffff", {{0, bad}}, L"HealthFile", "off"},
    {"PathInAFolderThatIsNot",
     onWith(text(L"HealthFile", L"<missing>")),
     true,
     "....",
     "ffff",
     {{0, bad}},
     L"HealthFile",
     "off"},
    {"PathIsAFolder", onWith(text(L"HealthFile", L"<folder>")), true, "....", "ffff", {{0, bad}}, L"HealthFile", "off"},
    {"PathTooLong",
     onWith(text(L"HealthFile", L"C:\\" + std::wstring(300, L'a'))),
     true,
     "....",
     "ffff",
     {{0, bad}},
     L"HealthFile",
     "off"},
    {"PathWithANulInside",
     onWith(text(L"HealthFile", std::wstring(L"C:\\a\0b", 6))),
     true,
     "....",
     "ffff",
     {{0, bad}},
     L"HealthFile",
     "off"},
    {"SettingsWithoutAPath", {maxAge15, noGrace}, true, "....", "ffff", {{0, bad}}, L"HealthFile", "off"},
};

INSTANTIATE_TEST_SUITE_P(Cases, RuntimeHealth, testing::ValuesIn(healthCases), CaseName());

// A sleep is no age: no one could touch the file while the machine slept,
// and on waking the check must not read it as stale (the tick count runs
// on through a sleep), nor hold the heartbeat that waking sends.
TEST_F(RuntimeHealthFile, SleepIsNoAge)
{
    writeSettings(on);
    touch(0);
    devicePresent = true;
    start();
    touch(0);
    oneCycle();
    touch(0);
    oneCycle();
    handler(SERVICE_CONTROL_POWEREVENT, PBT_APMSUSPEND);
    // Asleep for a minute: the loop's waits end but no cycle runs.
    size_t asleep = stepNames().size();
    EnterCriticalSection(&stepsLock);
    cyclesLetThrough += 11;
    LeaveCriticalSection(&stepsLock);
    DWORD begin = realTicks();
    while (!waitingAgain() && realTicks() - begin < 8000)
        realSleep(10);
    ASSERT_EQ(asleep, stepNames().size());
    size_t awake = stepNames().size();
    handler(SERVICE_CONTROL_POWEREVENT, PBT_APMRESUMEAUTOMATIC);
    oneCycle();
    EXPECT_EQ(concat({"acquire", "feed", "release"}, cycleSteps), stepsFrom(stepNames(), awake));
    EXPECT_TRUE(loggedEvents.empty());
    stop();
}

}  // namespace
