// Tarnivel.exe as the service under Wine's service manager: heartbeats,
// status reports, stop and its timer-off, the status message, a gone
// device, a flood.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>
#include <string>
#include <vector>
#include "devicewire.h"
#include "emulator.h"
#include "winsupport.h"
#include "names.h"
#include "wineonly.h"
#include "namedcases.h"

static const bool wineOnly = refuseOutsideWine("installs a service");

namespace {

std::wstring widen(const std::string &text)
{
    return std::wstring(text.begin(), text.end());
}

std::wstring binDir()
{
    return widen(emulatorBinDir());
}

std::vector<EmulatorReport> events(const std::vector<EmulatorReport> &log, const std::string &event)
{
    std::vector<EmulatorReport> out;
    for (const EmulatorReport &r : log)
        if (r.event == event)
            out.push_back(r);
    return out;
}

// Runs Wine's sc.exe with the arguments, as a user at a prompt would;
// its exit status, or -1 when it did not run or end.
int runSc(const std::wstring &arguments)
{
    std::wstring commandLine = L"sc.exe " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessW(NULL, &commandLine[0], NULL, NULL, FALSE, CREATE_NO_WINDOW, NULL, NULL, &startup, &process))
        return -1;
    DWORD code = (DWORD)-1;
    if (WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return (int)code;
}

std::vector<double> heartbeatTimes(const std::vector<EmulatorReport> &log)
{
    std::vector<double> times;
    for (const EmulatorReport &r : log)
        if (isHeartbeat(r))
            times.push_back(r.ms);
    return times;
}

struct Observed {
    DWORD state, checkPoint, waitHint, type, accepted, exitCode, specificExitCode;
};

// A SERVICE_STATUS or a SERVICE_STATUS_PROCESS, whose leading fields match.
template <typename Status> Observed observedOf(const Status &status)
{
    return {status.dwCurrentState,
            status.dwCheckPoint,
            status.dwWaitHint,
            status.dwServiceType,
            status.dwControlsAccepted,
            status.dwWin32ExitCode,
            status.dwServiceSpecificExitCode};
}

// The services' log the test run keeps (tools/wine-session): Wine prints
// each ReportEventW call there, its type and id on one line and then each
// string.
const char servicesLog[] = "C:\\windows\\temp\\tarnivel-services.log";

struct LoggedEvent {
    unsigned type, id;
    std::vector<std::string> strings;
};

long long servicesLogSize()
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(servicesLog, GetFileExInfoStandard, &data))
        return -1;
    return (long long)data.nFileSizeHigh << 32 | data.nFileSizeLow;
}

// The events logged past `from` bytes of the log.
std::vector<LoggedEvent> loggedEvents(long long from)
{
    std::string text = fileBytes(widen(servicesLog));
    std::vector<LoggedEvent> found;
    if ((long long)text.size() <= from)
        return found;
    size_t at = (size_t)from;
    // The strings come on the channel's class of the type: err, warn or trace.
    std::string call = ":fixme:advapi:ReportEventW (", string = ":eventlog:ReportEventW L\"";
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            break;
        std::string line = text.substr(at, end - at);
        at = end + 1;
        size_t c = line.find(call), q = line.find(string);
        if (c != std::string::npos) {
            // (source,0xTYPE,0xCATEGORY,0xID,...
            std::string fields = line.substr(c + call.size());
            LoggedEvent event = {};
            size_t first = fields.find(','), second = fields.find(',', first + 1), third = fields.find(',', second + 1);
            if (first == std::string::npos || third == std::string::npos)
                continue;
            event.type = (unsigned)strtoul(fields.substr(first + 1).c_str(), NULL, 16);
            event.id = (unsigned)strtoul(fields.substr(third + 1).c_str(), NULL, 16);
            found.push_back(event);
        } else if (q != std::string::npos && !found.empty()) {
            std::string value = line.substr(q + string.size());
            found.back().strings.push_back(value.substr(0, value.rfind('"')));
        }
    }
    return found;
}

std::vector<LoggedEvent> eventsWithNumber(const std::vector<LoggedEvent> &all, unsigned number)
{
    std::vector<LoggedEvent> out;
    for (const LoggedEvent &e : all)
        if ((e.id & 0xFFFF) == number)
            out.push_back(e);
    return out;
}

class Service : public testing::Test {
protected:
    void SetUp() override
    {
        // The emulator's setupapi.dll beside the exe and its hid.dll in the
        // system folder, where the test run puts it.
        ASSERT_TRUE(chooseEmulatorDllsForTarnivel());
        manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE((SC_HANDLE)NULL, manager);
        removeService();
        std::wstring path = L"\"" + binDir() + L"\\Tarnivel.exe\" --service";
        service =
            CreateServiceW(manager, serviceName, serviceDisplayName, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                           SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, path.c_str(), NULL, NULL, NULL, NULL, NULL);
        ASSERT_NE((SC_HANDLE)NULL, service) << GetLastError();
    }

