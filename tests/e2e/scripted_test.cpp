// Tarnivel.exe --install and --remove as a deployment script runs them:
// no window, the exit status (0 done, 1 failed, 2 not elevated) and one
// line on standard error when something failed.
#include <windows.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "adminless.h"
#include "emulator.h"
#include "names.h"
#include "winsupport.h"
#include "wineonly.h"

// Runs Tarnivel.exe as a child process and judges it by exit status, standard error, the service
// manager's state and the registry. Each test starts with no service registered and an emulated
// device running, and the clean-up undoes what an install leaves behind. Most checks go through
// run() and expectOneLine(); the test without administrator rights builds its own pipe and
// process, then feeds the result to the same check.
static const bool wineOnly = refuseOutsideWine("installs a service");

namespace {

const wchar_t eventSourceKey[] = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\TarnivelUSB";

std::string tarnivelPath()
{
    return emulatorBinDir() + "\\Tarnivel.exe";
}

bool keyExists(const wchar_t *path)
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// The status starts zeroed and stays so when the service can't be opened. SERVICE_STOPPED is 1, so
// a result of 0 tells a removed service from one that is only stopped.
DWORD serviceState()
{
    SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceW(manager, serviceName, SERVICE_QUERY_STATUS);
    SERVICE_STATUS status = {};
    if (service != NULL) {
        QueryServiceStatus(service, &status);
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return status.dwCurrentState;  // 0: no such service
}

RunResult run(const char *command)
{
    return runProgram(tarnivelPath(), {command}, 60000);
}

// The one line a failure writes: "Tarnivel.exe --<command>: <why>".
void expectOneLine(const RunResult &result, const std::string &command, const std::string &why)
{
    EXPECT_EQ(result.err.find("Tarnivel.exe " + command + ": "), 0u) << result.err;
    EXPECT_NE(result.err.find(why), std::string::npos) << result.err;
    size_t end = result.err.find('\n');
    // The first newline must be the last character: for "a\n" both sides are 1, while a second
    // line would put the first newline earlier.
    EXPECT_EQ(end, result.err.size() - 1) << "one line: " << result.err;
}

class Scripted : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(chooseEmulatorDllsForTarnivel());
        removeServiceHard(serviceName);
        ASSERT_TRUE(emulator.start("interface\n", std::string(), "default"));
    }
    void TearDown() override
    {
        // Lifts the refusals a test may have set, while the emulator still runs to take the
        // command.
        emulator.command("fail-set 0 0");
        removeServiceHard(serviceName);
        // Needed after tests that end with the service installed; where the key is already gone
        // the call only returns an error, which is ignored.
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, eventSourceKey);
        emulator.stop();
    }
    Emulator emulator;
};

TEST_F(Scripted, InstallAndRemoveSayNothingAndExitZero)
{
    RunResult installed = run("--install");
    EXPECT_EQ(installed.exitCode, 0);
    EXPECT_EQ(installed.err, "");
    EXPECT_EQ(installed.out, "");
    // The copy in the system folder, as "Установить" registers it.
    std::wstring registered = registeredCommandLine(serviceName);
    // The comparison is exact, so the expected path is in lower case. A 32-bit program's system
    // folder on 64-bit Windows is syswow64.
    std::wstring wanted = onWow64() ? L"\"c:\\windows\\syswow64\\tarnivel.exe\" --service"
                                    : L"\"c:\\windows\\system32\\tarnivel.exe\" --service";
    EXPECT_TRUE(registered == wanted) << std::string(registered.begin(), registered.end());
    EXPECT_TRUE(keyExists(eventSourceKey));
    // Polls for up to 20 s, since the service may still be starting when --install returns. The
    // unsigned subtraction stays right when the tick count wraps.
    for (DWORD start = GetTickCount(); serviceState() != SERVICE_RUNNING && GetTickCount() - start < 20000;)
        Sleep(100);
    EXPECT_EQ(serviceState(), (DWORD)SERVICE_RUNNING);
    RunResult removed = run("--remove");
    EXPECT_EQ(removed.exitCode, 0);
    EXPECT_EQ(removed.err, "");
    EXPECT_EQ(serviceState(), 0u);
    EXPECT_FALSE(keyExists(eventSourceKey));
}

