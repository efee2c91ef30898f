// Creating the control window in the test process, as the program does.
#include "window_testwindow.h"
#include "window.h"
#include "program.h"

std::wstring propsAtNcDestroy;
bool refreshTimerAtDestroy;

static BOOL CALLBACK collectProp(HWND, LPWSTR name, HANDLE, ULONG_PTR)
{
    // Wine keeps a property of its own on every window.
    if (!IS_INTRESOURCE(name) && wcsncmp(name, L"__wine", 6) != 0) {
        propsAtNcDestroy += name;
        propsAtNcDestroy += L";";
    }
    return TRUE;
}

// The product's procedure, watched at the very end of destruction.
static LRESULT CALLBACK watchedProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Killing it here tells whether it was still set: KillTimer fails for
    // a timer that is gone.
    if (message == WM_DESTROY)
        refreshTimerAtDestroy = KillTimer(window, refreshTimerId) != FALSE;
    if (message == WM_NCDESTROY) {
        propsAtNcDestroy.clear();
        EnumPropsExW(window, collectProp, 0);
    }
    return mainWindowProc(window, message, wParam, lParam);
}

static const wchar_t testClass[] = L"TarnivelWindowUnderTest";

HWND createTestWindow()
{
    static bool registered = false;
    if (!registered) {
        WNDCLASSEXW wc = {};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = watchedProc;
        wc.hInstance = GetModuleHandleW(NULL);
        wc.hCursor = LoadCursorW(NULL, IDC_ARROW);
        wc.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
        wc.lpszClassName = testClass;
        registered = RegisterClassExW(&wc) != 0;
    }
    return CreateWindowExW(0, testClass, programTitle, WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 16, 16, windowWidth,
                           windowHeight, NULL, NULL, GetModuleHandleW(NULL), NULL);
}

void pumpMessages(int ms)
{
    DWORD end = GetTickCount() + ms;
    do {
        MSG msg;
        while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT)
                continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        MsgWaitForMultipleObjects(0, NULL, FALSE, 20, QS_ALLINPUT);
    } while ((int)(end - GetTickCount()) > 0);
}

void closeTestWindow(HWND window)
{
    if (IsWindow(window))
        SendMessageW(window, WM_CLOSE, 0, 0);
    // The quit message posted by the destruction is left for nobody.
    MSG msg;
    while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE)) {
    }
}

std::wstring controlText(HWND window, int id)
{
    wchar_t text[512];
    text[0] = 0;
    HWND control = GetDlgItem(window, id);
    if (control == NULL)
        return L"<none>";
    SendMessageW(control, WM_GETTEXT, 512, (LPARAM)text);
    return text;
}