    void TearDown() override
    {
        if (service != NULL) {
            SERVICE_STATUS status;
            ControlService(service, SERVICE_CONTROL_STOP, &status);
            waitForState(SERVICE_STOPPED, 15000);
            DeleteService(service);
            CloseServiceHandle(service);
        }
        if (processHandle != NULL)
            CloseHandle(processHandle);
        if (manager != NULL)
            CloseServiceHandle(manager);
        emulator.stop();
    }

    // Stops and deletes a service of that name left by an earlier run.
    void removeService()
    {
        if (stopAndDeleteService(manager, serviceName))
            Sleep(200);
    }

    bool query(SERVICE_STATUS_PROCESS *status)
    {
        DWORD needed;
        return QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, (BYTE *)status, sizeof *status, &needed) != FALSE;
    }

    // Polls the status, recording each change; true once `state` is seen.
    bool waitForState(DWORD state, DWORD timeoutMs)
    {
        DWORD start = GetTickCount();
        do {
            SERVICE_STATUS_PROCESS status;
            if (query(&status)) {
                Observed o = observedOf(status);
                if (observed.empty() || observed.back().state != o.state || observed.back().checkPoint != o.checkPoint)
                    observed.push_back(o);
                if (status.dwProcessId != 0 && processHandle == NULL) {
                    processId = status.dwProcessId;
                    processHandle = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, processId);
                }
                if (status.dwCurrentState == state)
                    return true;
            }
            Sleep(5);
        } while (GetTickCount() - start < timeoutMs);
        return false;
    }

    void startService()
    {
        // Wine's service manager starts one service at a time and, in a
        // session just begun, may still be busy starting its own for a
        // while: "locked" or "no answer" then means try again.
        DWORD begin = GetTickCount(), error = 0;
        bool started = false;
        while (!started && GetTickCount() - begin < 90000) {
            started = StartServiceW(service, 0, NULL) != FALSE;
            error = started ? 0 : GetLastError();
            if (started || (error != ERROR_SERVICE_DATABASE_LOCKED && error != ERROR_SERVICE_REQUEST_TIMEOUT))
                break;
            SERVICE_STATUS status;
            ControlService(service, SERVICE_CONTROL_STOP, &status);
            waitForState(SERVICE_STOPPED, 5000);
            observed.clear();
            if (processHandle != NULL)
                CloseHandle(processHandle);
            processHandle = NULL;
            Sleep(500);
        }
        ASSERT_TRUE(started) << error;
        startedAt = GetTickCount();
        ASSERT_TRUE(waitForState(SERVICE_RUNNING, 20000));
    }

    // Sends the stop control; returns the milliseconds until "stopped".
    DWORD stopService()
    {
        SERVICE_STATUS status;
        DWORD start = GetTickCount();
        EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status)) << GetLastError();
        // The control's answer is the stop-pending report (or a later one).
        stopAnswer = observedOf(status);
        EXPECT_TRUE(waitForState(SERVICE_STOPPED, 15000));
        return GetTickCount() - start;
    }

    void expectProcessEndsWithZero()
    {
        ASSERT_NE((HANDLE)NULL, processHandle) << "service process " << processId;
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(processHandle, 10000));
        DWORD code = 999;
        GetExitCodeProcess(processHandle, &code);
        EXPECT_EQ(0u, code);
    }

    // Until the device has had a heartbeat from the service and counts.
    bool waitForCounting(DWORD timeoutMs)
    {
        DWORD start = GetTickCount();
        while (GetTickCount() - start < timeoutMs) {
            if (!heartbeatTimes(emulator.reports()).empty() && timerState(emulator) == "counting")
                return true;
            Sleep(100);
        }
        return false;
    }

    // A service run from the start again: a new process to watch.
    void forgetProcess()
    {
        if (processHandle != NULL)
            CloseHandle(processHandle);
        processHandle = NULL;
        processId = 0;
        observed.clear();
    }

    // The states seen follow start pending, running, stop pending, stopped;
    // stop, shutdown and power events are the controls taken, and only a
    // stop pending asks for time (its timer-off's searches and transfers).
    // A stopped service whose timer-off never got through says so with its
    // service-specific exit code.
    void expectReportOrder(DWORD specificExitCode = 0)
    {
        const DWORD order[] = {SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_STOP_PENDING, SERVICE_STOPPED};
        size_t at = 0;
        std::string seen;
        for (const Observed &o : observed) {
            seen += std::to_string(o.state) + " ";
            while (at < 4 && order[at] != o.state)
                at++;
            EXPECT_LT(at, 4u) << "states seen: " << seen;
            if (o.state == SERVICE_RUNNING) {
                EXPECT_EQ((DWORD)(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_POWEREVENT),
                          o.accepted);
            }
            if (o.state == SERVICE_STOP_PENDING) {
                EXPECT_EQ(1u, o.checkPoint);
                EXPECT_GT(o.waitHint, 0u);
            } else {
                EXPECT_EQ(0u, o.waitHint);
            }
        }
        ASSERT_FALSE(observed.empty());
        EXPECT_EQ((DWORD)SERVICE_STOPPED, observed.back().state) << seen;
        EXPECT_EQ(specificExitCode ? (DWORD)ERROR_SERVICE_SPECIFIC_ERROR : 0u, observed.back().exitCode);
        EXPECT_EQ(specificExitCode, observed.back().specificExitCode);
    }

    SC_HANDLE manager = NULL, service = NULL;
    HANDLE processHandle = NULL;
    DWORD processId = 0, startedAt = 0;
    std::vector<Observed> observed;
    Observed stopAnswer = {};
    Emulator emulator;
};

