// serviceMain and serviceControlHandler without the service manager: the
// platform calls they make are replaced through their import slots, and
// the cycle's steps are recorded. Each test case runs in its own process.
#include <windows.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "connection.h"
#include "relay.h"
#include "runtime.h"

// The cycle's steps, recorded with the time they ran.
struct Step {
    std::string name;
    DWORD at;
};
static std::vector<Step> steps;
static CRITICAL_SECTION stepsLock;

static void record(const char *name)
{
    EnterCriticalSection(&stepsLock);
    steps.push_back({name, GetTickCount()});
    LeaveCriticalSection(&stepsLock);
}

HANDLE deviceHandle = NULL;
HANDLE deviceAcquire()
{
    record("acquire");
    return NULL;
}
int deviceFeed()
{
    record("feed");
    return 0;
}
int deviceRelease()
{
    record("release");
    return 1;
}
static bool slowCycle = false;  // the relay step takes a second
void relaySend(DeviceStatus *status)
{
    // The loop record starts at zero.
    record(status->resetCountdown == 0 && status->buttonBits == 0 ? "relay" : "relay-dirty");
    if (slowCycle)
        Sleep(1000);
}

namespace {

struct Report {
    SERVICE_STATUS status;
    DWORD at;
};
std::vector<Report> reports;
LPHANDLER_FUNCTION handler = NULL;
bool failRegistration = false, failEvent = false, failWait = false;
int failedEvents = 0, failedWaits = 0;  // proof that the fakes were reached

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

template <typename T> T realFunction(const char *name);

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
    realFunction<decltype(&WaitForSingleObject)>("WaitForSingleObject")(stopThread, 300);
}

SERVICE_STATUS_HANDLE WINAPI fakeRegister(LPCWSTR name, LPHANDLER_FUNCTION function)
{
    if (failRegistration || lstrcmpW(name, L"TarnivelUSB") != 0)
        return NULL;
    handler = function;
    return (SERVICE_STATUS_HANDLE)0x1234;
}

BOOL WINAPI fakeSetStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status)
{
    if (stopAtRunningReport && status->dwCurrentState == SERVICE_RUNNING) {
        stopAtRunningReport = false;
        stopArrivesNow();
    }
    EnterCriticalSection(&stepsLock);
    if (handle == (SERVICE_STATUS_HANDLE)0x1234)
        reports.push_back({*status, GetTickCount()});
    LeaveCriticalSection(&stepsLock);
    return TRUE;
}

template <typename T> T realFunction(const char *name)
{
    return (T)(void *)GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name);
}

HANDLE WINAPI fakeCreateEvent(LPSECURITY_ATTRIBUTES security, BOOL manual, BOOL initial, LPCWSTR name)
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

DWORD WINAPI fakeWait(HANDLE object, DWORD ms)
{
    if (failWait) {
        failedWaits++;
        return WAIT_FAILED;
    }
    return realFunction<decltype(&WaitForSingleObject)>("WaitForSingleObject")(object, ms);
}

BOOL WINAPI fakeSetEvent(HANDLE event)
{
    if (slowSetEvent) {
        Sleep(1500);
        EnterCriticalSection(&stepsLock);
        for (HANDLE closed : closedHandles)
            setEventOnClosedHandle |= closed == event;
        LeaveCriticalSection(&stepsLock);
    }
    return realFunction<decltype(&SetEvent)>("SetEvent")(event);
}

BOOL WINAPI fakeCloseHandle(HANDLE object)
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
void *importSetEvent __asm__("__imp__SetEvent@4") = (void *)fakeSetEvent;
void *importCloseHandle __asm__("__imp__CloseHandle@4") = (void *)fakeCloseHandle;
void *importRegister __asm__("__imp__RegisterServiceCtrlHandlerW@8") = (void *)fakeRegister;
void *importSetStatus __asm__("__imp__SetServiceStatus@8") = (void *)fakeSetStatus;
void *importCreateEvent __asm__("__imp__CreateEventW@16") = (void *)fakeCreateEvent;
void *importWait __asm__("__imp__WaitForSingleObject@8") = (void *)fakeWait;
}

namespace {

DWORD WINAPI runServiceMain(LPVOID)
{
    serviceMain(0, NULL);
    return 0;
}

class Runtime : public testing::Test {
protected:
    void SetUp() override { InitializeCriticalSection(&stepsLock); }
    void TearDown() override
    {
        if (stopThread != NULL)
            realFunction<decltype(&WaitForSingleObject)>("WaitForSingleObject")(stopThread, 10000);
        if (thread != NULL) {
            if (realFunction<decltype(&WaitForSingleObject)>("WaitForSingleObject")(thread, 10000) != WAIT_OBJECT_0)
                TerminateThread(thread, 1);
            CloseHandle(thread);
        }
    }

