// The window as a user sees it: every control's class, text, styles,
// enabled state and position at 96, 120 and 144 dpi, the fonts, the focus, and
// what closing and destruction leave behind. Dpi is a registry value read
// when a process starts, so each layout is taken in a child process.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>
#include "window.h"
#include "program.h"
#include "window_standins.h"
#include "window_testwindow.h"
#include "winsupport.h"
#include "namedcases.h"

namespace {

// One control as the window should show it. The test matches rows to child windows by position in
// the list, since several labels share id 0, so a row added or moved here must follow the window's
// own child order.
struct Expected {
    int id;
    const wchar_t *className;
    const wchar_t *text;  // after the first refresh
    DWORD style;          // besides WS_CHILD | WS_VISIBLE
    // Compared on the WS_EX_STATICEDGE bit alone; a different bit put here would make the row
    // fail.
    DWORD exStyle;
    // Client coordinates at 96 dpi; the test scales them to the dpi of each case.
    int x, y, width, height;
    // Checked apart from the style, so a disabled control needs both false here and WS_DISABLED in
    // its style.
    bool enabled;
};

// After the second refresh, against a device showing these values (see childMain).
const Expected commonRows[] = {
    {0, L"Static", L"Устройство:", 0, 0, 9, 8, 80, 20, true},
    {1, L"Static", L"0x1234ABCD", SS_CENTER | SS_SUNKEN, 0, 94, 7, 80, 18, true},
    {4, L"Button", L"Нажать Reset", WS_TABSTOP, 0, 184, 6, 100, 20, true},
    {0, L"Static", L"До срабатывания, сек:", 0, 0, 9, 31, 120, 20, true},
    {2, L"Static", L"45", SS_CENTER | SS_SUNKEN, 0, 134, 30, 40, 18, true},
    {6, L"Button", L"Сброс", WS_TABSTOP, 0, 184, 29, 48, 20, true},
    {7, L"Button", L"Выкл", WS_TABSTOP, 0, 236, 29, 48, 20, true},
    {0, L"Static", L"До автозапуска, сек: ", 0, 0, 9, 53, 120, 20, true},
    {3, L"Static", L"Выкл", SS_CENTER | SS_SUNKEN, 0, 134, 52, 40, 18, true},
    {5, L"Button", L"Перезапуск", WS_TABSTOP, 0, 184, 51, 100, 20, true},
    {8, L"Button", L"Таймер сработал в прошлом сеансе", BS_CHECKBOX, 0, 9, 73, 220, 17, true},
    {0, L"Static", L"Внешняя кнопка:", SS_RIGHT, 0, 12, 94, 140, 18, true},
    {25, L"Static", L"\u2580\u2588", SS_SUNKEN, 0, 162, 92, 120, 16, true},
    {0, L"Button", L"Задержки в EEPROM", BS_GROUPBOX, 0, 8, 113, 276, 88, true},
    {0, L"Static", L"Срабатывание, сек: ", 0, 0, 19, 131, 120, 20, true},
    {10, L"Static", L"60", SS_CENTER | SS_SUNKEN, 0, 134, 131, 40, 18, true},
    {0, L"Static", L"Автозапуск, минуты: ", 0, 0, 19, 151, 160, 20, true},
    {9, L"Static", L"5", SS_CENTER | SS_SUNKEN, 0, 134, 151, 40, 18, true},
    {12, L"Edit", L"60", WS_TABSTOP | ES_NUMBER | ES_CENTER, WS_EX_STATICEDGE, 184, 131, 40, 17, true},
    {0, L"Static", L"[30-254]", 0, 0, 232, 131, 42, 20, true},
    {13, L"Edit", L"5", WS_TABSTOP | ES_NUMBER | ES_CENTER, WS_EX_STATICEDGE, 184, 151, 40, 17, true},
    {0, L"Static", L"[0-254]", 0, 0, 232, 151, 42, 20, true},
    {11, L"Button", L"Стереть", WS_TABSTOP, 0, 18, 172, 80, 21, true},
    {14, L"Button", L"Записать", WS_TABSTOP, 0, 184, 172, 80, 21, true},
    {21, L"Button", L"Служба не установлена", BS_GROUPBOX, 0, 8, 203, 276, 50, true},
};
// Appended to the 25 common rows when the child runs with admin rights, which makes 27 controls.
const Expected adminRows[] = {
    {22, L"Button", L"Установить", WS_TABSTOP, 0, 18, 222, 80, 21, true},
    {23, L"Button", L"Запустить", WS_TABSTOP | WS_DISABLED, 0, 108, 222, 80, 21, false},
};
// Takes the place of the admin rows without those rights, 26 controls in all. The leading space is
// part of the text compared.
const Expected userRows[] = {
    {24, L"Button", L" Перезапустить с правами администратора", WS_TABSTOP, 0, 18, 221, 256, 24, true},
};

// Writes each UTF-16 unit as four hex digits, so Cyrillic letters and spaces survive a line whose
// fields are split at spaces: "60" becomes 00360030. An empty text becomes "-", because an empty
// field would shift the ones after it.
std::string hexUnits(const std::wstring &text)
{
    std::string out;
    char unit[8];
    for (wchar_t c : text) {
        snprintf(unit, sizeof unit, "%04X", (unsigned)c);
        out += unit;
    }
    return out.empty() ? "-" : out;
}

// The inverse of hexUnits. No hex text equals "-", so that mark is unambiguous; an incomplete
// group of digits at the end is dropped.
std::wstring fromHex(const std::string &hex)
{
    std::wstring out;
    if (hex == "-")
        return out;
    for (size_t i = 0; i + 4 <= hex.size(); i += 4)
        out += (wchar_t)std::stoul(hex.substr(i, 4), nullptr, 16);
    return out;
}

// What the child prints about its window, one fact per line.
struct Layout {
    // The starting values differ from what the test expects, so a line the child did not print
    // shows up as a failure: dpi 0 matches no case, and -1 in focusPropLeft is not the expected 0.
    int dpi = 0, width = 0, height = 0, font = 0, font2 = 0, focusId = -1, focusPropLeft = -1;
    struct Control {
        int id;
        std::wstring className, text;
        DWORD style, exStyle;
        int x, y, width, height, enabled, fontKind, checked;
    };
    std::vector<Control> controls;
};

// The font's lfHeight, which is negative when it gives the character height. A missing font or a
// failed query gives 0, which no case expects.
int fontHeight(HANDLE font)
{
    LOGFONTW lf = {};
    if (font == NULL || GetObjectW(font, sizeof lf, &lf) == 0)
        return 0;
    return lf.lfHeight;
}

// Child: build the window against a fixed device and print what is seen.
int childMain(const char *mode)
{
    adminRights = strcmp(mode, "admin") == 0;
    resetStandIns();
    // These values come back in commonRows: 45 seconds left, 0 shown as "Выкл", the delays 60 and
    // 5, and the 1 as the ticked check box. Change them together.
    standIn.deviceStatus = DeviceStatus{45, 0, 60, 5, 1, 0, 0x90};
    HWND window = createTestWindow();
    if (window == NULL) {
        // parseLayout skips this word, so dpi stays 0 and the parent's first assertion fails with
        // this output in its message. The exit code is not looked at.
        printf("nowindow\n");
        return 1;
    }
    // The creation's refresh opens the device; the next tick, a second later, reads it.
    SendMessageW(window, WM_TIMER, refreshTimerId, 0);
    HANDLE font = GetPropW(window, L"Font"), font2 = GetPropW(window, L"Font2");
    RECT r;
    GetWindowRect(window, &r);
    printf("dpi %d\nwindow %ld %ld\nfont %d %d\n", screenDpi, r.right - r.left, r.bottom - r.top, fontHeight(font),
           fontHeight(font2));
    HWND focus = GetFocus();
    // The property holds the edit that last lost the focus; no edit has had it yet, so 0 is
    // expected.
    printf("focus %d\nfocusprop %d\n", focus ? GetDlgCtrlID(focus) : -1, GetPropW(window, L"Focus") != NULL);
    for (HWND c = GetWindow(window, GW_CHILD); c != NULL; c = GetWindow(c, GW_HWNDNEXT)) {
        wchar_t cls[64];
        GetClassNameW(c, cls, 64);
        wchar_t text[256] = {};
        SendMessageW(c, WM_GETTEXT, 256, (LPARAM)text);
        RECT cr;
        GetWindowRect(c, &cr);
        // Turns both corners from screen into client coordinates in one call, treating the RECT as
        // two points; the size stays the same.
        MapWindowPoints(NULL, window, (POINT *)&cr, 2);
        HANDLE f = (HANDLE)SendMessageW(c, WM_GETFONT, 0, 0);
        // Fonts are told apart by handle, not by look. If both properties held the same handle
        // every match would give 0, so the strip's expected 1 also demands a font object of its
        // own.
        int kind = f == font ? 0 : f == font2 ? 1 : 2;
        // The order of these fields must match the reading order in parseLayout. The check state
        // is asked of every control but is compared for the check box alone.
        printf("ctrl %d %s %s %lu %lu %ld %ld %ld %ld %d %d %d\n", GetDlgCtrlID(c), hexUnits(cls).c_str(),
               hexUnits(text).c_str(), (unsigned long)GetWindowLongW(c, GWL_STYLE),
               (unsigned long)GetWindowLongW(c, GWL_EXSTYLE), cr.left, cr.top, cr.right - cr.left, cr.bottom - cr.top,
               IsWindowEnabled(c) ? 1 : 0, kind, (int)SendMessageW(c, BM_GETCHECK, 0, 0));
    }
    // Puts the layout in the file before the picture is tried, so a hang or crash there does not
    // lose it.
    fflush(stdout);
    // A picture of the window for the test's artefacts.
    const char *shot = getenv("TARNIVEL_WINDOW_SHOT");
    if (shot != nullptr && *shot) {
        ShowWindow(window, SW_SHOWNORMAL);
        UpdateWindow(window);
        pumpMessages(700);
        printf("shot %d\n", screenshot(window, shot, pumpMessages) ? 1 : 0);
    }
    closeTestWindow(window);
    return 0;
}

// The child writes to a file, not a pipe: a process it may start (Wine's
// desktop process, for one) could inherit a pipe's end and keep it open.
std::string runChild(const char *mode, const std::string &shot)
{
    char tempDir[MAX_PATH], outPath[MAX_PATH];
    GetTempPathA(MAX_PATH, tempDir);
    // With 0 as the number, the call picks an unused name and creates the file, so runs side by
    // side do not share one.
    GetTempFileNameA(tempDir, "lay", 0, outPath);
    SetEnvironmentVariableA("TARNIVEL_WINDOW_CHILD", mode);
    SetEnvironmentVariableA("TARNIVEL_WINDOW_SHOT", shot.c_str());
    SetEnvironmentVariableA("TARNIVEL_WINDOW_OUT", outPath);
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(NULL, self, MAX_PATH);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    // CreateProcessW may write into its command line, hence a modifiable string; the quotes keep a
    // path with spaces in one piece.
    std::wstring commandLine = L"\"" + std::wstring(self) + L"\"";
    PROCESS_INFORMATION pi;
    // No environment block is passed, so the child gets the parent's, including the three
    // variables just set. No handles are inherited either; the output file is reached by its name.
    BOOL ok = CreateProcessW(self, &commandLine[0], NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi);
    SetEnvironmentVariableA("TARNIVEL_WINDOW_CHILD", NULL);
    SetEnvironmentVariableA("TARNIVEL_WINDOW_SHOT", NULL);
    SetEnvironmentVariableA("TARNIVEL_WINDOW_OUT", NULL);
    std::string out;
    if (ok) {
        // A child that hangs is ended after a minute, and what it had flushed by then is still
        // read and returned.
        if (WaitForSingleObject(pi.hProcess, 60000) != WAIT_OBJECT_0)
            TerminateProcess(pi.hProcess, 1);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        FILE *f = fopen(outPath, "rb");
        if (f != nullptr) {
            char buffer[4096];
            size_t n;
            while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
                out.append(buffer, n);
            fclose(f);
        }
    }
    DeleteFileA(outPath);
    return out;
}

// Reads the child's lines by their first word and skips words it does not know, such as "shot". A
// carriage return left at a line's end counts as white space and does no harm.
Layout parseLayout(const std::string &out)
{
    Layout layout;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string word;
        in >> word;
        if (word == "dpi")
            in >> layout.dpi;
        else if (word == "window")
            in >> layout.width >> layout.height;
        else if (word == "font")
            in >> layout.font >> layout.font2;
        else if (word == "focus")
            in >> layout.focusId;
        else if (word == "focusprop")
            in >> layout.focusPropLeft;
        else if (word == "ctrl") {
            Layout::Control c;
            std::string cls, text;
            unsigned long style, exStyle;
            in >> c.id >> cls >> text >> style >> exStyle >> c.x >> c.y >> c.width >> c.height >> c.enabled >>
                c.fontKind >> c.checked;
            c.className = fromHex(cls);
            c.text = fromHex(text);
            c.style = style;
            c.exStyle = exStyle;
            layout.controls.push_back(c);
        }
    }
    return layout;
}