TEST_F(Service, FeedsEveryFiveSecondsAnswersAndStopsAtOnce)
{
    ASSERT_TRUE(emulator.start("interface\n", std::string(), "default"));
    startService();
    Sleep(16500);
    // An interrogation is answered with the record: running.
    SERVICE_STATUS status = {};
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_INTERROGATE, &status)) << GetLastError();
    EXPECT_EQ((DWORD)SERVICE_RUNNING, status.dwCurrentState);
    // Stop in the middle of a wait: it ends at once.
    std::vector<double> beats = heartbeatTimes(emulator.reports());
    ASSERT_GE(beats.size(), 3u);
    emulator.command("mark 0 stop");
    DWORD took = stopService();
    EXPECT_LT(took, 1500u);
    EXPECT_EQ((DWORD)SERVICE_STOP_PENDING, stopAnswer.state);
    EXPECT_EQ(1u, stopAnswer.checkPoint);
    expectProcessEndsWithZero();
    expectReportOrder();
    // Nothing more comes later.
    Sleep(5500);

    std::vector<EmulatorReport> log = emulator.reports();
    beats = heartbeatTimes(log);
    ASSERT_GE(beats.size(), 3u);
    for (size_t i = 1; i < beats.size(); i++) {
        double gap = beats[i] - beats[i - 1];
        EXPECT_GE(gap, 4950.0) << i;
        EXPECT_LT(gap, 5800.0) << i;
    }
    // Each cycle opens, feeds and closes; the stop opens once more and
    // turns the timer off, and that is the last the device gets.
    EXPECT_EQ(beats.size() + 1, events(log, "open").size());
    EXPECT_EQ(beats.size() + 1, events(log, "close").size());
    // The session's first cycle reads the status once after its heartbeat,
    // for the reset record.
    std::vector<EmulatorReport> wire = emulator.transfers();
    ASSERT_EQ(beats.size() + 2, wire.size());
    EXPECT_TRUE(isHeartbeat(wire[0]));
    EXPECT_EQ("get", wire[1].event);
    EXPECT_TRUE(isTimerOff(wire.back()));
    std::vector<EmulatorReport> afterStop = transfersAfterMark(log);
    ASSERT_EQ(1u, afterStop.size());
    EXPECT_TRUE(isTimerOff(afterStop[0]));
    EXPECT_EQ("off", timerState(emulator));
}

TEST_F(Service, StopWithinFiveSecondsRunsNoCycle)
{
    ASSERT_TRUE(emulator.start("interface\n", std::string(), "default"));
    startService();
    Sleep(1000);
    DWORD took = stopService();
    EXPECT_LT(took, 1500u);
    EXPECT_LT(GetTickCount() - startedAt, 5000u);
    expectProcessEndsWithZero();
    expectReportOrder();
    Sleep(4500);
    // No heartbeat, only the stop's timer-off.
    std::vector<EmulatorReport> log = emulator.reports();
    EXPECT_EQ(1u, events(log, "open").size());
    std::vector<EmulatorReport> wire = emulator.transfers();
    ASSERT_EQ(1u, wire.size());
    EXPECT_TRUE(isTimerOff(wire[0]));
}

