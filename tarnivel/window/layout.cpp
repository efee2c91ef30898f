// The main window's procedure and its layout: fonts, the child controls,
// the refresh timer, the focus memory, closing and destruction.
#include "window.h"
#include <commctrl.h>
#include "program.h"

int screenDpi;

static const wchar_t propFont[] = L"Font";
static const wchar_t propFont2[] = L"Font2";
static const wchar_t propFocus[] = L"Focus";

// One child control; positions in 96-dpi units, scaled at creation.
struct ChildRow {
    DWORD exStyle;
    const wchar_t *className;
    const wchar_t *text;
    DWORD style;  // besides WS_CHILD | WS_VISIBLE
    short x, y, width, height;
    short id;
};

static const wchar_t staticClass[] = L"STATIC";
static const wchar_t buttonClass[] = L"BUTTON";
static const wchar_t editClass[] = L"EDIT";

// Created in this order, which is also the Tab order.
static const ChildRow childRows[] = {
    {0, staticClass, L"Устройство:", 0, 9, 8, 80, 20, 0},
    {0, staticClass, L"?", SS_CENTER | SS_SUNKEN, 94, 7, 80, 18, idDeviceField},
    {0, buttonClass, L"Нажать Reset", WS_TABSTOP, 184, 6, 100, 20, idPressReset},
    {0, staticClass, L"До срабатывания, сек:", 0, 9, 31, 120, 20, 0},
    {0, staticClass, L"?", SS_CENTER | SS_SUNKEN, 134, 30, 40, 18, idResetCountdown},
    {0, buttonClass, L"Сброс", WS_TABSTOP, 184, 29, 48, 20, idFeed},
    {0, buttonClass, L"Выкл", WS_TABSTOP, 236, 29, 48, 20, idTurnOff},
    {0, staticClass, L"До автозапуска, сек: ", 0, 9, 53, 120, 20, 0},
    {0, staticClass, L"?", SS_CENTER | SS_SUNKEN, 134, 52, 40, 18, idAutostartCountdown},
    {0, buttonClass, L"Перезапуск", WS_TABSTOP, 184, 51, 100, 20, idRestart},
    {0, buttonClass, L"Таймер сработал в прошлом сеансе", BS_CHECKBOX, 9, 73, 220, 17, idTriggered},
    {0, staticClass, L"Внешняя кнопка:", SS_RIGHT, 12, 94, 140, 18, 0},
    {0, staticClass, L"", SS_SUNKEN, 162, 92, 120, 16, idStrip},
    {0, buttonClass, L"Задержки в EEPROM", BS_GROUPBOX, 8, 113, 276, 88, 0},
    {0, staticClass, L"Срабатывание, сек: ", 0, 19, 131, 120, 20, 0},
    {0, staticClass, L"?", SS_CENTER | SS_SUNKEN, 134, 131, 40, 18, idStoredReset},
    {0, staticClass, L"Автозапуск, минуты: ", 0, 19, 151, 160, 20, 0},
    {0, staticClass, L"?", SS_CENTER | SS_SUNKEN, 134, 151, 40, 18, idStoredAutostart},
    {WS_EX_STATICEDGE, editClass, L"60", WS_TABSTOP | ES_NUMBER | ES_CENTER, 184, 131, 40, 17, idNewResetDelay},
    {0, staticClass, L"[30-254]", 0, 232, 131, 42, 20, 0},
    {WS_EX_STATICEDGE, editClass, L"5", WS_TABSTOP | ES_NUMBER | ES_CENTER, 184, 151, 40, 17, idNewAutostartDelay},
    {0, staticClass, L"[0-254]", 0, 232, 151, 42, 20, 0},
    {0, buttonClass, L"Стереть", WS_TABSTOP, 18, 172, 80, 21, idErase},
    {0, buttonClass, L"Записать", WS_TABSTOP, 184, 172, 80, 21, idWrite},
    {0, buttonClass, L"Служба", BS_GROUPBOX, 8, 203, 276, 50, idServiceGroup},
};

// Without administrator rights: the elevated restart instead of the service buttons.
static const ChildRow elevateRow = {
    0, buttonClass, L" Перезапустить с правами администратора", WS_TABSTOP, 18, 221, 256, 24, idElevate};
// The elevation shield is Vista's (BCM_SETSHIELD, which XP's headers
// lack); XP's button ignores the message and shows the text alone.
static const UINT buttonSetShield = BCM_FIRST + 0x000C;

static const ChildRow serviceRows[] = {
    {0, buttonClass, L"Установить", WS_DISABLED | WS_TABSTOP, 18, 222, 80, 21, idServiceInstall},
    {0, buttonClass, L"Запуск", WS_DISABLED | WS_TABSTOP, 108, 222, 80, 21, idServiceRun},
};

static int scaled(int value)
{
    return MulDiv(value, screenDpi, 96);
}

static bool createRow(const ChildRow &row, HWND parent)
{
    return CreateWindowExW(row.exStyle, row.className, row.text, WS_CHILD | WS_VISIBLE | row.style, scaled(row.x),
                           scaled(row.y), scaled(row.width), scaled(row.height), parent, (HMENU)(INT_PTR)row.id, NULL,
                           NULL) != NULL;
}