std::string narrow(const std::wstring &w)
{
    std::string out;
    char buffer[8];
    for (wchar_t c : w) {
        if (c < 0x80)
            out += (char)c;
        else {
            snprintf(buffer, sizeof buffer, "\\u%04X", (unsigned)c);
            out += buffer;
        }
    }
    return out;
}

struct LayoutCase {
    int dpi;
    const char *mode;
    // A point is 1/72 inch, so 8 * 96 / 72 = 10.67 rounds to 11, 120 dpi gives 13.33 and so 13,
    // and 144 dpi gives 16. The sign marks a character height.
    int fontHeight;  // 8 points at that dpi
};

class WindowLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(WindowLayout, EveryControlAsTheUserSeesIt)
{
    const LayoutCase param = GetParam();
    std::string shot;
    const char *artefacts = TARNIVEL_WINDOW_ARTEFACTS;
    // Dpi and mode are in the name so that the cases do not overwrite each other's picture.
    shot = std::string(artefacts) + "/window-" + std::to_string(param.dpi) + "-" + param.mode + "-" + prefixKind() +
           ".png";
    std::string out;
    {
        // Must be in place before runChild creates the process, as the child takes its dpi at its
        // start.
        ScreenDpi dpi(param.dpi);
        out = runChild(param.mode, shot);
    }
    Layout layout = parseLayout(out);
    ASSERT_EQ(layout.dpi, param.dpi) << out;
    // MulDiv rounds to the nearest whole: 9 becomes 11 at 120 dpi (11.25) and 14 at 144 dpi
    // (13.5). Each value is scaled by itself, so a right edge may differ by a pixel from the
    // scaled sum.
    auto s = [&](int v) { return MulDiv(v, param.dpi, 96); };
    EXPECT_EQ(layout.width, s(300));
    EXPECT_EQ(layout.height, s(288));
    EXPECT_EQ(layout.font, param.fontHeight);
    EXPECT_EQ(layout.font2, layout.font);
    EXPECT_EQ(layout.focusId, idFeed);
    EXPECT_EQ(layout.focusPropLeft, 0);

