// The window's service buttons with the shipped program, the installed
// service and the emulated device: what the device does at each step of
// a stop and start, and of the README's upgrade ("Остановить", "Удалить",
// then "Установить" in the new build), and what "Удалить" asks first.
#include <gtest/gtest.h>
#include <windows.h>
#include <tlhelp32.h>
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

const int serviceCaption = 21, installButton = 22, runButton = 23;

// Where the service's copy lies: SysWOW64 on 64-bit Windows.
std::wstring installedCopy()
{
    return std::wstring(onWow64() ? L"C:\\windows\\syswow64" : L"C:\\windows\\system32") + L"\\Tarnivel.exe";
}

std::wstring widen(const std::string &text)
{
    return std::wstring(text.begin(), text.end());
}

// The set-feature transfers logged since the log was last cleared: the
// window itself only reads, so these are the service's (and the stop's).
std::vector<EmulatorReport> commandsSent(Emulator &emulator)
{
    std::vector<EmulatorReport> sets;
    for (const EmulatorReport &r : emulator.transfers())
        if (r.event == "set" || r.event == "set-fail")
            sets.push_back(r);
    return sets;
}

// Until the service's heartbeat has reached the device and it counts.
bool waitForCounting(Emulator &emulator, DWORD timeoutMs)
{
    for (DWORD start = GetTickCount(); GetTickCount() - start < timeoutMs; Sleep(100)) {
        std::vector<EmulatorReport> sets = commandsSent(emulator);
        if (!sets.empty() && isHeartbeat(sets.back()) && timerState(emulator) == "counting")
            return true;
    }
    return false;
}

struct BoxSearch {
    DWORD processId;
    HWND found;
};

BOOL CALLBACK matchBox(HWND window, LPARAM parameter)
{
    BoxSearch *search = (BoxSearch *)parameter;
    DWORD processId = 0;
    wchar_t name[16];
    GetWindowThreadProcessId(window, &processId);
    if (processId == search->processId && IsWindowVisible(window) && GetClassNameW(window, name, 16) &&
        lstrcmpW(name, L"#32770") == 0) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

// A message box of the window's process, once it shows; null when none
// came within the time.
HWND waitForMessageBox(const TarnivelRun &run, DWORD timeoutMs)
{
    for (DWORD start = GetTickCount(); GetTickCount() - start < timeoutMs; Sleep(100)) {
        BoxSearch search = {run.process.dwProcessId, NULL};
        EnumWindows(matchBox, (LPARAM)&search);
        if (search.found != NULL)
            return search.found;
    }
    return NULL;
}

BOOL CALLBACK collectText(HWND child, LPARAM parameter)
{
    wchar_t text[1024] = {};
    DWORD_PTR result;
    SendMessageTimeoutW(child, WM_GETTEXT, 1024, (LPARAM)text, SMTO_NORMAL, 5000, &result);
    *(std::wstring *)parameter += std::wstring(text) + L"|";
    return TRUE;
}

// Every text the box shows, its buttons' included.
std::wstring textsOf(HWND box)
{
    std::wstring all;
    EnumChildWindows(box, collectText, (LPARAM)&all);
    return all;
}

void answer(HWND box, int button)
{
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), (LPARAM)GetDlgItem(box, button));
}

class ServiceButtons : public ::testing::Test {
protected:
    void SetUp() override
    {
        removeServiceHard(serviceName);
        DeleteFileW(installedCopy().c_str());
        // The installed copy gets neither the test's environment nor its
        // overrides: they go to its per-program key; the emulator's DLLs
        // lie in the system folder already (the test run puts them there).
        ASSERT_TRUE(chooseEmulatorDllsForTarnivel());
        ASSERT_TRUE(emulator.start(emulatorScenario("default.txt"), std::string(), "default"));
    }
    void TearDown() override
    {
        stopTarnivel(run);
        removeServiceHard(serviceName);
        emulator.stop();
        DeleteFileW(installedCopy().c_str());
        if (!newBuild.empty()) {
            DeleteFileW(newBuild.c_str());
            RemoveDirectoryW(newBuild.substr(0, newBuild.find_last_of(L'\\')).c_str());
        }
    }

