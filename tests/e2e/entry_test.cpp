// Tarnivel.exe's start-up modes, seen from outside: exit codes, the
// windows of class "TarnivelWindow" and which process owns them, the
// message box of a too old Windows.
#include <windows.h>
#include <tlhelp32.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "adminless.h"
#include "emulator.h"
#include "names.h"

namespace {

std::string exePath()
{
    return emulatorBinDir() + "\\Tarnivel.exe";
}

struct Started {
    HANDLE process = NULL;
    DWORD id = 0;
};

// Starts Tarnivel.exe without waiting; show < 0 leaves the start-up show
// value to the system.
Started launch(const std::string &arguments, int show = -1)
{
    std::string line = "\"" + exePath() + "\" " + arguments;
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back(0);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    if (show >= 0) {
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = (WORD)show;
    }
    PROCESS_INFORMATION info = {};
    Started started;
    if (CreateProcessA(exePath().c_str(), buffer.data(), NULL, NULL, FALSE, 0, NULL, NULL, &startup, &info)) {
        CloseHandle(info.hThread);
        started.process = info.hProcess;
        started.id = info.dwProcessId;
    }
    return started;
}

// Waits for the process to end; its exit code, or -1 on a time-out (then
// it is killed).
long finish(Started &started, DWORD timeoutMs = 10000)
{
    if (started.process == NULL)
        return -2;
    long result = -1;
    if (WaitForSingleObject(started.process, timeoutMs) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(started.process, &code);
        result = (long)code;
    } else {
        TerminateProcess(started.process, 1);
        WaitForSingleObject(started.process, 5000);
    }
    CloseHandle(started.process);
    started.process = NULL;
    return result;
}

std::string narrowForTrace(const wchar_t *text)
{
    std::string out;
    for (; *text; text++)
        out += *text < 128 ? (char)*text : '?';
    return out;
}

struct TopWindow {
    HWND window;
    DWORD process;
};

std::vector<TopWindow> windowsOfClass(const wchar_t *className)
{
    struct Search {
        const wchar_t *className;
        std::vector<TopWindow> found;
        static BOOL CALLBACK visit(HWND window, LPARAM parameter)
        {
            Search *search = (Search *)parameter;
            wchar_t name[64];
            if (GetClassNameW(window, name, 64) && lstrcmpW(name, search->className) == 0) {
                DWORD process = 0;
                GetWindowThreadProcessId(window, &process);
                search->found.push_back({window, process});
            }
            return TRUE;
        }
    } search = {className, {}};
    EnumWindows(Search::visit, (LPARAM)&search);
    return search.found;
}

std::vector<TopWindow> windowsOfProcess(const wchar_t *className, DWORD process)
{
    std::vector<TopWindow> out;
    for (const TopWindow &w : windowsOfClass(className))
        if (w.process == process)
            out.push_back(w);
    return out;
}

HWND waitForWindow(const wchar_t *className, DWORD process, DWORD timeoutMs = 15000)
{
    DWORD start = GetTickCount();
    do {
        std::vector<TopWindow> found = windowsOfProcess(className, process);
        if (!found.empty() && (lstrcmpW(className, windowClassName) != 0 || IsWindowVisible(found[0].window)))
            return found[0].window;
        Sleep(50);
    } while (GetTickCount() - start < timeoutMs);
    return NULL;
}

// Closes a Tarnivel window as a user would and expects its process to end
// with 0.
void closeAndExpectZero(Started &started, HWND window)
{
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(0, finish(started));
}

class Entry : public testing::Test {
protected:
    void SetUp() override
    {
        // No window of an earlier run may confuse the counts.
        ASSERT_TRUE(windowsOfClass(windowClassName).empty());
    }
    void TearDown() override
    {
        for (Started *s : {&first, &second})
            if (s->process != NULL)
                finish(*s, 100);
    }
    Started first, second;
};

// Points Wine's dispatcher at a control pipe no service has, so it fails at
// once as outside a service manager on Windows.
void pointServiceCurrentNowhere()
{
    HKEY key;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Control\\ServiceCurrent",
                                             0, NULL, 0, KEY_SET_VALUE, NULL, &key, NULL));
    DWORD unused = 0x7FFF0000;
    RegSetValueExW(key, NULL, 0, REG_DWORD, (const BYTE *)&unused, sizeof unused);
    RegCloseKey(key);
}

TEST_F(Entry, ServiceSwitchFromAConsoleEndsAtOnceSilently)
{
    pointServiceCurrentNowhere();
    for (const char *word : {"--service", "--SERVICE", "--Service"}) {
        RunResult run = runProgram(exePath(), {word}, 15000);
        EXPECT_EQ(0, run.exitCode) << word;
        EXPECT_EQ("", run.out) << word;
        EXPECT_EQ("", run.err) << word;
        EXPECT_LT(run.ms, 5000.0) << word;
    }
    // And it opened no window.
    EXPECT_TRUE(windowsOfClass(windowClassName).empty());
}

