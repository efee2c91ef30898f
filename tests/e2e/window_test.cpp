// The shipped Tarnivel.exe window with an emulated device, read and
// clicked from outside as a user would: layout at 96, 120 and 144 dpi, the
// bytes each button puts on the wire, the write clamp, a device that goes
// away and comes back.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include <vector>
#include "emulator.h"
#include "window_drive.h"
#include "winsupport.h"

namespace {

bool isHandle(const std::wstring &t)
{
    return t.size() == 10 && t.compare(0, 2, L"0x") == 0;
}
bool isNumberOrOff(const std::wstring &t)
{
    return t == L"Выкл" || (!t.empty() && t[0] >= L'0' && t[0] <= L'9');
}

const int deviceButtons[] = {4, 6, 7, 5, 11, 14};

class Window : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(emulator.start(emulatorScenario("default.txt"))); }
    void TearDown() override
    {
        stopTarnivel(run);
        emulator.stop();
    }
    void open()
    {
        ASSERT_TRUE(startTarnivel(run));
        ASSERT_TRUE(waitForText(run.window, 1, isHandle, 5000)) << narrow(textOf(run.window, 1));
        ASSERT_TRUE(waitForText(run.window, 2, isNumberOrOff, 5000)) << narrow(textOf(run.window, 2));
    }
    // Feature-report writes since the last clear, the refresh's reads left out.
    std::vector<EmulatorReport> writes()
    {
        std::vector<EmulatorReport> out;
        for (const EmulatorReport &r : emulator.transfers())
            if (r.event == "set")
                out.push_back(r);
        return out;
    }
    std::vector<EmulatorReport> waitForWrites(size_t count, DWORD timeoutMs)
    {
        DWORD start = GetTickCount();
        std::vector<EmulatorReport> w;
        do {
            w = writes();
            if (w.size() >= count)
                break;
            Sleep(50);
        } while (GetTickCount() - start < timeoutMs);
        return w;
    }
    // Polls the report log until `done` holds for it; the last log read.
    std::vector<EmulatorReport> waitForLog(bool (*done)(const std::vector<EmulatorReport> &), DWORD timeoutMs)
    {
        DWORD start = GetTickCount();
        std::vector<EmulatorReport> log;
        do {
            log = emulator.reports();
            if (done(log))
                break;
            Sleep(20);
        } while (GetTickCount() - start < timeoutMs);
        return log;
    }
    Emulator emulator;
    TarnivelRun run;
};

// The index of the first `event` line at or after `from`; the log's size when none.
size_t findEvent(const std::vector<EmulatorReport> &log, const char *event, size_t from = 0)
{
    for (size_t i = from; i < log.size(); ++i)
        if (log[i].event == event)
            return i;
    return log.size();
}

std::string logText(const std::vector<EmulatorReport> &log)
{
    std::string text;
    for (const EmulatorReport &r : log)
        text += r.event + "\n";
    return text;
}

// What reaches the device: hid.dll cuts the window's 16-byte buffer to the
// report's 9 bytes.
std::vector<uint8_t> report(std::initializer_list<uint8_t> head)
{
    std::vector<uint8_t> bytes(head);
    bytes.resize(9, 0);
    return bytes;
}

TEST_F(Window, LayoutAsTheUserSeesIt)
{
    struct Place {
        int dpi, width, height;
    };
    for (Place p : {Place{96, 300, 288}, Place{120, 375, 360}, Place{144, 450, 432}}) {
        SCOPED_TRACE(p.dpi);
        {
            ScreenDpi dpi(p.dpi);
            open();
        }
        RECT r;
        GetWindowRect(run.window, &r);
        EXPECT_EQ(r.right - r.left, p.width);
        EXPECT_EQ(r.bottom - r.top, p.height);
        struct Control {
            int id;
            int x, y, w, h;
            const wchar_t *text;
            bool enabled;
        } controls[] = {
            {4, 184, 6, 100, 20, L"Нажать Reset", true},
            {6, 184, 29, 48, 20, L"Сброс", true},
            {7, 236, 29, 48, 20, L"Выкл", true},
            {5, 184, 51, 100, 20, L"Перезапуск", true},
            {8, 9, 73, 220, 17, L"Таймер сработал в прошлом сеансе", true},
            {12, 184, 131, 40, 17, L"60", true},
            {13, 184, 151, 40, 17, L"5", true},
            {11, 18, 172, 80, 21, L"Стереть", true},
            {14, 184, 172, 80, 21, L"Записать", true},
            {21, 8, 203, 276, 50, L"Служба не установлена", true},
            {22, 18, 222, 80, 21, L"Установить", true},
            {23, 108, 222, 80, 21, L"Запустить", false},
            {10, 134, 131, 40, 18, L"60", true},  // the emulated device's stored delays
            {9, 134, 151, 40, 18, L"Выкл", true},
        };
        for (const Control &c : controls) {
            SCOPED_TRACE(c.id);
            HWND control = GetDlgItem(run.window, c.id);
            ASSERT_NE(control, nullptr);
            RECT cr;
            GetWindowRect(control, &cr);
            MapWindowPoints(NULL, run.window, (POINT *)&cr, 2);
            EXPECT_EQ(cr.left, MulDiv(c.x, p.dpi, 96));
            EXPECT_EQ(cr.top, MulDiv(c.y, p.dpi, 96));
            EXPECT_EQ(cr.right - cr.left, MulDiv(c.w, p.dpi, 96));
            EXPECT_EQ(cr.bottom - cr.top, MulDiv(c.h, p.dpi, 96));
            EXPECT_EQ(narrow(textOf(run.window, c.id)), narrow(c.text));
            EXPECT_EQ(enabledOf(run.window, c.id), c.enabled);
        }
        EXPECT_EQ(GetDlgItem(run.window, 24), nullptr);  // Wine's service manager opens with full access
        EXPECT_TRUE(screenshot(run.window, std::string(TARNIVEL_WINDOW_ARTEFACTS) + "/tarnivel-" +
                                               std::to_string(p.dpi) + "-" + prefixKind() + ".png"));
        stopTarnivel(run);
    }
}