    void click(int id, const wchar_t *caption)
    {
        ASSERT_EQ(narrow(textOf(run.window, id)), narrow(caption));
        ASSERT_TRUE(enabledOf(run.window, id)) << narrow(caption);
        clickOn(run.window, id);
    }

    void expectCaption(const wchar_t *caption, DWORD timeoutMs)
    {
        ASSERT_TRUE(waitForTextEq(run.window, serviceCaption, caption, timeoutMs))
            << narrow(textOf(run.window, serviceCaption));
    }

    // "Установить", and the service feeds the device.
    void installAndSeeItFeed()
    {
        emulator.command("clear-log");
        click(installButton, L"Установить");
        expectCaption(L"Служба установлена и работает", 20000);
        EXPECT_TRUE(waitForCounting(emulator, 10000)) << timerState(emulator);
    }

    // "Остановить": the service's last word to the device is the timer-off.
    void stopAndSeeTheTimerOff()
    {
        emulator.command("clear-log");
        click(runButton, L"Остановить");
        expectCaption(L"Служба установлена, но не работает", 10000);
        std::vector<EmulatorReport> sets = commandsSent(emulator);
        ASSERT_EQ(1u, sets.size());
        EXPECT_TRUE(isTimerOff(sets[0]));
        EXPECT_EQ("off", timerState(emulator));
    }

    // The new build: the program with bytes after its end, which still
    // runs, in a folder of its own as an unpacked zip is. Its bytes.
    std::string placeNewBuild()
    {
        const std::string oldBytes = fileBytes(widen(emulatorBinDir()) + L"\\Tarnivel.exe");
        if (oldBytes.empty())
            return std::string();
        const std::string newBytes = oldBytes + std::string("a newer build of the same program", 33);
        std::wstring folder = std::wstring(L"C:\\windows\\temp\\tarnivel-upgrade-") + widen(prefixKind());
        CreateDirectoryW(folder.c_str(), NULL);
        newBuild = folder + L"\\Tarnivel.exe";
        return writeFileBytes(newBuild, newBytes) ? newBytes : std::string();
    }

    Emulator emulator;
    TarnivelRun run;
    std::wstring newBuild;
};

TEST_F(ServiceButtons, StopTurnsTheTimerOffAndStartArmsItAgain)
{
    ASSERT_TRUE(startTarnivel(run));
    expectCaption(L"Служба не установлена", 5000);
    installAndSeeItFeed();
    stopAndSeeTheTimerOff();
    // Stopped, the service sends nothing: the timer stays off.
    Sleep(6000);
    EXPECT_EQ(1u, commandsSent(emulator).size());
    EXPECT_EQ("off", timerState(emulator));

    emulator.command("clear-log");
    click(runButton, L"Запустить");
    expectCaption(L"Служба установлена и работает", 20000);
    EXPECT_TRUE(waitForCounting(emulator, 10000)) << timerState(emulator);
    std::vector<EmulatorReport> sets = commandsSent(emulator);
    ASSERT_FALSE(sets.empty());
    EXPECT_TRUE(isHeartbeat(sets[0]));
}

