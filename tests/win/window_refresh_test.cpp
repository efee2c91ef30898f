// The refresh and the button commands of the real window procedure,
// against stand-ins for the device, the relay and the service manager.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include "window.h"
#include "program.h"
#include "window_standins.h"
#include "window_testwindow.h"

namespace {

const wchar_t macron = 0x00AF, fullBlock = 0x2588, upperHalf = 0x2580;
const int deviceButtons[] = {idPressReset, idFeed, idTurnOff, idRestart, idErase, idWrite};

class Refresh : public ::testing::Test {
protected:
    void open(int admin, int state, bool direct = false)
    {
        resetStandIns();
        adminRights = admin;
        readDeviceDirectly = direct;
        standIn.serviceState = state;
        window = createTestWindow();
        ASSERT_NE(window, nullptr);
        // Ticks come from the tests, not from the clock.
        KillTimer(window, refreshTimerId);
    }
    void TearDown() override { closeTestWindow(window); }
    void tick() { SendMessageW(window, WM_TIMER, refreshTimerId, 0); }
    std::wstring text(int id) { return controlText(window, id); }
    bool enabled(int id) { return IsWindowEnabled(GetDlgItem(window, id)) != FALSE; }
    void click(int id) { SendMessageW(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)GetDlgItem(window, id)); }
    std::string calls()
    {
        std::string all;
        for (const std::string &c : standIn.calls)
            all += c + ";";
        standIn.calls.clear();
        return all;
    }
    HWND window = NULL;
};

TEST_F(Refresh, ServiceGroupFollowsEveryStateCode)
{
    struct Row {
        int state;
        int direct;
        const wchar_t *caption;
        bool e22, e23;
        const wchar_t *t22, *t23;
        bool stopFailed = false;
    };
    const Row rows[] = {
        {0, 1, L"Служба не установлена", true, false, L"Установить", L"Запустить"},
        {4, 0, L"Служба установлена и работает", false, true, L"Удалить", L"Остановить"},
        {1, 1, L"Служба установлена, но не работает", true, true, L"Удалить", L"Запустить"},
        // -1: everything stays as the row before left it
        {-1, 1, L"Служба установлена, но не работает", true, true, L"Удалить", L"Запустить"},
        {4, 0, L"Служба установлена и работает", false, true, L"Удалить", L"Остановить"},
        {-1, 0, L"Служба установлена и работает", false, true, L"Удалить", L"Остановить"},
        {0, 1, L"Служба не установлена", true, false, L"Установить", L"Запустить"},
        // stopped after a stop that could not turn the timer off
        {1, 1, L"Служба остановлена, таймер не выключен", true, true, L"Удалить", L"Запустить", true},
        {1, 1, L"Служба установлена, но не работает", true, true, L"Удалить", L"Запустить"},
    };
    open(1, 0);
    for (const Row &r : rows) {
        SCOPED_TRACE("state " + std::to_string(r.state));
        standIn.serviceState = r.state;
        standIn.stopFailed = r.stopFailed;
        tick();
        EXPECT_EQ(readDeviceDirectly, r.direct);
        EXPECT_EQ(text(idServiceGroup), r.caption);
        EXPECT_EQ(enabled(idServiceInstall), r.e22);
        EXPECT_EQ(enabled(idServiceRun), r.e23);
        EXPECT_EQ(text(idServiceInstall), r.t22);
        EXPECT_EQ(text(idServiceRun), r.t23);
    }
}

TEST_F(Refresh, WithoutAdminRightsOnlyTheCaptionFollows)
{
    open(0, 1);
    EXPECT_EQ(text(idServiceGroup), L"Служба установлена, но не работает");
    EXPECT_EQ(GetDlgItem(window, idServiceInstall), nullptr);
    EXPECT_EQ(GetDlgItem(window, idServiceRun), nullptr);
    standIn.serviceState = 4;
    tick();
    EXPECT_EQ(text(idServiceGroup), L"Служба установлена и работает");
    standIn.calls.clear();
    click(idServiceInstall);
    click(idServiceRun);
    EXPECT_EQ(calls(), "");
}

