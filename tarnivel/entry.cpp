// The process's own start routine: service mode or window mode.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include "program.h"
#include "placement.h"
#include "connection.h"
#include "runtime.h"
#include "scripted.h"
#include "window.h"

int programArgCount = 1;
LPWSTR *programArgs = NULL;
int adminRights = 0;

static int argumentIs(const wchar_t *switchText)
{
    return programArgCount >= 2 && programArgs != NULL && lstrcmpiW(programArgs[1], switchText) == 0;
}

static void showStartError(const wchar_t *text)
{
    MessageBoxW(NULL, text, programTitle, MB_ICONERROR | MB_OK);
}

static void checkWindowsVersion()
{
    OSVERSIONINFOW version;
    ZeroMemory(&version, sizeof version);
    version.dwOSVersionInfoSize = sizeof version;
    GetVersionExW(&version);
    if (version.dwMajorVersion >= 5)
        return;
    showStartError(L"Слишком древняя версия Windows");
    ExitProcess(0);
}

// The show value this process was started with. A starter that gave none
// (no STARTF_USESHOWWINDOW) leaves 0 there, which would hide the window
// for good; such a start means the default, as for any WinMain.
static int startupShowValue()
{
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    GetStartupInfoW(&startup);
    if (!(startup.dwFlags & STARTF_USESHOWWINDOW))
        return SW_SHOWDEFAULT;
    return startup.wShowWindow;
}

// 0 when another instance was found and asked to show itself.
static int activatePreviousInstance(const wchar_t *className)
{
    HWND previous = FindWindowW(className, NULL);
    int show = startupShowValue();
    if (previous == NULL)
        return 1;
    WPARAM command = SC_RESTORE;
    if (show == SW_SHOWMINIMIZED || show == SW_SHOWMINNOACTIVE)
        command = SC_MINIMIZE;
    PostMessageW(previous, WM_SYSCOMMAND, command, 0);
    SetForegroundWindow(previous);
    return 0;
}

static PlacementRect placementRect(const RECT &rect)
{
    PlacementRect result = {rect.left, rect.top, rect.right, rect.bottom};
    return result;
}