TEST_F(Entry, WindowIsCentredInsideTheWorkArea)
{
    first = launch("");
    HWND window = waitForWindow(windowClassName, first.id);
    ASSERT_NE((HWND)NULL, window);
    wchar_t title[64] = {};
    GetWindowTextW(window, title, 64);
    EXPECT_STREQ(L"Сторожевой таймер", title);
    LONG style = GetWindowLongW(window, GWL_STYLE);
    EXPECT_EQ((LONG)(WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX),
              style & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME));
    RECT rect, desktop, work;
    GetWindowRect(window, &rect);
    GetWindowRect(GetDesktopWindow(), &desktop);
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    EXPECT_LE(abs((rect.left - desktop.left) - (desktop.right - rect.right)), 1);
    EXPECT_GE(rect.left, work.left);
    EXPECT_LE(rect.right, work.right);
    EXPECT_LE(rect.bottom, work.bottom);
    closeAndExpectZero(first, window);
}

TEST_F(Entry, MaximisedStartShowsTheNormalWindow)
{
    first = launch("", SW_SHOWMAXIMIZED);
    HWND window = waitForWindow(windowClassName, first.id);
    ASSERT_NE((HWND)NULL, window);
    EXPECT_FALSE(IsZoomed(window));
    EXPECT_TRUE(IsWindowVisible(window));
    RECT rect, desktop;
    GetWindowRect(GetDesktopWindow(), &desktop);
    // A maximised start shows the window before it places it: wait for the place.
    DWORD start = GetTickCount();
    do {
        GetWindowRect(window, &rect);
        if (abs((rect.left - desktop.left) - (desktop.right - rect.right)) <= 1)
            break;
        Sleep(20);
    } while (GetTickCount() - start < 3000);
    EXPECT_LT(rect.right - rect.left, desktop.right - desktop.left);
    EXPECT_LE(abs((rect.left - desktop.left) - (desktop.right - rect.right)), 1);
    closeAndExpectZero(first, window);
}

TEST_F(Entry, SecondStartBringsTheFirstWindowForwardAndEnds)
{
    first = launch("");
    HWND window = waitForWindow(windowClassName, first.id);
    ASSERT_NE((HWND)NULL, window);
    ShowWindow(window, SW_MINIMIZE);
    ASSERT_TRUE(IsIconic(window));
    second = launch("");
    EXPECT_EQ(0, finish(second));
    // Restored by the second start's SC_RESTORE.
    DWORD start = GetTickCount();
    while (IsIconic(window) && GetTickCount() - start < 3000)
        Sleep(50);
    EXPECT_FALSE(IsIconic(window));
    std::vector<TopWindow> all = windowsOfClass(windowClassName);
    ASSERT_EQ(1u, all.size());
    EXPECT_EQ(first.id, all[0].process);
    // A second start asked to start minimised minimises the first window.
    second = launch("", SW_SHOWMINNOACTIVE);
    EXPECT_EQ(0, finish(second));
    start = GetTickCount();
    while (!IsIconic(window) && GetTickCount() - start < 3000)
        Sleep(50);
    EXPECT_TRUE(IsIconic(window));
    EXPECT_EQ(1u, windowsOfClass(windowClassName).size());
    closeAndExpectZero(first, window);
}

TEST_F(Entry, RestartLeavesOnlyTheNewProcessWindow)
{
    first = launch("");
    HWND oldWindow = waitForWindow(windowClassName, first.id);
    ASSERT_NE((HWND)NULL, oldWindow);
    second = launch("--ReStart");
    // The old instance leaves its loop and ends with 0.
    EXPECT_EQ(0, finish(first));
    HWND newWindow = waitForWindow(windowClassName, second.id);
    ASSERT_NE((HWND)NULL, newWindow);
    Sleep(300);
    std::vector<TopWindow> all = windowsOfClass(windowClassName);
    ASSERT_EQ(1u, all.size());
    EXPECT_EQ(second.id, all[0].process);
    closeAndExpectZero(second, newWindow);
}

TEST_F(Entry, RestartWithNoInstanceOpensTheWindow)
{
    first = launch("--restart");
    HWND window = waitForWindow(windowClassName, first.id);
    ASSERT_NE((HWND)NULL, window);
    EXPECT_EQ(1u, windowsOfClass(windowClassName).size());
    closeAndExpectZero(first, window);
}

std::wstring wide(const std::string &text)
{
    return std::wstring(text.begin(), text.end());
}

// The processes whose parent is `parent`, by id.
std::vector<DWORD> childrenOf(DWORD parent)
{
    std::vector<DWORD> children;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return children;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        if (entry.th32ParentProcessID == parent)
            children.push_back(entry.th32ProcessID);
    CloseHandle(snapshot);
    return children;
}

