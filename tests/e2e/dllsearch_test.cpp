// Which copy of a library the shipped programs take when one with a system
// library's name lies beside them. The program is copied into a folder of
// its own with the planted libraries; Wine, like Windows, then looks in the
// program's folder first for a library loaded by name or imported once its
// DLL override says native first (on Windows that is the search order
// itself for a library that is no known DLL).
#include <windows.h>
#include <tlhelp32.h>
#include <gtest/gtest.h>
#include <initializer_list>
#include <string>
#include <vector>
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

// A folder of its own holding a copy of one shipped program and, under
// each given name, the planted library, which exports nothing and leaves
// a mark file when it is loaded.
class PlantedFolder {
public:
    PlantedFolder(const char *program, std::initializer_list<const wchar_t *> names)
    {
        folder = wide(emulatorBinDir() + "\\planted-" + prefixKind());
        CreateDirectoryW(folder.c_str(), NULL);
        exe = folder + L"\\" + wide(program);
        copied = CopyFileW(wide(emulatorBinDir() + "\\" + program).c_str(), exe.c_str(), FALSE) != FALSE;
        for (const wchar_t *name : names) {
            std::wstring planted = folder + L"\\" + name;
            copied = copied && CopyFileW(wide(emulatorBinDir() + "\\dllsearch_planted.dll").c_str(), planted.c_str(),
                                         FALSE) != FALSE;
            DeleteFileW((planted + L".loaded").c_str());
            files.push_back(planted + L".loaded");
            files.push_back(planted);
        }
        files.push_back(exe);
    }
    ~PlantedFolder()
    {
        for (const std::wstring &file : files)
            DeleteFileW(file.c_str());
        RemoveDirectoryW(folder.c_str());
    }
    // The planted libraries that left their mark, by file name.
    std::string loadedPlanted() const
    {
        std::string loaded;
        for (const std::wstring &file : files)
            if (file.size() > 7 && file.compare(file.size() - 7, 7, L".loaded") == 0 &&
                GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES)
                loaded += narrow(file.substr(folder.size() + 1)) + " ";
        return loaded;
    }

    std::wstring folder, exe;
    bool copied;

private:
    std::vector<std::wstring> files;
};

std::wstring systemFolderPath(const wchar_t *name)
{
    wchar_t system[MAX_PATH];
    UINT length = GetSystemDirectoryW(system, MAX_PATH);
    return std::wstring(system, length) + L"\\" + name;
}

// msimg32 is no known library and is loaded by name while the controls are
// drawn; the window must take the system folder's copy. hid and setupapi
// (no known DLL on XP) are bound from the system folder too: an import of
// the planted export-less setupapi.dll would stop the program at its start.
TEST(DllSearch, LibraryPlantedBesideTheProgramIsNotLoaded)
{
    ASSERT_EQ((HWND)NULL, FindWindowW(windowClassName, NULL));
    PlantedFolder planted("Tarnivel.exe", {L"msimg32.dll", L"hid.dll", L"setupapi.dll"});
    ASSERT_TRUE(planted.copied);

    wchar_t overrides[512] = {};
    GetEnvironmentVariableW(L"WINEDLLOVERRIDES", overrides, 400);
    std::wstring withPlanted = std::wstring(overrides) + L";msimg32=n,b";
    SetEnvironmentVariableW(L"WINEDLLOVERRIDES", withPlanted.c_str());
    std::wstring line = L"\"" + planted.exe + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    BOOL started = CreateProcessW(planted.exe.c_str(), &line[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process);
    SetEnvironmentVariableW(L"WINEDLLOVERRIDES", overrides);
    ASSERT_TRUE(started);

    HWND window = NULL;
    std::wstring loaded;
    DWORD start = GetTickCount();
    // Drawn at least once after it was shown: then the library is in.
    while (GetTickCount() - start < 15000 && (window == NULL || loaded.empty()) &&
           WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) {
        if (window == NULL)
            window = windowOf(process.dwProcessId);
        if (window != NULL) {
            RedrawWindow(window, NULL, NULL, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
            loaded = loadedModule(process.dwProcessId, L"msimg32.dll");
        }
        if (loaded.empty())
            Sleep(50);
    }
    EXPECT_NE((HWND)NULL, window) << "no window; planted libraries loaded: " << planted.loadedPlanted();
    EXPECT_EQ(0, lstrcmpiW(systemFolderPath(L"msimg32.dll").c_str(), loaded.c_str())) << narrow(loaded);
    EXPECT_EQ("", planted.loadedPlanted());

    if (window != NULL)
        PostMessageW(window, WM_CLOSE, 0, 0);
    else
        TerminateProcess(process.hProcess, 1);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.hProcess, 15000));
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
}

// pindle.exe with a hid.dll and a setupapi.dll beside it: it takes the
// system folder's (the emulator's, put there by the test run), finds the
// device and reads its status.
TEST(DllSearch, PindleTakesTheSystemFolderLibraries)
{
    PlantedFolder planted("pindle.exe", {L"hid.dll", L"setupapi.dll"});
    ASSERT_TRUE(planted.copied);
    Emulator emulator;
    ASSERT_TRUE(emulator.start("interface\n"));
    RunResult run = runProgram(narrow(planted.exe), {"status"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.compare(0, 6, "Reset="), 0) << run.out;
    EXPECT_EQ("", planted.loadedPlanted());
    std::vector<EmulatorReport> transfers = emulator.transfers();
    ASSERT_EQ(transfers.size(), 1u);
    EXPECT_EQ(transfers[0].event, "get");
}

}  // namespace