TEST_F(Refresh, StateMinusOneFromTheStartStaysWithTheRelay)
{
    open(1, -1);
    tick();
    tick();
    EXPECT_EQ(readDeviceDirectly, 0);
    for (int id : {idResetCountdown, idAutostartCountdown, idStoredReset, idStoredAutostart})
        EXPECT_EQ(text(id), L"?") << id;
    EXPECT_EQ(text(idStrip), L"");
    EXPECT_EQ(text(idServiceGroup), L"Служба");
    EXPECT_FALSE(enabled(idServiceInstall));
    EXPECT_FALSE(enabled(idServiceRun));
    EXPECT_EQ(text(idDeviceField), L"0x1234ABCD");
    for (int id : deviceButtons)
        EXPECT_TRUE(enabled(id)) << id;
    click(idFeed);
    EXPECT_EQ(calls(), "feed;");
}

TEST_F(Refresh, CountdownsAndStoredDelays)
{
    struct Case {
        int autostart, reset, storedReset, storedAutostart;
        const wchar_t *t3, *t2, *t10, *t9;
    };
    const Case cases[] = {
        {120, 45, 60, 5, L"120", L"Выкл", L"60", L"5"},
        {0, 45, 255, 0, L"Выкл", L"45", L"---", L"Выкл"},
        {0, 0, 0, 255, L"Выкл", L"Выкл", L"Выкл", L"---"},
        {-3, -4, 254, 1, L"Выкл", L"Выкл", L"254", L"1"},
    };
    open(1, 0);
    for (const Case &c : cases) {
        standIn.deviceStatus = DeviceStatus{c.reset, c.autostart, c.storedReset, c.storedAutostart, 0, 0, 0};
        tick();
        EXPECT_EQ(text(idAutostartCountdown), c.t3);
        EXPECT_EQ(text(idResetCountdown), c.t2);
        EXPECT_EQ(text(idStoredReset), c.t10);
        EXPECT_EQ(text(idStoredAutostart), c.t9);
    }
}

TEST_F(Refresh, StripAfterFifteenEmptyStatusesThen0x90)
{
    open(1, 0);  // the creation's refresh only opened the device
    for (int i = 0; i < 15; ++i)
        tick();
    EXPECT_EQ(text(idStrip), std::wstring(15, macron));
    standIn.deviceStatus.buttonBits = 0x90;
    tick();
    EXPECT_EQ(text(idStrip), (std::wstring{upperHalf, fullBlock} + std::wstring(13, macron)));
    // Bits only above the low byte add nothing.
    standIn.deviceStatus.buttonBits = 0x300;
    tick();
    EXPECT_EQ(text(idStrip), (std::wstring{upperHalf, fullBlock} + std::wstring(13, macron)));
}

TEST_F(Refresh, FailedReadReopensOnceAndShowsUnknownCountdowns)
{
    open(1, 0);
    standIn.deviceStatus = DeviceStatus{45, 0, 60, 5, 1, 0, 0};
    tick();
    EXPECT_EQ(text(idResetCountdown), L"45");
    standIn.calls.clear();
    int searches = standIn.acquireSearches;
    standIn.readSucceeds = false;
    tick();
    EXPECT_EQ(calls(), "release;");
    EXPECT_EQ(standIn.acquireSearches - searches, 1);  // the reopen; the device field then uses the new handle
    EXPECT_EQ(text(idResetCountdown), L"?");
    EXPECT_EQ(text(idAutostartCountdown), L"?");
    EXPECT_EQ(text(idStoredReset), L"60");
    EXPECT_EQ(text(idStoredAutostart), L"5");
    EXPECT_EQ(SendDlgItemMessageW(window, idTriggered, BM_GETCHECK, 0, 0), BST_CHECKED);
}

TEST_F(Refresh, DeviceGoneAndBack)
{
    open(1, 0);
    EXPECT_EQ(text(idDeviceField), L"0x1234ABCD");
    standIn.devicePresent = false;
    standIn.readSucceeds = false;
    tick();  // read fails, the reopen finds nothing
    EXPECT_EQ(text(idDeviceField), L"Не найдено");
    for (int id : deviceButtons)
        EXPECT_FALSE(enabled(id)) << id;
    EXPECT_TRUE(enabled(idNewResetDelay));
    EXPECT_TRUE(enabled(idNewAutostartDelay));
    standIn.devicePresent = true;
    standIn.readSucceeds = true;
    tick();
    EXPECT_EQ(text(idDeviceField), L"0x1234ABD1");
    for (int id : deviceButtons)
        EXPECT_TRUE(enabled(id)) << id;
    // Reading directly finds a gone device by its failed read alone.
    EXPECT_EQ(standIn.presenceChecks, 0);
}

