// Which copy of a library the shipped window takes when one with a system
// library's name lies beside it. The program is copied into a folder of its
// own with the planted library; Wine, like Windows, then looks in the
// program's folder first for a library loaded by name once its DLL
// override says native first (on Windows that is the search order itself).
#include <windows.h>
#include <tlhelp32.h>
#include <gtest/gtest.h>
#include <string>
#include "emulator.h"
#include "names.h"
#include "winsupport.h"

namespace {

std::wstring wide(const std::string &text)
{
    return std::wstring(text.begin(), text.end());
}

std::string narrow(const std::wstring &text)
{
    std::string out;
    for (wchar_t c : text)
        out += c < 128 ? (char)c : '?';
    return out;
}

// The full path of the module of that name in the process; "" if none.
std::wstring loadedModule(DWORD processId, const wchar_t *name)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, processId);
    if (snapshot == INVALID_HANDLE_VALUE)
        return L"";
    std::wstring path;
    MODULEENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Module32FirstW(snapshot, &entry); more; more = Module32NextW(snapshot, &entry))
        if (lstrcmpiW(entry.szModule, name) == 0)
            path = entry.szExePath;
    CloseHandle(snapshot);
    return path;
}

HWND windowOf(DWORD processId)
{
    HWND window = FindWindowW(windowClassName, NULL);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    return window != NULL && owner == processId && IsWindowVisible(window) ? window : NULL;
}

// msimg32 is no known library and is loaded by name while the controls are
// drawn; the window must take the system folder's copy.
TEST(DllSearch, LibraryPlantedBesideTheProgramIsNotLoaded)
{
    ASSERT_EQ((HWND)NULL, FindWindowW(windowClassName, NULL));
    std::wstring folder = wide(emulatorBinDir() + "\\planted-" + prefixKind());
    CreateDirectoryW(folder.c_str(), NULL);
    std::wstring exe = folder + L"\\Tarnivel.exe", planted = folder + L"\\msimg32.dll";
    std::wstring mark = planted + L".loaded";
    ASSERT_TRUE(CopyFileW(wide(emulatorBinDir() + "\\Tarnivel.exe").c_str(), exe.c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(wide(emulatorBinDir() + "\\dllsearch_planted.dll").c_str(), planted.c_str(), FALSE));
    DeleteFileW(mark.c_str());

    wchar_t overrides[512] = {};
    GetEnvironmentVariableW(L"WINEDLLOVERRIDES", overrides, 400);
    std::wstring withPlanted = std::wstring(overrides) + L";msimg32=n,b";
    SetEnvironmentVariableW(L"WINEDLLOVERRIDES", withPlanted.c_str());
    std::wstring line = L"\"" + exe + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    BOOL started = CreateProcessW(exe.c_str(), &line[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process);
    SetEnvironmentVariableW(L"WINEDLLOVERRIDES", overrides);
    ASSERT_TRUE(started);

    HWND window = NULL;
    std::wstring loaded;
    DWORD start = GetTickCount();
    // Drawn at least once after it was shown: then the library is in.
    while (GetTickCount() - start < 15000 && (window == NULL || loaded.empty())) {
        if (window == NULL)
            window = windowOf(process.dwProcessId);
        if (window != NULL) {
            RedrawWindow(window, NULL, NULL, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
            loaded = loadedModule(process.dwProcessId, L"msimg32.dll");
        }
        if (loaded.empty())
            Sleep(50);
    }
    ASSERT_NE((HWND)NULL, window);
    wchar_t system[MAX_PATH];
    UINT length = GetSystemDirectoryW(system, MAX_PATH);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(0, lstrcmpiW((std::wstring(system, length) + L"\\msimg32.dll").c_str(), loaded.c_str()))
        << narrow(loaded);
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(mark.c_str())) << "the planted library was loaded";

    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.hProcess, 15000));
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    for (const std::wstring &file : {mark, planted, exe})
        DeleteFileW(file.c_str());
    RemoveDirectoryW(folder.c_str());
}

}  // namespace