// What the README's removal and upgrade steps do first, from a prompt:
// `sc stop` turns the timer off instead of leaving it to fire, and
// `sc start` arms it again with the first heartbeat.
TEST_F(Service, StopFromScTurnsTheTimerOffAndAStartArmsItAgain)
{
    ASSERT_TRUE(emulator.start("interface\n", std::string(), "default"));
    startService();
    ASSERT_TRUE(waitForCounting(8000)) << timerState(emulator);
    emulator.command("mark 0 stop");
    EXPECT_EQ(0, runSc(L"stop TarnivelUSB"));
    ASSERT_TRUE(waitForState(SERVICE_STOPPED, 15000));
    expectProcessEndsWithZero();
    expectReportOrder();
    Sleep(300);
    std::vector<EmulatorReport> afterStop = transfersAfterMark(emulator.reports());
    ASSERT_EQ(1u, afterStop.size());
    EXPECT_TRUE(isTimerOff(afterStop[0]));
    EXPECT_EQ("off", timerState(emulator));

    forgetProcess();
    emulator.command("clear-log");
    EXPECT_EQ(0, runSc(L"start TarnivelUSB"));
    ASSERT_TRUE(waitForState(SERVICE_RUNNING, 20000));
    EXPECT_TRUE(waitForCounting(8000)) << timerState(emulator);
    std::vector<EmulatorReport> wire = emulator.transfers();
    ASSERT_FALSE(wire.empty());
    EXPECT_TRUE(isHeartbeat(wire[0]));
}

// A service that dies without stopping (killed, crashed) sends no
// timer-off: the device goes on counting from the last heartbeat, which
// is what it is there for.
TEST_F(Service, KilledServiceLeavesTheDeviceCounting)
{
    ASSERT_TRUE(emulator.start("interface\n", std::string(), "default"));
    startService();
    ASSERT_TRUE(waitForCounting(8000)) << timerState(emulator);
    ASSERT_NE((HANDLE)NULL, processHandle);
    emulator.command("mark 0 kill");
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, processId);
    ASSERT_NE((HANDLE)NULL, process);
    ASSERT_TRUE(TerminateProcess(process, 1));
    CloseHandle(process);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(processHandle, 5000));
    Sleep(1000);
    EXPECT_TRUE(transfersAfterMark(emulator.reports()).empty());
    EXPECT_EQ("counting", timerState(emulator));
}

// A timer-off that does not get through at once is tried again with a
// fresh search, within the stop's wait hint (10 s); one that never got
// through is a failed stop, with the service-specific code that says why
// (1 refused, and event 3). A device unplugged before the stop counts
// nothing: a clean stop, and its note (104, information) says why. The
// service's process still ends with 0.
struct StopCase {
    const char *name;
    const char *command;  // sent once the device counts
    size_t refusedAttempts;
    bool timerEndsOff;
    DWORD specificExitCode;
    bool unpluggedNote;
};
PRINTS_CASE_NAME(StopCase)

const StopCase stopCases[] = {
    {"RefusedOnceThenTaken", "fail-set 0 1", 1, true, 0, false},
    {"RefusedEveryTime", "fail-set 0 1000", 6, false, 1, false},
    {"UnpluggedBeforeTheStop", "unplug 0", 0, false, 0, true},
};

class ServiceStop : public Service, public testing::WithParamInterface<StopCase> {};