// A window started as a user without administrator rights offers the
// elevated restart; its click starts this very file (whatever argument 0
// said) with --restart, which takes over: the old instance ends with 0,
// and the one window left is the new process's, with the service buttons.
TEST_F(Entry, ElevationButtonStartsTheProgramsOwnFileWhichTakesOver)
{
    const wchar_t *falseFirstArguments[] = {
        L"\"C:\\nowhere\\Impostor.exe\"",  // names another program
        L"Tarnivel.exe",                   // bare: the starter's folder, not the program's
    };
    for (const wchar_t *falseFirst : falseFirstArguments) {
        SCOPED_TRACE(narrowForTrace(falseFirst));
        PROCESS_INFORMATION old;
        std::string why;
        ASSERT_TRUE(startWithoutAdminRights(wide(exePath()), falseFirst, userServiceManagerAccess, &old, &why)) << why;
        CloseHandle(old.hThread);
        first.process = old.hProcess;
        first.id = old.dwProcessId;
        HWND oldWindow = waitForWindow(windowClassName, first.id);
        ASSERT_NE((HWND)NULL, oldWindow);
        HWND elevate = GetDlgItem(oldWindow, 24);
        ASSERT_NE((HWND)NULL, elevate) << "the window believes it has administrator rights";
        EXPECT_EQ((HWND)NULL, GetDlgItem(oldWindow, 22));
        PostMessageW(oldWindow, WM_COMMAND, MAKEWPARAM(24, BN_CLICKED), (LPARAM)elevate);
        EXPECT_EQ(0, finish(first)) << "the old instance did not end";

        std::vector<DWORD> children = childrenOf(old.dwProcessId);
        ASSERT_EQ(1u, children.size()) << "processes started by the click";
        second.id = children[0];
        second.process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE, FALSE, second.id);
        ASSERT_NE((HANDLE)NULL, second.process);
        HWND newWindow = waitForWindow(windowClassName, second.id);
        ASSERT_NE((HWND)NULL, newWindow);
        EXPECT_EQ(0, lstrcmpiW(wide(exePath()).c_str(), processImagePath(second.id).c_str()))
            << narrowForTrace(processImagePath(second.id).c_str());
        std::wstring line = processCommandLine(second.id);
        EXPECT_NE(std::wstring::npos, line.find(L" --restart")) << narrowForTrace(line.c_str());
        std::vector<TopWindow> all = windowsOfClass(windowClassName);
        ASSERT_EQ(1u, all.size());
        EXPECT_EQ(second.id, all[0].process);
        // The elevated copy's own probe found the rights: service buttons, no elevation.
        EXPECT_NE((HWND)NULL, GetDlgItem(newWindow, 22));
        EXPECT_EQ((HWND)NULL, GetDlgItem(newWindow, 24));
        closeAndExpectZero(second, newWindow);
    }
}

// Makes Wine report Windows NT 4.0 to Tarnivel.exe while it lives.
class OldWindows {
public:
    OldWindows()
    {
        RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\Tarnivel.exe", 0, NULL, 0, KEY_SET_VALUE,
                        NULL, &key, NULL);
        const wchar_t value[] = L"nt40";
        RegSetValueExW(key, L"Version", 0, REG_SZ, (const BYTE *)value, sizeof value);
    }
    ~OldWindows()
    {
        RegDeleteValueW(key, L"Version");
        RegCloseKey(key);
    }

private:
    HKEY key = NULL;
};

std::wstring staticTexts(HWND dialog)
{
    struct Collect {
        std::wstring text;
        static BOOL CALLBACK visit(HWND child, LPARAM parameter)
        {
            wchar_t name[32], text[256];
            if (GetClassNameW(child, name, 32) && lstrcmpiW(name, L"Static") == 0 && GetWindowTextW(child, text, 256))
                ((Collect *)parameter)->text += std::wstring(text) + L"|";
            return TRUE;
        }
    } collect;
    EnumChildWindows(dialog, Collect::visit, (LPARAM)&collect);
    return collect.text;
}

TEST_F(Entry, TooOldWindowsGetsTheMessageAndNoWindow)
{
    OldWindows old;
    first = launch("");
    HWND box = waitForWindow(L"#32770", first.id);
    ASSERT_NE((HWND)NULL, box);
    // The box exists a moment before its caption and text are set.
    wchar_t caption[64] = {};
    std::wstring texts;
    for (int i = 0; i < 100; i++) {
        GetWindowTextW(box, caption, 64);
        texts = staticTexts(box);
        if (caption[0] != 0 && !texts.empty())
            break;
        Sleep(50);
    }
    EXPECT_STREQ(L"Сторожевой таймер", caption);
    EXPECT_NE(std::wstring::npos, texts.find(L"Слишком древняя версия Windows"));
    EXPECT_TRUE(windowsOfProcess(windowClassName, first.id).empty());
    // OK ends the process, with 0 and still no window.
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(0, finish(first));
    EXPECT_TRUE(windowsOfClass(windowClassName).empty());
}

}  // namespace