// Centred on the desktop, then pulled inside the work area.
static void placeWindow(HWND window)
{
    RECT desktop, own, workArea;
    GetWindowRect(GetDesktopWindow(), &desktop);
    GetWindowRect(window, &own);
    PlacementRect desktopPlace = placementRect(desktop), ownPlace = placementRect(own);
    int32_t left, top;
    centreWindowRect(&desktopPlace, &ownPlace, &left, &top);
    SetWindowPos(window, NULL, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    GetWindowRect(window, &own);
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &workArea, 0);
    PlacementRect placed = placementRect(own), workPlace = placementRect(workArea);
    keepWindowInWorkArea(&placed, &workPlace, &left, &top);
    SetWindowPos(window, NULL, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

static void runMessageLoop(HWND window)
{
    MSG message;
    ZeroMemory(&message, sizeof message);
    while (GetMessageW(&message, NULL, 0, 0)) {
        if (IsDialogMessageW(window, &message))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

static void endProcess()
{
    deviceRelease();
    ExitProcess(0);
}

static void runService()
{
    SERVICE_TABLE_ENTRYW table[2] = {};
    table[0].lpServiceName = (LPWSTR)serviceName;
    table[0].lpServiceProc = serviceMain;
    StartServiceCtrlDispatcherW(table);
    ExitProcess(0);
}

static void initCommonControls()
{
    INITCOMMONCONTROLSEX controls = {};
    controls.dwSize = sizeof controls;
    InitCommonControlsEx(&controls);
}

// What the system loads for the window later, by name (theming, COM, the
// controls' drawing), would otherwise be searched for in the program's own
// folder first: a folder the user unpacked anywhere and may run as
// administrator. Where the system can, only its own folder is searched
// (Windows 8, or Vista and 7 with their loader update); before that,
// SetDllDirectoryW(L"") (XP SP1 on) at least drops the current directory.
// Both are looked up, so that an XP without them still starts.
typedef BOOL(WINAPI *SetDefaultDllDirectoriesCall)(DWORD directoryFlags);
typedef BOOL(WINAPI *SetDllDirectoryCall)(LPCWSTR directory);
enum { searchSystem32Only = 0x00000800 };  // LOAD_LIBRARY_SEARCH_SYSTEM32

// Wine's uxtheme loads msimg32 by name for the controls' drawing without
// the restriction above; loaded from the system folder first, it is found
// already loaded then. A system folder path that does not fit loads nothing.
static const wchar_t drawingLibrary[] = L"\\msimg32.dll";
enum { libraryPathSize = 1024 };

static void loadFromSystemFolder(const wchar_t *fileName, UINT nameLength)
{
    wchar_t path[libraryPathSize];
    UINT length = GetSystemDirectoryW(path, libraryPathSize);
    if (length == 0 || length + nameLength >= libraryPathSize)
        return;
    for (UINT i = 0; i <= nameLength; ++i)
        path[length + i] = fileName[i];
    LoadLibraryW(path);
}

static void restrictDllSearch()
{
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    SetDefaultDllDirectoriesCall setDefault =
        (SetDefaultDllDirectoriesCall)(void *)GetProcAddress(kernel, "SetDefaultDllDirectories");
    if (setDefault == NULL || !setDefault(searchSystem32Only)) {
        SetDllDirectoryCall setDirectory = (SetDllDirectoryCall)(void *)GetProcAddress(kernel, "SetDllDirectoryW");
        if (setDirectory != NULL)
            setDirectory(L"");
    }
    loadFromSystemFolder(drawingLibrary, sizeof drawingLibrary / sizeof drawingLibrary[0] - 1);
}

static void readCommandLine()
{
    programArgs = CommandLineToArgvW(GetCommandLineW(), &programArgCount);
    if (programArgs == NULL)
        programArgCount = 1;
}

static void registerWindowClass(HINSTANCE instance)
{
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = mainWindowProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    windowClass.hCursor = LoadCursorW(NULL, (LPCWSTR)IDC_ARROW);
    windowClass.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = windowClassName;
    windowClass.hIconSm = LoadIconW(instance, MAKEINTRESOURCEW(1));
    RegisterClassExW(&windowClass);
}

// Whoever may open the service manager for everything may also install.
static void probeAdminRights()
{
    SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_ALL_ACCESS);
    if (manager != NULL) {
        adminRights = 1;
        CloseServiceHandle(manager);
    }
}

// One window per session: --restart asks the old one to end, any other
// start hands over to it and ends here.
static void keepSingleInstance()
{
    if (argumentIs(L"--restart")) {
        // The old instance ends on its own; this one does not wait for it.
        HWND previous = FindWindowW(windowClassName, NULL);
        if (previous != NULL)
            PostMessageW(previous, WM_QUIT, 0, 0);
    } else if (activatePreviousInstance(windowClassName) == 0) {
        endProcess();
    }
}

static HWND createMainWindow(HINSTANCE instance)
{
    HWND window = CreateWindowExW(0, windowClassName, programTitle, WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 16, 16,
                                  windowWidth, windowHeight, NULL, NULL, instance, NULL);
    if (window == NULL) {
        showStartError(L"Ошибка при запуске программы");
        endProcess();
    }
    return window;
}

static void placeAndShow(HWND window)
{
    int show = startupShowValue();
    if (show == SW_SHOWMAXIMIZED) {
        // The window has a fixed size: a maximised start shows it normally.
        ShowWindow(window, SW_HIDE);
        ShowWindow(window, SW_SHOWNORMAL);
        placeWindow(window);
    } else {
        placeWindow(window);
        ShowWindow(window, show);
    }
}

extern "C" void WINAPI entryPoint()
{
    restrictDllSearch();
    initCommonControls();
    readCommandLine();
    if (argumentIs(L"--service"))
        runService();
    if (argumentIs(L"--install") || argumentIs(L"--remove"))
        runScriptedChange(argumentIs(L"--install"));

    checkWindowsVersion();
    HINSTANCE instance = GetModuleHandleW(NULL);
    probeAdminRights();
    keepSingleInstance();
    registerWindowClass(instance);
    HWND window = createMainWindow(instance);
    placeAndShow(window);
    runMessageLoop(window);
    DestroyWindow(window);
    endProcess();
}