TEST_P(ServiceStop, TriesTheTimerOffAgainAndSaysWhatCameOfIt)
{
    const StopCase &c = GetParam();
    long long from = servicesLogSize();
    ASSERT_GE(from, 0) << "no services log: run the tests with tools/test";
    ASSERT_TRUE(emulator.start("interface\n", std::string(), "default"));
    startService();
    ASSERT_TRUE(waitForCounting(8000)) << timerState(emulator);
    ASSERT_EQ(0u, emulator.command(c.command).rfind("ok", 0)) << c.command;
    emulator.command("mark 0 stop");
    EXPECT_LT(stopService(), 9000u);
    expectProcessEndsWithZero();
    expectReportOrder(c.specificExitCode);
    Sleep(300);
    std::vector<EmulatorReport> afterStop = transfersAfterMark(emulator.reports());
    ASSERT_EQ(c.refusedAttempts + (c.timerEndsOff ? 1 : 0), afterStop.size());
    for (size_t i = 0; i < c.refusedAttempts; i++)
        EXPECT_EQ("set-fail", afterStop[i].event) << i;
    if (c.timerEndsOff)
        EXPECT_TRUE(isTimerOff(afterStop.back()));
    // Unplugged, the device's state is its own; the others end as said.
    if (c.command[0] != 'u')
        EXPECT_EQ(c.timerEndsOff ? "off" : "counting", timerState(emulator));
    // The event log: a failed stop is event 3, an unplugged one its note.
    std::vector<LoggedEvent> all = loggedEvents(from);
    EXPECT_EQ(c.specificExitCode != 0 ? 1u : 0u, eventsWithNumber(all, 3).size());
    std::vector<LoggedEvent> notes = eventsWithNumber(all, 104);
    ASSERT_EQ(c.unpluggedNote ? 1u : 0u, notes.size());
    if (c.unpluggedNote) {
        EXPECT_EQ((unsigned)EVENTLOG_INFORMATION_TYPE, notes[0].type);
        EXPECT_EQ(0x40000068u, notes[0].id);
        EXPECT_TRUE(notes[0].strings.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ServiceStop, testing::ValuesIn(stopCases), CaseName());

// A device that no cycle ever found: one search at the stop, which ends
// at once and clean.
TEST_F(Service, StopWithNoDeviceThroughoutIsPromptAndClean)
{
    ASSERT_TRUE(emulator.start("interface\n", std::string(), "default"));
    ASSERT_EQ(0u, emulator.command("unplug 0").rfind("ok", 0));
    startService();
    Sleep(6000);
    DWORD took = stopService();
    EXPECT_LT(took, 1500u);
    expectProcessEndsWithZero();
    expectReportOrder();
    EXPECT_TRUE(emulator.transfers().empty());
}

TEST_F(Service, StatusReachesAListeningMailslot)
{
    ASSERT_TRUE(emulator.start("interface eeprom-reset=60 eeprom-autostart=5 triggered=1 buttons=64 byte8=7\n",
                               std::string(), "default"));
    HANDLE slot = CreateMailslotW(relaySlotName, 0, MAILSLOT_WAIT_FOREVER, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, slot);
    startService();
    // Two cycles, two messages of 28 bytes.
    std::vector<std::vector<uint8_t>> messages;
    DWORD start = GetTickCount();
    while (messages.size() < 2 && GetTickCount() - start < 13000) {
        DWORD next = 0, count = 0;
        if (GetMailslotInfo(slot, NULL, &next, &count, NULL) && count > 0 && next != MAILSLOT_NO_MESSAGE) {
            std::vector<uint8_t> message(next + 1);
            DWORD got = 0;
            ASSERT_TRUE(ReadFile(slot, message.data(), (DWORD)message.size(), &got, NULL));
            message.resize(got);
            messages.push_back(message);
        }
        Sleep(50);
    }
    stopService();
    CloseHandle(slot);
    ASSERT_EQ(2u, messages.size());
    for (const std::vector<uint8_t> &m : messages) {
        ASSERT_EQ(28u, m.size());
        auto field = [&](int i) {
            return (int32_t)(m[4 * i] | m[4 * i + 1] << 8 | m[4 * i + 2] << 16 | (uint32_t)m[4 * i + 3] << 24);
        };
        // The device counts its reset delay down from the heartbeat.
        EXPECT_GT(field(0), 50);
        EXPECT_LE(field(0), 60);
        // The heartbeat armed the timer: no autostart pending.
        EXPECT_EQ(0, field(1));
        EXPECT_EQ(60, field(2));
        EXPECT_EQ(5, field(3));
        EXPECT_EQ(1, field(4));
        EXPECT_EQ(7, field(5));
        EXPECT_EQ(64, field(6));
    }
    // One status read per cycle, after its heartbeat.
    std::vector<EmulatorReport> wire = emulator.transfers();
    ASSERT_GE(wire.size(), 4u);
    EXPECT_TRUE(isHeartbeat(wire[0]));
    EXPECT_EQ("get", wire[1].event);
    EXPECT_EQ(deviceReportBytes, wire[1].length);
}

TEST_F(Service, KeepsSearchingWhileTheDeviceIsGone)
{
    ASSERT_TRUE(emulator.start("interface\n", std::string(), "default"));
    startService();
    DWORD start = GetTickCount();
    while (heartbeatTimes(emulator.reports()).empty() && GetTickCount() - start < 8000)
        Sleep(100);
    ASSERT_EQ(1u, heartbeatTimes(emulator.reports()).size());
    ASSERT_EQ(0u, emulator.command("unplug 0").rfind("ok", 0));
    Sleep(11000);
    EXPECT_EQ(1u, heartbeatTimes(emulator.reports()).size());
    ASSERT_EQ(0u, emulator.command("replug 0").rfind("ok", 0));
    start = GetTickCount();
    while (heartbeatTimes(emulator.reports()).size() < 2 && GetTickCount() - start < 7000)
        Sleep(100);
    EXPECT_EQ(2u, heartbeatTimes(emulator.reports()).size());
    // Still running throughout.
    SERVICE_STATUS_PROCESS status;
    ASSERT_TRUE(query(&status));
    EXPECT_EQ((DWORD)SERVICE_RUNNING, status.dwCurrentState);
    stopService();
    expectProcessEndsWithZero();
}

// A local process fills the mailslot and nobody reads it: the service's
// status write must not hold up the next heartbeat.
TEST_F(Service, FullMailslotDoesNotDelayHeartbeats)
{
    ASSERT_TRUE(emulator.start("interface\n", std::string(), "default"));
    HANDLE slot = CreateMailslotW(relaySlotName, 0, MAILSLOT_WAIT_FOREVER, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, slot);
    HANDLE filler = CreateFileW(relaySlotName, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, filler);
    bool full = fillMailslot(filler);
    CloseHandle(filler);
    ASSERT_TRUE(full);
    startService();
    Sleep(16500);
    stopService();
    std::vector<double> beats = heartbeatTimes(emulator.reports());
    ASSERT_GE(beats.size(), 3u);
    for (size_t i = 1; i < beats.size(); i++) {
        double gap = beats[i] - beats[i - 1];
        EXPECT_GE(gap, 4950.0) << i;
        EXPECT_LT(gap, 5800.0) << i;
    }
    CloseHandle(slot);
    expectProcessEndsWithZero();
}

// The health check of the shipped service, its settings in its Parameters
// key as an administrator would write them: fed while the file is touched,
// heartbeats held once it is not, and a bad setting said in the event log
// while the device is fed as without checks.
class ServiceHealth : public Service {
protected:
    void SetUp() override
    {
        Service::SetUp();
        wchar_t windows[MAX_PATH];
        GetWindowsDirectoryW(windows, MAX_PATH);
        folder = std::wstring(windows) + L"\\temp\\tarnivel-health-e2e";
        file = folder + L"\\healthy";
        CreateDirectoryW(folder.c_str(), NULL);
        DeleteFileW(file.c_str());
        logFrom = servicesLogSize();
        ASSERT_GE(logFrom, 0) << "no services log: run the tests with tools/test";
    }
    void TearDown() override
    {
        Service::TearDown();
        if (!metricsFolder.empty()) {
            DeleteFileW((metricsFolder + L"\\tarnivel.prom").c_str());
            RemoveDirectoryW(metricsFolder.c_str());
            RemoveDirectoryW(exporter.c_str());
        }
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\TarnivelUSB\\Parameters");
        DeleteFileW(file.c_str());
        RemoveDirectoryW(folder.c_str());
    }

    void writeParameters(DWORD maxAge)
    {
        HKEY key;
        ASSERT_EQ(ERROR_SUCCESS,
                  RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\TarnivelUSB\\Parameters",
                                  0, NULL, 0, KEY_ALL_ACCESS, NULL, &key, NULL));
        DWORD grace = 0;
        RegSetValueExW(key, L"HealthFile", 0, REG_SZ, (const BYTE *)file.c_str(),
                       (DWORD)((file.size() + 1) * sizeof(wchar_t)));
        RegSetValueExW(key, L"HealthMaxAge", 0, REG_DWORD, (const BYTE *)&maxAge, sizeof maxAge);
        RegSetValueExW(key, L"BootGrace", 0, REG_DWORD, (const BYTE *)&grace, sizeof grace);
        RegCloseKey(key);
    }

    // As "type nul >" in a script does.
    void touch()
    {
        HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS, 0, NULL);
        ASSERT_NE(INVALID_HANDLE_VALUE, h);
        CloseHandle(h);
    }

    // Touches the file every 2 s for that long.
    void keepTouching(DWORD ms)
    {
        DWORD begin = GetTickCount();
        while (GetTickCount() - begin < ms) {
            touch();
            Sleep(2000);
        }
    }

    // windows_exporter's textfile folder, as its installer leaves it: only
    // administrators, SYSTEM and the owner may write, so the service
    // writes its metrics there. Removed again by TearDown.
    bool makeExporterFolder()
    {
        // The 64-bit Program Files on 64-bit Windows, where windows_exporter
        // is installed, whatever this 32-bit process's own is.
        wchar_t programFiles[MAX_PATH] = {};
        HKEY key;
        DWORD bytes = sizeof programFiles - sizeof(wchar_t);
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0,
                          KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
            return false;
        LONG read = RegQueryValueExW(key, L"ProgramFilesDir", NULL, NULL, (BYTE *)programFiles, &bytes);
        RegCloseKey(key);
        if (read != ERROR_SUCCESS)
            return false;
        exporter = std::wstring(programFiles) + L"\\windows_exporter";
        metricsFolder = exporter + L"\\textfile_inputs";
        CreateDirectoryW(exporter.c_str(), NULL);
        CreateDirectoryW(metricsFolder.c_str(), NULL);
        HANDLE token;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
            return false;
        BYTE user[256];
        DWORD needed;
        LPWSTR own = NULL;
        bool named = GetTokenInformation(token, TokenUser, user, sizeof user, &needed) &&
                     ConvertSidToStringSidW(((TOKEN_USER *)user)->User.Sid, &own);
        CloseHandle(token);
        if (!named)
            return false;
        std::wstring sddl = std::wstring(L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;") + own + L")";
        LocalFree(own);
        PSECURITY_DESCRIPTOR descriptor;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, NULL))
            return false;
        BOOL present, defaulted;
        PACL dacl = NULL;
        GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
        DWORD set = SetNamedSecurityInfoW((LPWSTR)metricsFolder.c_str(), SE_FILE_OBJECT,
                                          DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, NULL, NULL,
                                          dacl, NULL);
        LocalFree(descriptor);
        return set == ERROR_SUCCESS;
    }

    std::string metricsText() { return fileBytes(metricsFolder + L"\\tarnivel.prom"); }

    // The service's reset record as stored, its strings one line each.
    std::string storedRecord()
    {
        HKEY key;
        std::string text;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\TarnivelUSB\\Parameters", 0,
                          KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
            return text;
        wchar_t lines[2048] = {};
        DWORD bytes = sizeof lines - sizeof(wchar_t), type = 0;
        if (RegQueryValueExW(key, L"ResetRecord", NULL, &type, (BYTE *)lines, &bytes) == ERROR_SUCCESS &&
            type == REG_MULTI_SZ) {
            for (DWORD i = 0; i < bytes / sizeof(wchar_t) && !(lines[i] == 0 && (i == 0 || lines[i - 1] == 0)); i++)
                text += lines[i] == 0 ? '\n' : (char)lines[i];
        }
        RegCloseKey(key);
        return text;
    }

    // The service's events since the test began, by number.
    std::vector<LoggedEvent> eventsNumbered(unsigned number) { return eventsWithNumber(loggedEvents(logFrom), number); }

    void expectFiveSecondGaps()
    {
        std::vector<double> beats = heartbeatTimes(emulator.reports());
        ASSERT_GE(beats.size(), 3u);
        for (size_t i = 1; i < beats.size(); i++) {
            EXPECT_GE(beats[i] - beats[i - 1], 4950.0) << i;
            EXPECT_LT(beats[i] - beats[i - 1], 5800.0) << i;
        }
    }

    std::wstring folder, file, exporter, metricsFolder;
    long long logFrom = 0;
};

