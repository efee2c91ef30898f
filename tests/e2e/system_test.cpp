// The whole system under Wine: the window installs the service from its
// button, the service feeds the emulated device every 5 seconds and relays
// its status, the window shows it, and after a stop the window reads the
// device itself again.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include <vector>
#include "devicewire.h"
#include "emulator.h"
#include "window_drive.h"
#include "winsupport.h"
#include "names.h"
#include "wineonly.h"

static const bool wineOnly = refuseOutsideWine("installs a service");

namespace {

std::wstring systemFile(const wchar_t *name)
{
    wchar_t dir[MAX_PATH];
    GetSystemDirectoryW(dir, MAX_PATH);
    return std::wstring(dir) + L"\\" + name;
}

// The folder the service's copy belongs in: SysWOW64 on 64-bit Windows,
// where the 64-bit service manager looks up the registered path unredirected.
std::wstring installFolder()
{
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64 ? L"c:\\windows\\syswow64" : L"c:\\windows\\system32";
}

std::wstring registeredCommand()
{
    std::wstring command;
    SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceW(manager, serviceName, SERVICE_QUERY_CONFIG);
    static BYTE buffer[8192];
    DWORD needed;
    if (service != NULL && QueryServiceConfigW(service, (QUERY_SERVICE_CONFIGW *)buffer, sizeof buffer, &needed))
        command = ((QUERY_SERVICE_CONFIGW *)buffer)->lpBinaryPathName;
    if (service != NULL)
        CloseServiceHandle(service);
    CloseServiceHandle(manager);
    CharLowerBuffW(&command[0], (DWORD)command.size());
    return command;
}

bool isHandle(const std::wstring &t)
{
    return t.size() == 10 && t.compare(0, 2, L"0x") == 0;
}
bool isNumber(const std::wstring &t)
{
    return !t.empty() && t[0] >= L'0' && t[0] <= L'9';
}

std::vector<double> heartbeatTimes(Emulator &emulator)
{
    std::vector<double> beats;
    for (const EmulatorReport &r : emulator.transfers())
        if (isHeartbeat(r))
            beats.push_back(r.ms);
    return beats;
}

// At least `least` heartbeats, each about 5 s after the one before.
void expectHeartbeatsEveryFiveSeconds(const std::vector<double> &beats, size_t least)
{
    ASSERT_GE(beats.size(), least);
    for (size_t i = 1; i < beats.size(); ++i) {
        EXPECT_GT(beats[i] - beats[i - 1], 4500.0);
        EXPECT_LT(beats[i] - beats[i - 1], 7000.0);
    }
}

class System : public ::testing::Test {
protected:
    void SetUp() override
    {
        removeServiceHard(serviceName);
        // The installed copy runs from the install folder and gets neither
        // the test's environment nor its DLL overrides: the overrides go to
        // its per-program key; the emulator's DLLs already lie in the
        // system folder (the test run puts them there), as it looks there.
        HKEY key;
        ASSERT_EQ(ERROR_SUCCESS,
                  RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\Tarnivel.exe\\DllOverrides", 0,
                                  NULL, 0, KEY_SET_VALUE, NULL, &key, NULL));
        const wchar_t value[] = L"native,builtin";
        for (const wchar_t *dll : {L"setupapi", L"hid"})
            RegSetValueExW(key, dll, 0, REG_SZ, (const BYTE *)value, sizeof value);
        RegCloseKey(key);
        // The service's setupapi.dll looks for the instance "default".
        ASSERT_TRUE(emulator.start(emulatorScenario("default.txt"), std::string(), "default"));
    }
    void TearDown() override
    {
        stopTarnivel(run);
        removeServiceHard(serviceName);
        emulator.stop();
        DeleteFileW(systemFile(L"Tarnivel.exe").c_str());
    }
    Emulator emulator;
    TarnivelRun run;
};