TEST_F(Refresh, RelayMessagesAreShownOnePerTick)
{
    open(1, 4);
    EXPECT_EQ(readDeviceDirectly, 0);
    EXPECT_EQ(text(idResetCountdown), L"?");
    standIn.deviceStatus = DeviceStatus{99, 0, 99, 99, 0, 0, 0};  // never read directly now
    standIn.relayMessages.push_back(DeviceStatus{40, 0, 60, 5, 1, 0, 0});
    tick();
    EXPECT_EQ(text(idResetCountdown), L"40");
    EXPECT_EQ(text(idStrip), std::wstring(1, macron));
    standIn.relayMessages.push_back(DeviceStatus{35, 0, 60, 5, 1, 0, 0x02});
    tick();
    EXPECT_EQ(text(idResetCountdown), L"35");
    EXPECT_EQ(text(idStrip), (std::wstring{fullBlock, macron}));
    tick();  // nothing waiting: nothing changes
    EXPECT_EQ(text(idResetCountdown), L"35");
    EXPECT_EQ(text(idStrip), (std::wstring{fullBlock, macron}));
}

// While the service relays, the window never reads its handle; each tick
// asks whether the handle still reaches the device and, when it doesn't,
// releases it and searches as a failed direct read does.
TEST_F(Refresh, RelayModeSeesTheDeviceGoAndComeBack)
{
    open(1, 4);
    EXPECT_EQ(text(idDeviceField), L"0x1234ABCD");
    tick();
    EXPECT_EQ(calls(), "");  // the handle answers: kept, no search
    EXPECT_EQ(standIn.acquireSearches, 1);
    EXPECT_EQ(text(idDeviceField), L"0x1234ABCD");

    standIn.devicePresent = false;
    standIn.heldHandleAnswers = false;
    tick();
    EXPECT_EQ(calls(), "release;");
    EXPECT_EQ(text(idDeviceField), L"Не найдено");
    for (int id : deviceButtons)
        EXPECT_FALSE(enabled(id)) << id;
    tick();
    EXPECT_EQ(text(idDeviceField), L"Не найдено");

    standIn.devicePresent = true;
    tick();
    EXPECT_EQ(text(idDeviceField), L"0x1234ABD1");
    for (int id : deviceButtons)
        EXPECT_TRUE(enabled(id)) << id;
    standIn.calls.clear();
    click(idFeed);
    EXPECT_EQ(calls(), "feed;");
    EXPECT_EQ(standIn.deviceReads, 0);
}

// A status not renewed for more than two service cycles is no longer shown
// as live: the countdowns read "?" until the next message; the stored
// delays, the check box and the strip keep what they showed.
TEST_F(Refresh, RelayedCountdownsExpireAfterTenSeconds)
{
    open(1, 4);
    standIn.relayMessages.push_back(DeviceStatus{40, 0, 60, 5, 1, 0, 0});
    tick();
    ASSERT_EQ(text(idResetCountdown), L"40");
    struct Step {
        DWORD aheadMs;
        const wchar_t *reset, *autostart;
    } steps[] = {
        {5000, L"40", L"Выкл"},
        {9900, L"40", L"Выкл"},
        {10300, L"?", L"?"},
        {60000, L"?", L"?"},
    };
    for (const Step &st : steps) {
        SCOPED_TRACE(st.aheadMs);
        standIn.clockAheadMs = st.aheadMs;
        tick();
        EXPECT_EQ(text(idResetCountdown), st.reset);
        EXPECT_EQ(text(idAutostartCountdown), st.autostart);
        EXPECT_EQ(text(idStoredReset), L"60");
        EXPECT_EQ(text(idStoredAutostart), L"5");
        EXPECT_EQ(SendDlgItemMessageW(window, idTriggered, BM_GETCHECK, 0, 0), BST_CHECKED);
        EXPECT_EQ(text(idStrip), std::wstring(1, macron));
    }
    // The next message is live again and starts the ten seconds afresh.
    standIn.relayMessages.push_back(DeviceStatus{0, 120, 60, 5, 1, 0, 0});
    tick();
    EXPECT_EQ(text(idAutostartCountdown), L"120");
    EXPECT_EQ(text(idResetCountdown), L"Выкл");
    standIn.clockAheadMs += 9000;
    tick();
    EXPECT_EQ(text(idAutostartCountdown), L"120");
}