TEST_F(ServiceHealth, FedWhileTheFileIsTouched)
{
    ASSERT_TRUE(emulator.start("interface\n", std::string(), "default"));
    writeParameters(15);
    touch();
    startService();
    keepTouching(22000);
    emulator.command("mark 0 stop");
    stopService();
    expectProcessEndsWithZero();
    expectFiveSecondGaps();
    EXPECT_GE(heartbeatTimes(emulator.reports()).size(), 4u);
    EXPECT_TRUE(eventsNumbered(8).empty());
    EXPECT_TRUE(eventsNumbered(11).empty());
    std::vector<EmulatorReport> afterStop = transfersAfterMark(emulator.reports());
    ASSERT_EQ(1u, afterStop.size());
    EXPECT_TRUE(isTimerOff(afterStop[0]));
}

// Untouched, the file fails in the fifth cycle (the second, after the
// record's first status read, takes it as found; then 15 s): the
// heartbeats end while the device counts on, the record and the metrics
// say why, and a touch brings them back within a cycle. A stop still
// turns the timer off.
TEST_F(ServiceHealth, UntouchedFileEndsTheHeartbeatsAndATouchBringsThemBack)
{
    ASSERT_TRUE(emulator.start("interface\n", std::string(), "default"));
    writeParameters(15);
    touch();
    ASSERT_TRUE(makeExporterFolder());
    startService();
    Sleep(32000);
    std::vector<double> beats = heartbeatTimes(emulator.reports());
    EXPECT_EQ(4u, beats.size());
    EXPECT_NE(std::string::npos, storedRecord().find("check-stopped 1\n")) << storedRecord();
    EXPECT_NE(std::string::npos, metricsText().find("\ntarnivel_healthy 0\n")) << metricsText();
    EXPECT_NE(std::string::npos, metricsText().find("\ntarnivel_health_set_aside 0\n")) << metricsText();
    EXPECT_EQ("counting", timerState(emulator));
    ASSERT_EQ(1u, eventsNumbered(8).size());
    LoggedEvent failed = eventsNumbered(8)[0];
    EXPECT_EQ((unsigned)EVENTLOG_ERROR_TYPE, failed.type);
    ASSERT_EQ(4u, failed.strings.size());
    // Wine writes a backslash as two.
    EXPECT_EQ("C:\\\\windows\\\\temp\\\\tarnivel-health-e2e\\\\healthy", failed.strings[0]);
    EXPECT_EQ("15", failed.strings[1]);
    // The parameter message that says the feeding stopped.
    EXPECT_EQ("%%110", failed.strings[3]);
    EXPECT_TRUE(eventsNumbered(9).empty());
    touch();
    DWORD begin = GetTickCount();
    while (heartbeatTimes(emulator.reports()).size() <= beats.size() && GetTickCount() - begin < 7000)
        Sleep(100);
    EXPECT_EQ(beats.size() + 1, heartbeatTimes(emulator.reports()).size());
    ASSERT_EQ(1u, eventsNumbered(9).size());
    EXPECT_EQ((unsigned)EVENTLOG_INFORMATION_TYPE, eventsNumbered(9)[0].type);
    EXPECT_NE(std::string::npos, storedRecord().find("check-stopped 0\n")) << storedRecord();
    // The metrics of that cycle, written after its heartbeat.
    Sleep(500);
    EXPECT_NE(std::string::npos, metricsText().find("\ntarnivel_healthy 1\n")) << metricsText();
    emulator.command("mark 0 stop");
    stopService();
    expectProcessEndsWithZero();
    std::vector<EmulatorReport> afterStop = transfersAfterMark(emulator.reports());
    ASSERT_EQ(1u, afterStop.size());
    EXPECT_TRUE(isTimerOff(afterStop[0]));
    EXPECT_EQ(1u, eventsNumbered(8).size());
}