    std::vector<Expected> rows(std::begin(commonRows), std::end(commonRows));
    if (strcmp(param.mode, "admin") == 0)
        rows.insert(rows.end(), std::begin(adminRows), std::end(adminRows));
    else
        rows.insert(rows.end(), std::begin(userRows), std::end(userRows));
    // Fatal on a mismatch, because the loop below indexes both lists with the same i.
    ASSERT_EQ(layout.controls.size(), rows.size()) << out;
    for (size_t i = 0; i < rows.size(); ++i) {
        const Expected &e = rows[i];
        const Layout::Control &c = layout.controls[i];
        SCOPED_TRACE("row " + std::to_string(i + 1) + " id " + std::to_string(e.id));
        EXPECT_EQ(c.id, e.id);
        EXPECT_EQ(c.className, e.className);
        EXPECT_EQ(narrow(c.text), narrow(e.text));
        // The system may add bits of its own; ours must all be there and no others of ours.
        EXPECT_EQ(c.style & (WS_CHILD | WS_VISIBLE | e.style), WS_CHILD | WS_VISIBLE | e.style);
        // The low 16 bits hold the class's own styles. This catches extra bits that the check
        // above lets pass: BS_AUTOCHECKBOX (3) contains BS_CHECKBOX (2) but is not equal to it.
        EXPECT_EQ(c.style & (WS_DISABLED | WS_TABSTOP | 0xFFFF), e.style & (WS_DISABLED | WS_TABSTOP | 0xFFFF))
            << std::hex << c.style;
        // A sunken static gets the static edge from the system itself.
        DWORD sunken = (e.className == std::wstring(L"Static") && (e.style & SS_SUNKEN)) ? WS_EX_STATICEDGE : 0;
        EXPECT_EQ(c.exStyle & WS_EX_STATICEDGE, e.exStyle | sunken);
        EXPECT_EQ(c.x, s(e.x));
        EXPECT_EQ(c.y, s(e.y));
        EXPECT_EQ(c.width, s(e.width));
        EXPECT_EQ(c.height, s(e.height));
        EXPECT_EQ(c.enabled, e.enabled ? 1 : 0);
        EXPECT_EQ(c.fontKind, e.id == idStrip ? 1 : 0);
        if (e.id == idTriggered) {
            EXPECT_EQ(c.checked, BST_CHECKED);
        }
    }
    EXPECT_NE(out.find("shot 1"), std::string::npos) << "no screenshot at " << shot;
}