// The README's upgrade, in the window of the old build and then the new:
// the new program is what gets registered, never the old file left in
// place, and while the old copy can't be replaced nothing is registered.
TEST_F(ServiceButtons, UpgradeRegistersTheNewBuild)
{
    const std::string oldBytes = fileBytes(widen(emulatorBinDir()) + L"\\Tarnivel.exe");
    const std::string newBytes = placeNewBuild();
    ASSERT_FALSE(newBytes.empty());

    ASSERT_TRUE(startTarnivel(run));
    expectCaption(L"Служба не установлена", 5000);
    installAndSeeItFeed();
    EXPECT_TRUE(fileBytes(installedCopy()) == oldBytes);
    stopAndSeeTheTimerOff();
    emulator.command("clear-log");
    click(installButton, L"Удалить");
    expectCaption(L"Служба не установлена", 10000);
    EXPECT_TRUE(commandsSent(emulator).empty());
    EXPECT_EQ("off", timerState(emulator));
    EXPECT_TRUE(fileBytes(installedCopy()) == oldBytes);  // the copy stays
    stopTarnivel(run);

    ASSERT_TRUE(startTarnivel(run, 15000, std::string(newBuild.begin(), newBuild.end())));
    expectCaption(L"Служба не установлена", 5000);
    // The old copy still in use: the install must not register it.
    HANDLE held =
        CreateFileW(installedCopy().c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    click(installButton, L"Установить");
    Sleep(2500);
    EXPECT_EQ(narrow(textOf(run.window, serviceCaption)), narrow(L"Служба не установлена"));
    EXPECT_TRUE(registeredCommandLine(serviceName).empty()) << narrow(registeredCommandLine(serviceName));
    CloseHandle(held);
    EXPECT_EQ("off", timerState(emulator));

    installAndSeeItFeed();
    std::wstring expected = L"\"" + installedCopy() + L"\" --service";
    CharLowerBuffW(&expected[0], (DWORD)expected.size());
    EXPECT_EQ(narrow(registeredCommandLine(serviceName)), narrow(expected));
    EXPECT_TRUE(fileBytes(installedCopy()) == newBytes);
}

// A stop that could not turn the timer off: the window says so, and
// "Удалить" asks before it removes a service whose device may still count.
TEST_F(ServiceButtons, RemovalAfterAFailedStopAsksFirst)
{
    ASSERT_TRUE(startTarnivel(run));
    expectCaption(L"Служба не установлена", 5000);
    installAndSeeItFeed();
    ASSERT_EQ(0u, emulator.command("fail-set 0 1000").rfind("ok", 0));
    click(runButton, L"Остановить");
    expectCaption(L"Служба остановлена, таймер не выключен", 15000);
    EXPECT_EQ("counting", timerState(emulator));

    click(installButton, L"Удалить");
    HWND box = waitForMessageBox(run, 5000);
    ASSERT_NE((HWND)NULL, box);
    std::wstring said = textsOf(box);
    EXPECT_NE(said.find(L"не выключив таймер"), std::wstring::npos) << narrow(said);
    answer(box, IDNO);
    Sleep(2000);
    EXPECT_EQ(narrow(textOf(run.window, serviceCaption)), narrow(L"Служба остановлена, таймер не выключен"));
    EXPECT_FALSE(registeredCommandLine(serviceName).empty());

    click(installButton, L"Удалить");
    box = waitForMessageBox(run, 5000);
    ASSERT_NE((HWND)NULL, box);
    answer(box, IDYES);
    expectCaption(L"Служба не установлена", 10000);
}

// A stored autostart delay arms the device at its next power-up with
// nothing left to feed it: "Удалить" says so, with the minutes and how to
// clear them, before it removes.
TEST_F(ServiceButtons, RemovalWithAStoredAutostartDelayAsksFirst)
{
    ASSERT_TRUE(startTarnivel(run));
    expectCaption(L"Служба не установлена", 5000);
    installAndSeeItFeed();
    stopAndSeeTheTimerOff();
    ASSERT_EQ(0u, emulator.command("set 0 eeprom-autostart 5").rfind("ok", 0));
    click(installButton, L"Удалить");
    HWND box = waitForMessageBox(run, 5000);
    ASSERT_NE((HWND)NULL, box);
    std::wstring said = textsOf(box);
    EXPECT_NE(said.find(L"задержка автозапуска: 5 мин."), std::wstring::npos) << narrow(said);
    EXPECT_NE(said.find(L"«Записать»"), std::wstring::npos) << narrow(said);
    answer(box, IDYES);
    expectCaption(L"Служба не установлена", 10000);
    EXPECT_TRUE(registeredCommandLine(serviceName).empty());
}

// The guide's upgrade from its first step, with the old build's window
// open and its service running: a new Tarnivel.exe started beside that
// window only brings it forward and ends (so "Установить" there would
// install the old file), which is why the steps begin by closing it; in
// the new window "Остановить", "Удалить", "Установить" then register and
// run the new build's bytes.
TEST_F(ServiceButtons, UpgradeStepsOfTheGuideWithTheOldWindowOpen)
{
    const std::string newBytes = placeNewBuild();
    ASSERT_FALSE(newBytes.empty());
    ASSERT_TRUE(startTarnivel(run));
    expectCaption(L"Служба не установлена", 5000);
    installAndSeeItFeed();
    const std::string oldBytes = fileBytes(installedCopy());
    ASSERT_FALSE(oldBytes == newBytes);

    TarnivelRun beside;
    EXPECT_FALSE(startTarnivel(beside, 3000, narrow(newBuild)));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(beside.process.hProcess, 5000));
    stopTarnivel(beside);
    EXPECT_TRUE(IsWindowVisible(run.window));

    stopTarnivel(run);  // the guide's first step
    ASSERT_TRUE(startTarnivel(run, 15000, narrow(newBuild)));
    expectCaption(L"Служба установлена и работает", 5000);
    stopAndSeeTheTimerOff();
    click(installButton, L"Удалить");
    expectCaption(L"Служба не установлена", 10000);
    EXPECT_EQ("off", timerState(emulator));
    installAndSeeItFeed();
    std::wstring expected = L"\"" + installedCopy() + L"\" --service";
    CharLowerBuffW(&expected[0], (DWORD)expected.size());
    EXPECT_EQ(narrow(registeredCommandLine(serviceName)), narrow(expected));
    EXPECT_TRUE(fileBytes(installedCopy()) == newBytes);
}