// A maximum age under 15 s: the checks are off, the device is fed every
// 5 s as without them, the metrics have no health lines, and the event log
// says which value and why, once.
TEST_F(ServiceHealth, BadSettingFeedsAsWithoutChecksAndSaysSo)
{
    ASSERT_TRUE(emulator.start("interface\n", std::string(), "default"));
    writeParameters(5);
    ASSERT_TRUE(makeExporterFolder());
    startService();
    Sleep(21500);
    // The metrics as without checks: no health lines.
    EXPECT_NE(std::string::npos, metricsText().find("tarnivel_device_present 1")) << metricsText();
    EXPECT_EQ(std::string::npos, metricsText().find("tarnivel_health")) << metricsText();
    stopService();
    expectProcessEndsWithZero();
    expectFiveSecondGaps();
    EXPECT_GE(heartbeatTimes(emulator.reports()).size(), 4u);
    std::vector<LoggedEvent> bad = eventsNumbered(11);
    ASSERT_EQ(1u, bad.size());
    EXPECT_EQ((unsigned)EVENTLOG_ERROR_TYPE, bad[0].type);
    EXPECT_EQ((std::vector<std::string>{"HealthMaxAge = 5 (REG_DWORD 15..86400)"}), bad[0].strings);
    EXPECT_TRUE(eventsNumbered(8).empty());
}

}  // namespace