TEST_F(Scripted, WhatCanNotBeDoneIsOneLineAndExitOne)
{
    RunResult removed = run("--remove");
    EXPECT_EQ(removed.exitCode, 1);
    expectOneLine(removed, "--remove", "is not installed");
    ASSERT_EQ(run("--install").exitCode, 0);
    RunResult again = run("--install");
    EXPECT_EQ(again.exitCode, 1);
    expectOneLine(again, "--install", "is installed already");
}

// A stop whose timer-off did not get through leaves the device counting:
// the removal refuses, and the service stays to be stopped cleanly.
TEST_F(Scripted, RemoveRefusesWhileTheTimerMayStillCount)
{
    ASSERT_EQ(run("--install").exitCode, 0);
    // Waits for a first accepted transfer to the device. Refusing transfers before that would keep
    // the timer from ever being armed, and there would be nothing left counting.
    for (DWORD start = GetTickCount(); GetTickCount() - start < 20000; Sleep(200)) {
        std::vector<EmulatorReport> log = emulator.reports();
        bool fed = false;
        for (const EmulatorReport &r : log)
            fed |= r.event == "set";
        if (fed)
            break;
    }
    emulator.command("fail-set 0 1000");
    RunResult removed = run("--remove");
    EXPECT_EQ(removed.exitCode, 1);
    expectOneLine(removed, "--remove", "timer possibly counting");
    // Stopped, not 0: the removal got as far as stopping the service but did not delete it.
    EXPECT_EQ(serviceState(), (DWORD)SERVICE_STOPPED);
}

// A stored autostart delay is said, and the removal goes on.
TEST_F(Scripted, RemoveWarnsOfAStoredAutostartAndGoesOn)
{
    ASSERT_EQ(run("--install").exitCode, 0);
    // The device is swapped under the installed service for one whose stored settings hold an
    // autostart delay.
    emulator.stop();
    ASSERT_TRUE(emulator.start("interface eeprom-reset=60 eeprom-autostart=5\n", std::string(), "default"));
    RunResult removed = run("--remove");
    EXPECT_EQ(removed.exitCode, 0);
    expectOneLine(removed, "--remove", "autostart delay of 5 min");
    // The suggested command keeps the stored reset delay of 60 and sets the autostart delay to 0.
    EXPECT_NE(removed.err.find("pindle write 0x10,60,0"), std::string::npos);
    EXPECT_EQ(serviceState(), 0u);
}

// Without administrator rights: 2, one line, nothing changed.
TEST_F(Scripted, NotElevatedIsExitTwo)
{
    for (const char *command : {"--install", "--remove"}) {
        SCOPED_TRACE(command);
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
        HANDLE readEnd, writeEnd;
        ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &inherit, 0));
        // The child inherits only the write end of the pipe.
        SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
        std::string exe = tarnivelPath();
        std::wstring wideExe(exe.begin(), exe.end());
        std::wstring line = L"\"" + wideExe + L"\" " + std::wstring(command, command + strlen(command));
        PROCESS_INFORMATION process;
        std::string why;
        ASSERT_TRUE(startWithoutAdminRights(wideExe, line, userServiceManagerAccess, &process, &why, writeEnd)) << why;
        // Must be closed before reading: while this process holds a write end, ReadFile would
        // never report the end of the pipe.
        CloseHandle(writeEnd);
        std::string err;
        char buffer[512];
        DWORD got;
        // Reads until the child's end closes, and before waiting for its exit, so a full pipe
        // can't block the child.
        while (ReadFile(readEnd, buffer, sizeof buffer, &got, NULL) && got > 0)
            err.append(buffer, got);
        CloseHandle(readEnd);
        ASSERT_EQ(WaitForSingleObject(process.hProcess, 30000), WAIT_OBJECT_0);
        // Not a status the program uses, so a failed query can't pass for the expected 2.
        DWORD code = 99;
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
        EXPECT_EQ(code, 2u);
        RunResult result = {(int)code, "", err, 0};
        expectOneLine(result, command, "administrator rights are needed");
        EXPECT_EQ(serviceState(), 0u);
    }
}

}  // namespace
