// Each build type's Tarnivel.exe (built beside this build by the fixture
// win.buildtypes.build) runs as the service under Wine's service manager
// and feeds the device: a build whose memset calls itself dies in the
// first heartbeat.
#include <windows.h>
#include <gtest/gtest.h>
#include <string>
#include "devicewire.h"
#include "emulator.h"
#include "names.h"
#include "namedcases.h"
#include "winsupport.h"
#include "wineonly.h"

static const bool wineOnly = refuseOutsideWine("installs a service");

namespace {

struct ServiceState {
    DWORD state, exitCode, processId;
};

ServiceState queryState(SC_HANDLE service)
{
    SERVICE_STATUS_PROCESS status = {};
    DWORD needed;
    if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, (BYTE *)&status, sizeof status, &needed))
        return ServiceState{0, 0, 0};
    return ServiceState{status.dwCurrentState, status.dwWin32ExitCode, status.dwProcessId};
}

bool waitForState(SC_HANDLE service, DWORD state, DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    do {
        if (queryState(service).state == state)
            return true;
        Sleep(20);
    } while (GetTickCount() - start < timeoutMs);
    return false;
}

// Wine's service manager, in a session just begun, may answer "locked"
// or not at all for a while: try again then.
bool startService(SC_HANDLE service, DWORD *error)
{
    DWORD begin = GetTickCount();
    while (GetTickCount() - begin < 90000) {
        if (StartServiceW(service, 0, NULL))
            return true;
        *error = GetLastError();
        if (*error != ERROR_SERVICE_DATABASE_LOCKED && *error != ERROR_SERVICE_REQUEST_TIMEOUT)
            return false;
        SERVICE_STATUS status;
        ControlService(service, SERVICE_CONTROL_STOP, &status);
        waitForState(service, SERVICE_STOPPED, 5000);
        Sleep(500);
    }
    return false;
}

struct BuildTypeCase {
    const char *name;  // the CMake build type, and the folder its programs are in
};

PRINTS_CASE_NAME(BuildTypeCase)

class BuildType : public testing::TestWithParam<BuildTypeCase> {};

TEST_P(BuildType, ServiceFeedsTheDeviceAndStopsCleanly)
{
    std::string exe = emulatorBinDir() + "\\..\\buildtypes\\" + GetParam().name + "\\bin\\Tarnivel.exe";
    ASSERT_NE(GetFileAttributesA(exe.c_str()), INVALID_FILE_ATTRIBUTES) << exe;
    ASSERT_TRUE(chooseEmulatorDllsForTarnivel());
    Emulator emulator;
    ASSERT_TRUE(emulator.start("interface\n", std::string(), "default"));

    SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE((SC_HANDLE)NULL, manager);
    removeServiceHard(serviceName);
    std::wstring path = L"\"" + std::wstring(exe.begin(), exe.end()) + L"\" --service";
    SC_HANDLE service =
        CreateServiceW(manager, serviceName, serviceDisplayName, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                       SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, path.c_str(), NULL, NULL, NULL, NULL, NULL);
    ASSERT_NE((SC_HANDLE)NULL, service) << GetLastError();

    DWORD error = 0;
    bool started = startService(service, &error);
    EXPECT_TRUE(started) << error;
    // The first heartbeat comes one cycle (5 s) after the start.
    bool fed = false;
    DWORD start = GetTickCount();
    while (started && !fed && GetTickCount() - start < 15000) {
        for (const EmulatorReport &r : emulator.reports())
            fed = fed || isHeartbeat(r);
        if (!fed)
            Sleep(100);
    }
    EXPECT_TRUE(fed) << "no heartbeat from the " << GetParam().name << " build";
    EXPECT_EQ((DWORD)SERVICE_RUNNING, queryState(service).state) << "the service died after its start";

    DWORD processId = queryState(service).processId;
    SERVICE_STATUS status;
    ControlService(service, SERVICE_CONTROL_STOP, &status);
    bool stopped = waitForState(service, SERVICE_STOPPED, 15000);
    EXPECT_TRUE(stopped);
    EXPECT_EQ(0u, queryState(service).exitCode);
    // A build that hangs must not hold the service's name for the next.
    if (!stopped && processId != 0) {
        HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, processId);
        if (process != NULL) {
            TerminateProcess(process, 1);
            CloseHandle(process);
        }
    }
    bool timerOff = false;
    for (const EmulatorReport &r : emulator.reports())
        timerOff = timerOff || isTimerOff(r);
    EXPECT_TRUE(timerOff) << "the stop did not turn the timer off";
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    removeServiceHard(serviceName);
}

const BuildTypeCase buildTypes[] = {{"Debug"}, {"Release"}, {"RelWithDebInfo"}, {"MinSizeRel"}};

INSTANTIATE_TEST_SUITE_P(Types, BuildType, testing::ValuesIn(buildTypes), CaseName());

}  // namespace