// The event log as the shipped service writes it: a device that fired is
// one reset, with the counts, once, and a restart in the same boot adds
// none; the stored autostart delay (3 min) plus the reset delay (90 s)
// is short beside this boot's length, once for the boot; a stop whose
// timer-off is refused is event 3.
TEST_F(Service, EventsOfAFiredDeviceOnceABootAndOfAStopThatLeftItCounting)
{
    long long from = servicesLogSize();
    ASSERT_GE(from, 0) << "no services log: run the tests with tools/test";
    ASSERT_TRUE(emulator.start(emulatorScenario("fired.txt"), std::string(), "default"));
    for (int run = 0; run < 2; run++) {
        SCOPED_TRACE(run == 0 ? "first start" : "restart in the same boot");
        forgetProcess();
        startService();
        ASSERT_TRUE(waitForCounting(20000));
        // The record step follows the heartbeat in the same cycle.
        Sleep(1000);
        if (run == 1)
            emulator.command("fail-set 0 1000");
        stopService();
    }
    emulator.command("fail-set 0 0");
    std::vector<LoggedEvent> all = loggedEvents(from);
    std::vector<LoggedEvent> resets = eventsWithNumber(all, 1);
    ASSERT_EQ(1u, resets.size());
    EXPECT_EQ((unsigned)EVENTLOG_WARNING_TYPE, resets[0].type);
    EXPECT_EQ(0x80000001u, resets[0].id);
    EXPECT_EQ((std::vector<std::string>{"1", "1"}), resets[0].strings);
    std::vector<LoggedEvent> margins = eventsWithNumber(all, 7);
    ASSERT_EQ(1u, margins.size());
    ASSERT_EQ(3u, margins[0].strings.size());
    EXPECT_EQ("3", margins[0].strings[1]);
    EXPECT_EQ("90", margins[0].strings[2]);
    EXPECT_GT(atoi(margins[0].strings[0].c_str()) * 2, 3 * 60 + 90);
    EXPECT_TRUE(eventsWithNumber(all, 2).empty());
    std::vector<LoggedEvent> stops = eventsWithNumber(all, 3);
    ASSERT_EQ(1u, stops.size());
    EXPECT_EQ((unsigned)EVENTLOG_ERROR_TYPE, stops[0].type);
    EXPECT_EQ((std::vector<std::string>{"1"}), stops[0].strings);
    // The heartbeats the refusals kept from the device: lost once.
    EXPECT_LE(eventsWithNumber(all, 5).size(), 1u);
}
