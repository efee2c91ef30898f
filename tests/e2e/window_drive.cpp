// Driving the shipped window from another process: see window_drive.h.
#include "window_drive.h"
#include <cstdio>
#include "emulator.h"
#include "names.h"

// Starts the program, finds its main window by process id and class name, and then works its
// controls through window messages. Reads and text changes are sent with a 10 second limit, so a
// hung window delays a test but does not block it forever; clicks and the close request are posted
// and return at once. A caller therefore polls with the wait functions to see what a click did,
// and ends the run with stopTarnivel, which owns closing the process handles.
struct WindowSearch {
    DWORD pid;
    HWND found;
};

static BOOL CALLBACK matchWindow(HWND w, LPARAM p)
{
    auto *s = (WindowSearch *)p;
    wchar_t cls[64];
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid == s->pid && GetClassNameW(w, cls, 64) && lstrcmpW(cls, windowClassName) == 0) {
        s->found = w;
        // Ends the enumeration at the first match; without one, found stays NULL.
        return FALSE;
    }
    return TRUE;
}

static HWND findWindowOf(DWORD processId)
{
    WindowSearch search{processId, NULL};
    EnumWindows(matchWindow, (LPARAM)&search);
    return search.found;
}

bool startTarnivel(TarnivelRun &run, DWORD timeoutMs, const std::string &program)
{
    std::string exe = program.empty() ? emulatorBinDir() + "\\Tarnivel.exe" : program;
    // Quoted so that a path with spaces stays one argument.
    std::string commandLine = "\"" + exe + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    if (!CreateProcessA(exe.c_str(), &commandLine[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup, &run.process))
        return false;
    DWORD start = GetTickCount();
    // The unsigned difference stays right when the tick count wraps. On a timeout the process is
    // still running and its handles stay in run, so stopTarnivel is needed after a failure too.
    while (GetTickCount() - start < timeoutMs) {
        run.window = findWindowOf(run.process.dwProcessId);
        if (run.window != NULL && IsWindowVisible(run.window))
            return true;
        Sleep(50);
    }
    return false;
}

void stopTarnivel(TarnivelRun &run)
{
    // Nothing was started, or the run was already stopped: the reset at the end makes a second
    // call harmless.
    if (run.process.hProcess == NULL)
        return;
    if (run.window != NULL && IsWindow(run.window))
        PostMessageW(run.window, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(run.process.hProcess, 15000) != WAIT_OBJECT_0)
        TerminateProcess(run.process.hProcess, 1);
    CloseHandle(run.process.hProcess);
    CloseHandle(run.process.hThread);
    run.process = PROCESS_INFORMATION{};
    run.window = NULL;
}

std::wstring textOf(HWND window, int id)
{
    HWND control = GetDlgItem(window, id);
    if (control == NULL)
        return L"<none>";
    wchar_t text[512] = {};
    DWORD_PTR result;
    SendMessageTimeoutW(control, WM_GETTEXT, 512, (LPARAM)text, SMTO_NORMAL, 10000, &result);
    return text;
}

bool enabledOf(HWND window, int id)
{
    return IsWindowEnabled(GetDlgItem(window, id)) != FALSE;
}

int checkOf(HWND window, int id)
{
    DWORD_PTR result = 0;
    SendMessageTimeoutW(GetDlgItem(window, id), BM_GETCHECK, 0, 0, SMTO_NORMAL, 10000, &result);
    return (int)result;
}

void setTextOf(HWND window, int id, const std::wstring &text)
{
    DWORD_PTR result;
    SendMessageTimeoutW(GetDlgItem(window, id), WM_SETTEXT, 0, (LPARAM)text.c_str(), SMTO_NORMAL, 10000, &result);
}

void clickOn(HWND window, int id)
{
    // Goes straight to the parent window, so a disabled button does not hold it back.
    PostMessageW(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)GetDlgItem(window, id));
}

bool waitForText(HWND window, int id, bool (*test)(const std::wstring &), DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    // The text is tested before the clock, so even a timeout of 0 gets one look.
    do {
        if (test(textOf(window, id)))
            return true;
        Sleep(50);
    } while (GetTickCount() - start < timeoutMs);
    return false;
}

bool waitForTextEq(HWND window, int id, const std::wstring &text, DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    do {
        if (textOf(window, id) == text)
            return true;
        Sleep(50);
    } while (GetTickCount() - start < timeoutMs);
    return false;
}

double sendTimedMs(HWND window, UINT message, WPARAM wParam, LPARAM lParam, DWORD timeoutMs)
{
    LARGE_INTEGER f, a, b;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&a);
    DWORD_PTR result;
    if (!SendMessageTimeoutW(window, message, wParam, lParam, SMTO_NORMAL, timeoutMs, &result))
        return -1;
    QueryPerformanceCounter(&b);
    return (double)(b.QuadPart - a.QuadPart) * 1000.0 / (double)f.QuadPart;
}

std::string narrow(const std::wstring &text)
{
    std::string out;
    char unit[8];
    for (wchar_t c : text) {
        if (c < 0x80) {
            out += (char)c;
        } else {
            snprintf(unit, sizeof unit, "\\u%04X", (unsigned)c);
            out += unit;
        }
    }
    return out;
}