// The countdowns that direct reading left count from the switch to the
// relay; the tick counter's wrap in between changes nothing.
TEST_F(Refresh, CountdownsFromDirectReadingExpireTooAcrossTheTickWrap)
{
    open(1, 0);
    standIn.deviceStatus = DeviceStatus{45, 0, 60, 5, 0, 0, 0};
    tick();
    ASSERT_EQ(text(idResetCountdown), L"45");
    standIn.clockAheadMs = 0xFFFFFFFFu - GetTickCount() - 3000;
    standIn.serviceState = 4;
    tick();  // switches to the relay 3 s before the counter wraps
    standIn.clockAheadMs += 9000;
    tick();
    EXPECT_EQ(text(idResetCountdown), L"45");
    standIn.clockAheadMs += 2000;
    tick();
    EXPECT_EQ(text(idResetCountdown), L"?");
    EXPECT_EQ(text(idAutostartCountdown), L"?");
    EXPECT_EQ(text(idStoredReset), L"60");
    // Back to direct reading and to the relay again: a fresh ten seconds.
    standIn.serviceState = 1;
    tick();
    EXPECT_EQ(text(idResetCountdown), L"45");
    standIn.serviceState = 4;
    tick();
    standIn.clockAheadMs += 9000;
    tick();
    EXPECT_EQ(text(idResetCountdown), L"45");
}

// While the service relays, a command that fails on the held handle
// releases it, so the next refresh searches; reading directly, the next
// read does that, so the handle stays.
TEST_F(Refresh, FailedCommandWhileTheServiceRelaysReleasesTheHandle)
{
    struct Case {
        int id;
        const char *call;
    } cases[] = {
        {idPressReset, "pressReset;"}, {idRestart, "restart;"}, {idFeed, "feed;"},
        {idTurnOff, "turnOff;"},       {idErase, "erase;"},     {idWrite, "write 60 5;"},
    };
    for (int state : {4, 0}) {
        open(1, state);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::to_string(state) + " " + c.call);
            standIn.commandsSucceed = true;
            standIn.calls.clear();
            click(c.id);
            EXPECT_EQ(calls(), c.call);
            standIn.commandsSucceed = false;
            click(c.id);
            EXPECT_EQ(calls(), std::string(c.call) + (state == 4 ? "release;" : ""));
            int searches = standIn.acquireSearches;
            tick();
            EXPECT_EQ(standIn.acquireSearches - searches, state == 4 ? 1 : 0);
            EXPECT_TRUE(enabled(c.id));
            standIn.calls.clear();
        }
        closeTestWindow(window);
    }
}

TEST_F(Refresh, DeviceButtonsRunTheirCommands)
{
    open(1, 0);
    struct Case {
        int id;
        const char *call;
    } cases[] = {
        {idPressReset, "pressReset;"}, {idRestart, "restart;"}, {idFeed, "feed;"},   {idTurnOff, "turnOff;"},
        {idErase, "erase;"},           {idTriggered, ""},       {idDeviceField, ""}, {99, ""},
    };
    standIn.calls.clear();
    for (const Case &c : cases) {
        click(c.id);
        EXPECT_EQ(calls(), c.call) << c.id;
    }
}