// Every thread of a process held or let go, as a hung process is (the
// threads of Wine's own start-up included).
int holdThreads(DWORD processId, bool hold)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    int count = 0;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != processId)
            continue;
        HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID);
        if (thread == NULL)
            continue;
        count += (hold ? SuspendThread(thread) : ResumeThread(thread)) != (DWORD)-1;
        CloseHandle(thread);
    }
    CloseHandle(snapshot);
    return count;
}

DWORD serviceProcessId()
{
    SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_CONNECT);
    SC_HANDLE service = manager ? OpenServiceW(manager, serviceName, SERVICE_QUERY_STATUS) : NULL;
    SERVICE_STATUS_PROCESS status = {};
    DWORD needed = 0;
    if (service != NULL)
        QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, (BYTE *)&status, sizeof status, &needed);
    if (service != NULL)
        CloseServiceHandle(service);
    if (manager != NULL)
        CloseServiceHandle(manager);
    return status.dwProcessId;
}

// A hung service (its process held) does not hang the window: it reads
// the service's state from the service manager, not from the service, so
// it answers every message at once and goes on showing the service as
// running, which is what the manager says.
TEST_F(ServiceButtons, AHungServiceLeavesTheWindowAnswering)
{
    ASSERT_TRUE(startTarnivel(run));
    expectCaption(L"Служба не установлена", 5000);
    installAndSeeItFeed();
    DWORD processId = serviceProcessId();
    ASSERT_NE(0u, processId);
    ASSERT_GT(holdThreads(processId, true), 0);
    int late = 0, probes = 0;
    DWORD slowest = 0;
    for (DWORD start = GetTickCount(); GetTickCount() - start < 8000; Sleep(200)) {
        DWORD sent = GetTickCount();
        DWORD_PTR result = 0;
        BOOL answered = SendMessageTimeoutW(run.window, WM_NULL, 0, 0, SMTO_NORMAL, 1000, &result) != 0;
        DWORD took = GetTickCount() - sent;
        probes++;
        late += !answered || took >= 1000;
        if (took > slowest)
            slowest = took;
    }
    std::wstring caption = textOf(run.window, serviceCaption);
    holdThreads(processId, false);
    EXPECT_EQ(0, late) << "of " << probes << " probes; the slowest took " << slowest << " ms";
    EXPECT_EQ(narrow(caption), narrow(L"Служба установлена и работает"));
}

}  // namespace