TEST_F(System, FromTheButtonsTheServiceFeedsRelaysStopsStartsAgainAndGoes)
{
    ASSERT_TRUE(startTarnivel(run));
    ASSERT_TRUE(waitForText(run.window, 1, isHandle, 5000));
    ASSERT_EQ(narrow(textOf(run.window, 21)), narrow(L"Служба не установлена"));

    clickOn(run.window, 22);
    ASSERT_TRUE(waitForTextEq(run.window, 21, L"Служба установлена и работает", 20000))
        << narrow(textOf(run.window, 21));
    EXPECT_FALSE(enabledOf(run.window, 22));
    EXPECT_TRUE(enabledOf(run.window, 23));
    EXPECT_EQ(narrow(textOf(run.window, 22)), narrow(L"Удалить"));
    EXPECT_EQ(narrow(textOf(run.window, 23)), narrow(L"Остановить"));
    EXPECT_NE(GetFileAttributesW(systemFile(L"Tarnivel.exe").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(narrow(registeredCommand()), narrow(L"\"" + installFolder() + L"\\tarnivel.exe\" --service"));

    // Watch the strip and the wire for a while: one status per relayed message.
    emulator.command("clear-log");
    std::vector<std::pair<DWORD, std::wstring>> changes;
    std::wstring last = textOf(run.window, 25);
    DWORD start = GetTickCount();
    while (GetTickCount() - start < 17000) {
        std::wstring now = textOf(run.window, 25);
        if (now != last) {
            changes.push_back({GetTickCount() - start, now});
            EXPECT_EQ(now.size(), std::min<size_t>(last.size() + 1, 15)) << narrow(now);
            last = now;
        }
        Sleep(100);
    }
    expectHeartbeatsEveryFiveSeconds(heartbeatTimes(emulator), 3);
    ASSERT_GE(changes.size(), 2u);
    EXPECT_LE(changes.size(), 4u);  // about one per 5 s, not one per refresh
    for (size_t i = 1; i < changes.size(); ++i)
        EXPECT_GT(changes[i].first - changes[i - 1].first, 3000u);
    // The countdown shown is the relayed one: counting from the heartbeat.
    EXPECT_TRUE(isNumber(textOf(run.window, 2))) << narrow(textOf(run.window, 2));
    EXPECT_EQ(narrow(textOf(run.window, 3)), narrow(L"Выкл"));
    EXPECT_TRUE(isHandle(textOf(run.window, 1)));  // the window holds the device too

    clickOn(run.window, 23);
    ASSERT_TRUE(waitForTextEq(run.window, 21, L"Служба установлена, но не работает", 10000))
        << narrow(textOf(run.window, 21));
    EXPECT_TRUE(enabledOf(run.window, 22));
    EXPECT_EQ(narrow(textOf(run.window, 23)), narrow(L"Запустить"));
    // Back to reading the device itself: a status a second, each a new
    // character in front of the strip. With a button bit set, the next
    // refreshes each put an upper half there, at a refresh's pace (a
    // missing refresh shows as a gap of two).
    emulator.command("set 0 buttons 1");
    ASSERT_TRUE(waitForText(
        run.window, 25, [](const std::wstring &t) { return !t.empty() && t[0] == (wchar_t)0x2580; }, 5000))
        << narrow(textOf(run.window, 25));
    std::vector<DWORD> grew = {GetTickCount()};
    std::wstring strip = textOf(run.window, 25);
    for (DWORD start = GetTickCount(); grew.size() < 3 && GetTickCount() - start < 6000; Sleep(20)) {
        std::wstring now = textOf(run.window, 25);
        if (now == strip)
            continue;
        grew.push_back(GetTickCount());
        ASSERT_FALSE(now.empty());
        EXPECT_EQ(now[0], (wchar_t)0x2580) << narrow(now);
        EXPECT_EQ(narrow(now.substr(1)), narrow(strip.substr(0, 14)));  // one character a refresh
        strip = now;
    }
    ASSERT_EQ(grew.size(), 3u) << narrow(strip);
    for (size_t i = 1; i < grew.size(); ++i) {
        EXPECT_GT(grew[i] - grew[i - 1], 500u);
        EXPECT_LT(grew[i] - grew[i - 1], 1900u);
    }

    // Started again from its button, the service feeds the device again.
    clickOn(run.window, 23);
    ASSERT_TRUE(waitForTextEq(run.window, 21, L"Служба установлена и работает", 20000))
        << narrow(textOf(run.window, 21));
    emulator.command("clear-log");
    Sleep(11500);
    expectHeartbeatsEveryFiveSeconds(heartbeatTimes(emulator), 2);
    clickOn(run.window, 23);
    ASSERT_TRUE(waitForTextEq(run.window, 21, L"Служба установлена, но не работает", 10000))
        << narrow(textOf(run.window, 21));

    clickOn(run.window, 22);
    EXPECT_TRUE(waitForTextEq(run.window, 21, L"Служба не установлена", 10000)) << narrow(textOf(run.window, 21));
    // The copy stays where it was installed; only the service is gone.
    EXPECT_NE(GetFileAttributesW(systemFile(L"Tarnivel.exe").c_str()), INVALID_FILE_ATTRIBUTES);
}

// While the service relays, the window still follows the device as it
// does reading it itself: gone within two refreshes of an unplug, back with
// working buttons within two refreshes of a replug, and countdowns that no
// message has renewed for more than two service cycles shown as "?".
TEST_F(System, WithTheServiceRunningTheWindowFollowsUnplugAndReplug)
{
    const int deviceButtons[] = {4, 6, 7, 5, 11, 14};
    ASSERT_TRUE(startTarnivel(run));
    ASSERT_TRUE(waitForText(run.window, 1, isHandle, 5000));
    clickOn(run.window, 22);
    ASSERT_TRUE(waitForTextEq(run.window, 21, L"Служба установлена и работает", 20000))
        << narrow(textOf(run.window, 21));
    // A relayed status: the countdown counts from the service's heartbeat.
    emulator.command("clear-log");
    ASSERT_TRUE(waitForText(run.window, 2, isNumber, 15000)) << narrow(textOf(run.window, 2));
    ASSERT_EQ(narrow(textOf(run.window, 10)), "60");

    emulator.command("unplug 0");
    DWORD unplugged = GetTickCount();
    ASSERT_TRUE(waitForTextEq(run.window, 1, L"Не найдено", 4000)) << narrow(textOf(run.window, 1));
    EXPECT_LT(GetTickCount() - unplugged, 2500u);  // within two refreshes
    for (int id : deviceButtons)
        EXPECT_FALSE(enabledOf(run.window, id)) << id;
    // The service sends nothing without a device: the last message is at
    // most a cycle old at the unplug, so "?" comes 10 to 17 s later.
    ASSERT_TRUE(waitForTextEq(run.window, 2, L"?", 20000)) << narrow(textOf(run.window, 2));
    DWORD stale = GetTickCount() - unplugged;
    EXPECT_GT(stale, 4000u);
    EXPECT_LT(stale, 18500u);
    EXPECT_EQ(narrow(textOf(run.window, 3)), "?");
    EXPECT_EQ(narrow(textOf(run.window, 10)), "60");  // the stored delays stay
    EXPECT_EQ(narrow(textOf(run.window, 21)), narrow(L"Служба установлена и работает"));

    emulator.command("replug 0");
    DWORD replugged = GetTickCount();
    ASSERT_TRUE(waitForText(run.window, 1, isHandle, 4000)) << narrow(textOf(run.window, 1));
    EXPECT_LT(GetTickCount() - replugged, 2500u);
    for (int id : deviceButtons)
        EXPECT_TRUE(enabledOf(run.window, id)) << id;
    // The window's new handle reaches the device: "Выкл" is the window's
    // own report, never the service's.
    emulator.command("clear-log");
    clickOn(run.window, 7);
    std::vector<uint8_t> turnOff(deviceReportBytes, 0);
    turnOff[1] = 0x01;
    bool sent = false;
    for (DWORD start = GetTickCount(); !sent && GetTickCount() - start < 3000; Sleep(50))
        for (const EmulatorReport &r : emulator.transfers())
            sent |= r.event == "set" && r.bytes == turnOff;
    EXPECT_TRUE(sent);
    // And the relay is live again with the service's next cycle.
    EXPECT_TRUE(waitForText(
        run.window, 3, [](const std::wstring &t) { return t != L"?"; }, 8000));

    // Out and back in between two refreshes: the held handle is dead
    // although a device is there, and the window still gets a new one. A
    // refresh that fell between the two would find no device and show
    // "Не найдено" until the next: then the case was not made, and it is
    // tried again.
    bool between = false;
    for (int attempt = 0; attempt < 5 && !between; ++attempt) {
        ASSERT_TRUE(waitForText(run.window, 1, isHandle, 3000));
        emulator.command("unplug 0");
        emulator.command("replug 0");
        between = true;
        // Two refreshes' time: the next one has reopened the device.
        for (DWORD start = GetTickCount(); GetTickCount() - start < 2500; Sleep(20))
            between &= textOf(run.window, 1) != L"Не найдено";
    }
    ASSERT_TRUE(between) << "every unplug was seen by a refresh";
    EXPECT_TRUE(isHandle(textOf(run.window, 1))) << narrow(textOf(run.window, 1));
    emulator.command("clear-log");
    clickOn(run.window, 7);
    sent = false;
    for (DWORD start = GetTickCount(); !sent && GetTickCount() - start < 1000; Sleep(50))
        for (const EmulatorReport &r : emulator.transfers())
            sent |= r.event == "set" && r.bytes == turnOff;
    EXPECT_TRUE(sent);
}

}  // namespace