// The write sends the delays the labels give, [30-254] and [0-254], and
// the edits then show what was sent: no typo stores a reset delay shorter
// than the service's heartbeats, and no long number wraps round.
TEST_F(Refresh, WriteHoldsTheDelaysToTheLabelsAndShowsThem)
{
    struct Case {
        const wchar_t *reset, *autostart;
        const char *call;
        const wchar_t *shownReset, *shownAutostart;
    };
    const Case cases[] = {
        {L"300", L"", "write 254 0;", L"254", L"0"},
        {L"20", L"5", "write 30 5;", L"30", L"5"},
        {L"5", L"0", "write 30 0;", L"30", L"0"},
        {L"", L"", "write 30 0;", L"30", L"0"},
        {L"29", L"29", "write 30 29;", L"30", L"29"},
        {L"30", L"254", "write 30 254;", L"30", L"254"},
        {L"31", L"1", "write 31 1;", L"31", L"1"},
        {L"254", L"255", "write 254 254;", L"254", L"254"},
        {L"060", L"007", "write 60 7;", L"60", L"7"},
        // Ten digits: StrToIntW's 4294967301 is 5; held at the top instead.
        {L"4294967301", L"4294967301", "write 254 254;", L"254", L"254"},
        {L"9999999999", L"2147483648", "write 254 254;", L"254", L"254"},
        // Pasted past the edits' digit filter: held at the bottom, not sent
        // as their low byte.
        {L"-5", L"-1", "write 30 0;", L"30", L"0"},
        {L"-4294967301", L"12abc", "write 30 12;", L"30", L"12"},
    };
    open(1, 0);
    standIn.calls.clear();
    for (const Case &c : cases) {
        SCOPED_TRACE("case " + std::to_string(&c - cases));
        SetDlgItemTextW(window, idNewResetDelay, c.reset);
        SetDlgItemTextW(window, idNewAutostartDelay, c.autostart);
        SendDlgItemMessageW(window, idWrite, BM_CLICK, 0, 0);
        EXPECT_EQ(calls(), c.call);
        EXPECT_EQ(text(idNewResetDelay), c.shownReset);
        EXPECT_EQ(text(idNewAutostartDelay), c.shownAutostart);
    }
}

TEST_F(Refresh, ServiceButtonsAskForTheStateAtTheClick)
{
    struct Case {
        int shown, atClick, id;
        const char *call;
    } cases[] = {
        {1, 1, idServiceInstall, "installed 0;"}, {1, 1, idServiceRun, "running 1 1;"},
        {0, 0, idServiceInstall, "installed 1;"}, {4, 4, idServiceRun, "running 0 4;"},
        {0, 1, idServiceInstall, "installed 0;"},  // installed meanwhile: remove
        {1, 4, idServiceRun, "running 0 4;"},      // started meanwhile: stop
        {1, -1, idServiceRun, "running 0 -1;"},    // no usable state: nothing the operation accepts
    };
    open(1, 0);
    for (const Case &c : cases) {
        standIn.serviceState = c.shown;
        tick();
        standIn.serviceState = c.atClick;
        standIn.calls.clear();
        click(c.id);
        EXPECT_EQ(calls(), c.call) << c.shown << " " << c.atClick << " " << c.id;
    }
}

// "Удалить" asks first when something may reset the machine after the
// removal: a stop that could not turn the timer off, or an autostart delay
// stored in the device (0 and an erased 255 are none). Only "Да" removes.
TEST_F(Refresh, RemovalAsksFirstWhenTheDeviceMayStillResetThePC)
{
    struct Case {
        const char *name;
        int stopFailed, storedAutostart, answer;
        bool devicePresent;
        const char *calls;
        std::vector<const wchar_t *> said;  // parts of the message box's text
    } cases[] = {
        {"nothing to warn of", 0, 0, IDNO, true, "installed 0;", {}},
        {"erased autostart", 0, 255, IDNO, true, "installed 0;", {}},
        {"no device", 0, 0, IDNO, false, "installed 0;", {}},
        {"failed stop, kept", 1, 0, IDNO, true, "message box;", {L"не выключив таймер", L"Удалить службу?"}},
        {"failed stop, removed", 1, 0, IDYES, true, "message box;installed 0;", {L"может продолжать отсчёт"}},
        {"autostart stored",
         0,
         5,
         IDNO,
         true,
         "message box;",
         {L"задержка автозапуска: 5 мин.", L"введите 0", L"«Записать»", L"Удалить службу?"}},
        {"both", 1, 200, IDYES, true, "message box;installed 0;", {L"не выключив таймер", L"автозапуска: 200 мин."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        open(1, 1);
        standIn.stopFailed = c.stopFailed;
        standIn.devicePresent = c.devicePresent;
        standIn.deviceStatus.eepromAutostartDelay = c.storedAutostart;
        standIn.messageBoxAnswer = c.answer;
        tick();
        standIn.calls.clear();
        click(idServiceInstall);
        EXPECT_EQ(calls(), c.calls);
        ASSERT_EQ(standIn.messages.size(), c.said.empty() ? 0u : 1u);
        for (const wchar_t *part : c.said)
            EXPECT_NE(standIn.messages[0].find(part), std::wstring::npos) << part;
        closeTestWindow(window);
        window = NULL;
    }
}

}  // namespace