// Printed as it is named, not as its bytes (a pointer among them).
void PrintTo(const LayoutCase &c, std::ostream *os)
{
    *os << c.dpi << "_" << c.mode;
}

INSTANTIATE_TEST_SUITE_P(Dpi, WindowLayout,
                         ::testing::Values(LayoutCase{96, "admin", -11}, LayoutCase{96, "user", -11},
                                           LayoutCase{120, "admin", -13}, LayoutCase{120, "user", -13},
                                           LayoutCase{144, "admin", -16}, LayoutCase{144, "user", -16}),
                         [](const ::testing::TestParamInfo<LayoutCase> &info) {
                             // Test names may hold letters, digits and underscores, so the parts
                             // are joined as in 96_admin.
                             return std::to_string(info.param.dpi) + "_" + info.param.mode;
                         });

// In-process: the window's behaviour over its life.
class WindowLife : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetStandIns();
        adminRights = 1;
        window = createTestWindow();
        ASSERT_NE(window, nullptr);
    }
    // Runs after the tests that close the window themselves too, so closeTestWindow may be given a
    // handle that is already destroyed.
    void TearDown() override { closeTestWindow(window); }
    HWND window = NULL;
};

TEST_F(WindowLife, FocusGoesToFeedAndComesBackToTheLastEdit)
{
    EXPECT_EQ(GetFocus(), GetDlgItem(window, idFeed));
    EXPECT_EQ(GetPropW(window, L"Focus"), nullptr);
    // Buttons send no kill-focus: with nothing remembered no control gets the focus.
    SetFocus(window);
    EXPECT_EQ(GetFocus(), nullptr);
    // An edit losing the focus is remembered; the window getting it back restores it.
    SetFocus(GetDlgItem(window, idNewAutostartDelay));
    // The button takes the focus from the edit, which is what makes the window remember the edit.
    SetFocus(GetDlgItem(window, idWrite));
    EXPECT_EQ(GetPropW(window, L"Focus"), GetDlgItem(window, idNewAutostartDelay));
    SetFocus(window);
    EXPECT_EQ(GetFocus(), GetDlgItem(window, idNewAutostartDelay));
    // Restoring the focus uses up the remembered edit.
    EXPECT_EQ(GetPropW(window, L"Focus"), nullptr);
}

