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
static std::vector<std::pair<bool, bool>> recordCycles;  // found, fed
static std::vector<std::pair<DWORD, bool>> recordStops;  // failure, unplugged
static std::vector<DWORD> recordSuspendFailures;
void serviceRecordCycle(bool found, bool fed)
{
    recordCycles.push_back({found, fed});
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

class Runtime : public testing::Test {
protected:
    void SetUp() override { InitializeCriticalSection(&stepsLock); }
    void TearDown() override
    {
        if (stopThread != NULL)
            realWait(stopThread, 10000);
        if (thread != NULL) {
            if (realWait(thread, 10000) != WAIT_OBJECT_0)
                TerminateThread(thread, 1);
            CloseHandle(thread);
        }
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
    EXPECT_EQ((std::vector<std::pair<bool, bool>>{{true, true}}), recordCycles);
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

}  // namespace