    void start()
    {
        thread = CreateThread(NULL, 0, runServiceMain, NULL, 0, NULL);
        ASSERT_NE((HANDLE)NULL, thread);
        DWORD begin = GetTickCount();
        while (countState(SERVICE_RUNNING) == 0 && GetTickCount() - begin < 5000)
            Sleep(5);
        ASSERT_EQ(1, countState(SERVICE_RUNNING));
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

    // Stops the service as the dispatcher thread would; returns the
    // milliseconds until serviceMain has returned.
    DWORD stop()
    {
        DWORD begin = GetTickCount();
        handler(SERVICE_CONTROL_STOP);
        DWORD result = realFunction<decltype(&WaitForSingleObject)>("WaitForSingleObject")(thread, 10000);
        EXPECT_EQ((DWORD)WAIT_OBJECT_0, result);
        return GetTickCount() - begin;
    }

    std::vector<std::string> stepNames()
    {
        std::vector<std::string> names;
        for (const Step &s : steps)
            names.push_back(s.name);
        return names;
    }

    void expectReports(const std::vector<DWORD> &states)
    {
        ASSERT_EQ(states.size(), reports.size());
        for (size_t i = 0; i < states.size(); i++) {
            const SERVICE_STATUS &s = reports[i].status;
            EXPECT_EQ(states[i], s.dwCurrentState) << i;
            EXPECT_EQ(0x30u, s.dwServiceType) << i;
            EXPECT_EQ(1u, s.dwControlsAccepted) << i;
            EXPECT_EQ(0u, s.dwWin32ExitCode) << i;
            EXPECT_EQ(0u, s.dwServiceSpecificExitCode) << i;
            EXPECT_EQ(0u, s.dwWaitHint) << i;
            EXPECT_EQ(s.dwCurrentState == SERVICE_STOP_PENDING ? 1u : 0u, s.dwCheckPoint) << i;
        }
    }

    // Cycles run in this order and each one 5000 ms after the one before
    // (or after the running report).
    void expectCycles(size_t count)
    {
        std::vector<std::string> expected;
        for (size_t i = 0; i < count; i++)
            for (const char *name : {"acquire", "feed", "relay", "release"})
                expected.push_back(name);
        EXPECT_EQ(expected, stepNames());
        DWORD previous = reports[1].at;
        for (size_t i = 0; i < steps.size(); i += 4) {
            EXPECT_GE(steps[i].at - previous, 4900u) << "cycle " << i / 4;
            EXPECT_LT(steps[i].at - previous, 5600u) << "cycle " << i / 4;
            previous = steps[i + 3].at;
        }
    }

    HANDLE thread = NULL;
};

TEST_F(Runtime, ReportsCyclesAndStops)
{
    start();
    Sleep(10600);
    // Any other control reports the record unchanged.
    handler(SERVICE_CONTROL_INTERROGATE);
    ASSERT_EQ(3u, reports.size());
    EXPECT_EQ((DWORD)SERVICE_RUNNING, reports[2].status.dwCurrentState);
    reports.pop_back();
    EXPECT_LT(stop(), 300u);
    expectReports({SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_STOP_PENDING, SERVICE_STOPPED});
    expectCycles(2);
}

TEST_F(Runtime, StopBeforeTheFirstWaitEndsRunsNoCycle)
{
    start();
    Sleep(1000);
    EXPECT_LT(stop(), 300u);
    expectReports({SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_STOP_PENDING, SERVICE_STOPPED});
    EXPECT_TRUE(steps.empty());
}

// The stop is answered once the running report is made, never before it:
// running after stop pending would tell the service manager it runs again.
TEST_F(Runtime, StopDuringTheRunningReportIsReportedAfterIt)
{
    stopAtRunningReport = true;
    start();
    ASSERT_EQ(WAIT_OBJECT_0, realFunction<decltype(&WaitForSingleObject)>("WaitForSingleObject")(thread, 3000));
    expectReports({SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_STOP_PENDING, SERVICE_STOPPED});
    EXPECT_TRUE(steps.empty());
}

TEST_F(Runtime, StopBeforeTheStopEventExistsNeverReportsRunning)
{
    stopAtEventCreation = true;
    thread = CreateThread(NULL, 0, runServiceMain, NULL, 0, NULL);
    ASSERT_NE((HANDLE)NULL, thread);
    ASSERT_EQ(WAIT_OBJECT_0, realFunction<decltype(&WaitForSingleObject)>("WaitForSingleObject")(thread, 3000));
    expectReports({SERVICE_START_PENDING, SERVICE_STOP_PENDING, SERVICE_STOPPED});
    EXPECT_TRUE(steps.empty());
}

// A stop during a cycle: the loop ends once the cycle is done and closes
// the event, which the handler may not yet have signalled.
TEST_F(Runtime, StopDuringACycleNeverSignalsAClosedEvent)
{
    slowCycle = true;
    start();
    DWORD begin = GetTickCount();
    while (stepNames().size() < 3 && GetTickCount() - begin < 8000)
        Sleep(10);
    ASSERT_EQ(3u, stepNames().size());  // in the relay step
    slowSetEvent = true;
    handler(SERVICE_CONTROL_STOP);
    ASSERT_EQ(WAIT_OBJECT_0, realFunction<decltype(&WaitForSingleObject)>("WaitForSingleObject")(thread, 5000));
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
    expectReports({SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_STOP_PENDING, SERVICE_STOPPED,
                   SERVICE_STOPPED});
}

TEST_F(Runtime, FailedRegistrationReportsNothing)
{
    failRegistration = true;
    serviceMain(0, NULL);
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(steps.empty());
}

// Without a stop event, or with a wait that fails, every cycle still
// waits its 5000 ms and a stop still ends the service at once.
TEST_F(Runtime, NoStopEventStillWaitsAndStops)
{
    failEvent = true;
    start();
    Sleep(10600);
    EXPECT_EQ(1, failedEvents);
    EXPECT_LT(stop(), 400u);
    expectReports({SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_STOP_PENDING, SERVICE_STOPPED});
    expectCycles(2);
}

TEST_F(Runtime, FailingWaitStillWaitsAndStops)
{
    failWait = true;
    start();
    Sleep(10600);
    EXPECT_LE(2, failedWaits);
    EXPECT_LT(stop(), 400u);
    expectReports({SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_STOP_PENDING, SERVICE_STOPPED});
    expectCycles(2);
}

}  // namespace