TEST_F(Window, CheckBoxIsADisplayOnly)
{
    open();
    EXPECT_EQ(checkOf(run.window, 8), BST_UNCHECKED);
    DWORD_PTR result;
    SendMessageTimeoutW(GetDlgItem(run.window, 8), BM_CLICK, 0, 0, SMTO_NORMAL, 5000, &result);
    Sleep(200);
    EXPECT_EQ(checkOf(run.window, 8), BST_UNCHECKED);
    // The device says it fired last session: the next refresh shows it.
    emulator.command("set 0 triggered 1");
    DWORD start = GetTickCount();
    while (checkOf(run.window, 8) != BST_CHECKED && GetTickCount() - start < 3000)
        Sleep(50);
    EXPECT_EQ(checkOf(run.window, 8), BST_CHECKED);
}

TEST_F(Window, EachButtonPutsItsReportOnTheWire)
{
    open();
    struct Case {
        int id;
        std::vector<std::vector<uint8_t>> expected;
    } cases[] = {
        {6, {report({0x00, 0x00})}},  {7, {report({0x00, 0x01, 0x00})}},
        {11, {report({0x00, 0xFD})}}, {4, {report({0x00, 0xFF, 0x01}), report({0x00, 0xFF, 0x00})}},
        {5, {report({0x00, 0xFE})}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_TRUE(waitForText(run.window, 1, isHandle, 5000));
        emulator.command("clear-log");
        clickOn(run.window, c.id);
        std::vector<EmulatorReport> w = waitForWrites(c.expected.size(), 5000);
        ASSERT_EQ(w.size(), c.expected.size());
        for (size_t i = 0; i < w.size(); ++i)
            EXPECT_EQ(w[i].bytes, c.expected[i]) << i;
        if (c.id == 4) {  // the press is held for the reset pulse
            EXPECT_GE(w[1].ms - w[0].ms, 200.0);
        }
        if (c.id == 5) {
            // The restart's own course on the wire: after its report the
            // device leaves and comes back, and the window opens the device
            // of the new session.
            std::vector<EmulatorReport> log = waitForLog(
                [](const std::vector<EmulatorReport> &l) {
                    size_t back = findEvent(l, "restart-back", findEvent(l, "restart-gone"));
                    return back < l.size() && findEvent(l, "open", back) < l.size();
                },
                8000);
            size_t sent = 0;
            while (sent < log.size() && !(log[sent].event == "set" && log[sent].bytes == c.expected[0]))
                ++sent;
            size_t gone = findEvent(log, "restart-gone", sent), back = findEvent(log, "restart-back", gone);
            ASSERT_LT(sent, log.size()) << logText(log);
            ASSERT_LT(back, log.size()) << logText(log);
            EXPECT_LT(findEvent(log, "open", back), log.size()) << logText(log);
            EXPECT_TRUE(waitForText(run.window, 1, isHandle, 3000));
        }
    }
}

// "Записать" stores the delays its labels give: the reset delay held to
// 30-254 (no typo stores one the service's 5-s heartbeat cannot keep up
// with), the autostart delay to 0-254, a long number held at the top
// rather than wrapped round; the edits then show what was sent.
TEST_F(Window, WriteHoldsTheDelaysToTheLabelsAndShowsWhatItSent)
{
    open();
    struct Case {
        const wchar_t *reset, *autostart;
        uint8_t sentReset, sentAutostart;
        const wchar_t *shownReset, *shownAutostart;
    };
    const Case cases[] = {
        {L"300", L"", 254, 0, L"254", L"0"},
        {L"5", L"4294967301", 30, 254, L"30", L"254"},
        {L"", L"0", 30, 0, L"30", L"0"},
        {L"29", L"29", 30, 29, L"30", L"29"},
        {L"30", L"255", 30, 254, L"30", L"254"},
        {L"4294967301", L"1", 254, 1, L"254", L"1"},
        // Pasted past the digit filter: held at the bottom, not sent as its low byte.
        {L"-5", L"-1", 30, 0, L"30", L"0"},
        {L"20", L"5", 30, 5, L"30", L"5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(narrow(c.reset) + " / " + narrow(c.autostart));
        setTextOf(run.window, 12, c.reset);
        setTextOf(run.window, 13, c.autostart);
        emulator.command("clear-log");
        clickOn(run.window, 14);
        std::vector<EmulatorReport> w = waitForWrites(1, 5000);
        ASSERT_EQ(w.size(), 1u);
        EXPECT_EQ(w[0].bytes, report({0x00, 0x10, c.sentReset, c.sentAutostart}));
        EXPECT_EQ(narrow(textOf(run.window, 12)), narrow(c.shownReset));
        EXPECT_EQ(narrow(textOf(run.window, 13)), narrow(c.shownAutostart));
    }
    // The stored delays come back in the status.
    EXPECT_TRUE(waitForTextEq(run.window, 10, L"30", 3000));
    EXPECT_TRUE(waitForTextEq(run.window, 9, L"5", 3000));
}

TEST_F(Window, DeviceGoneShowsNotFoundAndComesBackWithinASecond)
{
    open();
    EXPECT_TRUE(waitForTextEq(run.window, 10, L"60", 3000));
    emulator.command("unplug 0");
    EXPECT_TRUE(waitForTextEq(run.window, 1, L"Не найдено", 4000));
    EXPECT_EQ(narrow(textOf(run.window, 2)), "?");
    EXPECT_EQ(narrow(textOf(run.window, 3)), "?");
    EXPECT_EQ(narrow(textOf(run.window, 10)), "60");  // the last status stays
    for (int id : deviceButtons)
        EXPECT_FALSE(enabledOf(run.window, id)) << id;
    EXPECT_TRUE(enabledOf(run.window, 12));
    emulator.command("replug 0");
    DWORD back = GetTickCount();
    EXPECT_TRUE(waitForText(run.window, 1, isHandle, 3000));
    EXPECT_LT(GetTickCount() - back, 2500u);  // within a refresh or two
    for (int id : deviceButtons)
        EXPECT_TRUE(enabledOf(run.window, id)) << id;
    EXPECT_TRUE(waitForText(run.window, 2, isNumberOrOff, 3000));
}

TEST_F(Window, UnplugAndReplugBetweenTwoRefreshesReopensTheDevice)
{
    open();
    // Right after a refresh's read, out and back in: the next refresh finds
    // its handle dead although a device is there. The log shows whether a
    // read fell between the two; then the case was not made, and it is
    // tried again.
    std::vector<EmulatorReport> log;
    bool between = false;
    for (int attempt = 0; attempt < 5 && !between; ++attempt) {
        emulator.command("clear-log");
        log = waitForLog([](const std::vector<EmulatorReport> &l) { return findEvent(l, "get") < l.size(); }, 3000);
        ASSERT_LT(findEvent(log, "get"), log.size()) << "no refresh read the device";
        emulator.command("unplug 0");
        emulator.command("replug 0");
        log = emulator.reports();
        size_t unplug = findEvent(log, "unplug"), replug = findEvent(log, "replug", unplug);
        ASSERT_LT(replug, log.size()) << logText(log);
        between = findEvent(log, "get", unplug) > replug && findEvent(log, "get-fail", unplug) > replug;
    }
    ASSERT_TRUE(between) << "a refresh's read fell between unplug and replug every time";
    // The held handle's read fails; the window opens the device once more.
    log = waitForLog(
        [](const std::vector<EmulatorReport> &l) { return findEvent(l, "open", findEvent(l, "replug")) < l.size(); },
        3000);
    EXPECT_LT(findEvent(log, "open", findEvent(log, "replug")), log.size()) << logText(log);
    EXPECT_TRUE(waitForText(run.window, 1, isHandle, 3000));
    EXPECT_TRUE(waitForText(run.window, 2, isNumberOrOff, 3000));
    // The new handle carries commands.
    emulator.command("clear-log");
    clickOn(run.window, 6);
    EXPECT_EQ(waitForWrites(1, 3000).size(), 1u);
}

}  // namespace