TEST_F(WindowLife, CheckBoxIgnoresClicks)
{
    HWND box = GetDlgItem(window, idTriggered);
    EXPECT_EQ(SendMessageW(box, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    // A click must not change the box in either state; its tick follows the device's status at a
    // refresh.
    SendMessageW(box, BM_CLICK, 0, 0);
    EXPECT_EQ(SendMessageW(box, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    standIn.deviceStatus.triggeredLastSession = 1;
    // Creation's refresh opened the device without reading it, so this tick brings the first
    // status in.
    SendMessageW(window, WM_TIMER, refreshTimerId, 0);
    SendMessageW(box, BM_CLICK, 0, 0);
    EXPECT_EQ(SendMessageW(box, BM_GETCHECK, 0, 0), BST_CHECKED);
}

TEST_F(WindowLife, TimerRefreshesOnceASecondUntilClose)
{
    // Three ticks in 3.5 s, with a tick of slack either way: a timer of
    // half or twice the interval falls outside.
    int before = standIn.serviceQueries;
    // Real time passes here, and each refresh is counted through its query of the service state.
    pumpMessages(3500);
    EXPECT_GE(standIn.serviceQueries - before, 2);
    EXPECT_LE(standIn.serviceQueries - before, 4);
    // Other timers are not ours.
    int afterTicks = standIn.serviceQueries;
    SendMessageW(window, WM_TIMER, 999, 0);
    EXPECT_EQ(standIn.serviceQueries, afterTicks);

    // The close stops the timer before destruction begins, so no tick can
    // reach a window that is going away.
    refreshTimerAtDestroy = true;
    // Sent, not posted, so the window is already gone when the call returns. The flag was set to
    // true beforehand, so it turns false only if the destruction was really observed.
    SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_FALSE(refreshTimerAtDestroy);
    int atClose = standIn.serviceQueries;
    // Longer than one interval, so a timer still running would have ticked by the end.
    pumpMessages(1500);
    EXPECT_EQ(standIn.serviceQueries, atClose);
}

TEST_F(WindowLife, DestructionLeavesNoPropertiesAndPostsQuit)
{
    // A marker that differs from the expected empty list, so the check fails if nothing was
    // recorded at destruction.
    propsAtNcDestroy = L"unset";
    SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(propsAtNcDestroy, L"");
    MSG msg;
    // Taken off the queue, so the quit does not reach the message loop of a later test.
    ASSERT_TRUE(PeekMessageW(&msg, NULL, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 0u);
}

// A control the system refuses to create (a CBT hook's answer, as when the
// desktop heap or the window quota runs out) fails the window as a whole:
// no window is returned, so the start-up reports it, and nothing of it is
// left behind.
struct RefusedControl {
    const char *name;
    int admin;
    int id;
};

const RefusedControl refusedControls[] = {
    {"FirstLabel", 1, 0},
    {"FeedButton", 1, idFeed},
    {"ResetDelayEdit", 1, idNewResetDelay},
    {"ServiceRunButton", 1, idServiceRun},
    {"ElevateButton", 0, idElevate},
};

PRINTS_CASE_NAME(RefusedControl)

int refusedId;
bool refusedOnce;

LRESULT CALLBACK refuseOneControl(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_CREATEWND && !refusedOnce) {
        CREATESTRUCTW *create = ((CBT_CREATEWNDW *)lParam)->lpcs;
        // Controls only: the system makes windows of its own (an input
        // method's, owned by the window) that carry no id either.
        if ((create->style & WS_CHILD) && (INT_PTR)create->hMenu == refusedId) {
            refusedOnce = true;
            return 1;
        }
    }
    return CallNextHookEx(NULL, code, wParam, lParam);
}

class ControlRefused : public testing::TestWithParam<RefusedControl> {};

TEST_P(ControlRefused, FailsTheWholeWindow)
{
    resetStandIns();
    adminRights = GetParam().admin;
    refusedId = GetParam().id;
    refusedOnce = false;
    propsAtNcDestroy = L"unset";
    HHOOK hook = SetWindowsHookExW(WH_CBT, refuseOneControl, NULL, GetCurrentThreadId());
    ASSERT_NE(hook, nullptr);
    HWND window = createTestWindow();
    UnhookWindowsHookEx(hook);
    EXPECT_TRUE(refusedOnce);
    EXPECT_EQ(window, nullptr);
    if (window != NULL)
        closeTestWindow(window);
    EXPECT_EQ(propsAtNcDestroy, L"");
    MSG msg;
    while (PeekMessageW(&msg, NULL, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
}

INSTANTIATE_TEST_SUITE_P(Each, ControlRefused, testing::ValuesIn(refusedControls), CaseName());

}  // namespace

int main(int argc, char **argv)
{
    // The same program serves as test runner and as child. The variable is looked at before
    // GoogleTest starts, so a child prints its layout and runs no tests, and therefore starts no
    // children.
    const char *child = getenv("TARNIVEL_WINDOW_CHILD");
    const char *out = getenv("TARNIVEL_WINDOW_OUT");
    if (child != nullptr && *child) {
        if (out != nullptr && *out)
            freopen(out, "w", stdout);
        return childMain(child);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