// Every control, or false at the first the system refused.
static bool createRows(const ChildRow *rows, size_t count, HWND parent)
{
    for (size_t i = 0; i < count; ++i)
        if (!createRow(rows[i], parent))
            return false;
    return true;
}

static BOOL CALLBACK setChildFont(HWND child, LPARAM font)
{
    SendMessageW(child, WM_SETFONT, (WPARAM)font, TRUE);
    return TRUE;
}

static HFONT createWindowFont(const wchar_t *face)
{
    return CreateFontW(-MulDiv(8, screenDpi, 72), 0, 0, 0, FW_DONTCARE, FALSE, FALSE, FALSE, RUSSIAN_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, 0, face);
}

// The fonts and the focus memory, once: a window whose creation failed
// gets no WM_DESTROY on every system.
static void releaseWindowState(HWND window)
{
    DeleteObject((HGDIOBJ)RemovePropW(window, propFont));
    DeleteObject((HGDIOBJ)RemovePropW(window, propFont2));
    RemovePropW(window, propFocus);
}

// Builds the window: fonts, size for the screen's dpi, the controls, the
// timer and the first refresh, so the window is filled before it shows. A
// control the system refuses fails the whole window (-1: CreateWindowExW
// returns null), which the start-up reports, rather than a window that
// runs without it.
static LRESULT onCreate(HWND window)
{
    HDC screen = GetWindowDC(NULL);
    screenDpi = GetDeviceCaps(screen, LOGPIXELSY);
    HFONT font = createWindowFont(L"Tahoma");
    SetPropW(window, propFont, font);
    HFONT font2 = createWindowFont(L"Lucida Console");
    SetPropW(window, propFont2, font2);
    ReleaseDC(NULL, screen);

    SetWindowPos(window, NULL, 0, 0, scaled(windowWidth), scaled(windowHeight), SWP_NOZORDER | SWP_NOMOVE);

    bool created = createRows(childRows, sizeof childRows / sizeof childRows[0], window);
    if (created && adminRights)
        created = createRows(serviceRows, sizeof serviceRows / sizeof serviceRows[0], window);
    else if (created)
        created = createRow(elevateRow, window);
    if (!created) {
        releaseWindowState(window);
        return -1;
    }
    if (!adminRights)
        SendDlgItemMessageW(window, idElevate, buttonSetShield, 0, TRUE);

    SetTimer(window, refreshTimerId, refreshIntervalMs, NULL);
    SendMessageW(window, WM_TIMER, refreshTimerId, 0);

    EnumChildWindows(window, setChildFont, (LPARAM)font);
    SendDlgItemMessageW(window, idStrip, WM_SETFONT, (WPARAM)font2, TRUE);

    SetPropW(window, propFocus, GetDlgItem(window, idFeed));
    SetFocus(window);
    return 1;
}

// Gives the focus back to the control that last lost it (consumed once).
static LRESULT onSetFocus(HWND window)
{
    SetFocus((HWND)RemovePropW(window, propFocus));
    return 0;
}

// Remembers the control losing the focus, for the next onSetFocus.
static LRESULT onKillFocus(HWND window, LPARAM control)
{
    SetPropW(window, propFocus, (HANDLE)control);
    return 0;
}

// A control losing the focus is remembered; a click runs its command.
static LRESULT onCommand(HWND window, WPARAM wParam, LPARAM lParam)
{
    switch (HIWORD(wParam)) {
    case EN_KILLFOCUS:
    case BN_KILLFOCUS:
        return onKillFocus(window, lParam);
    case BN_CLICKED:
        return runCommand(window, LOWORD(wParam));
    }
    return DefWindowProcW(window, WM_COMMAND, wParam, lParam);
}

static LRESULT onTimer(HWND window, WPARAM wParam, LPARAM lParam)
{
    if (wParam == refreshTimerId)
        return refreshWindow(window);
    return DefWindowProcW(window, WM_TIMER, wParam, lParam);
}

// The timer stops first, so no refresh runs while the window goes away.
static LRESULT onClose(HWND window, WPARAM wParam, LPARAM lParam)
{
    KillTimer(window, refreshTimerId);
    ShowWindow(window, SW_HIDE);
    return DefWindowProcW(window, WM_CLOSE, wParam, lParam);
}

static LRESULT onDestroy(HWND window, WPARAM wParam, LPARAM lParam)
{
    releaseWindowState(window);
    PostQuitMessage(0);
    return DefWindowProcW(window, WM_DESTROY, wParam, lParam);
}

LRESULT CALLBACK mainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        return onCreate(window);
    case WM_SETFOCUS:
        return onSetFocus(window);
    case WM_COMMAND:
        return onCommand(window, wParam, lParam);
    case WM_TIMER:
        return onTimer(window, wParam, lParam);
    case WM_CLOSE:
        return onClose(window, wParam, lParam);
    case WM_DESTROY:
        return onDestroy(window, wParam, lParam);
    }
    return DefWindowProcW(window, message, wParam, lParam);
}
