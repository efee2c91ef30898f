// Test-side helpers for the Windows programs: see winsupport.h.
#include "winsupport.h"
#include <aclapi.h>
#include <sddl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <vector>

// Overrides the current user's LogPixels value for as long as the object lives. The key stays open
// in key_ so that the destructor can put the earlier state back through it.
ScreenDpi::ScreenDpi(DWORD dpi)
{
    RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key_, NULL);
    DWORD size = sizeof old_;
    // had_ records whether the value existed at all, since no number in old_ could say that it was
    // missing.
    had_ = RegQueryValueExW(key_, L"LogPixels", NULL, NULL, (BYTE *)&old_, &size) == ERROR_SUCCESS;
    RegSetValueExW(key_, L"LogPixels", 0, REG_DWORD, (const BYTE *)&dpi, sizeof dpi);
}

ScreenDpi::~ScreenDpi()
{
    // A value that was absent before is deleted rather than written, so the registry ends as it
    // began.
    if (had_)
        RegSetValueExW(key_, L"LogPixels", 0, REG_DWORD, (const BYTE *)&old_, sizeof old_);
    else
        RegDeleteValueW(key_, L"LogPixels");
    RegCloseKey(key_);
}

// False means only that the service could not be opened; true does not report how the stop or the
// deletion went.
bool stopAndDeleteService(SC_HANDLE manager, const wchar_t *name)
{
    SC_HANDLE service = OpenServiceW(manager, name, SERVICE_ALL_ACCESS);
    if (service == NULL)
        return false;
    SERVICE_STATUS status = {};
    ControlService(service, SERVICE_CONTROL_STOP, &status);
    // Waits up to 100 times 100 ms, about 10 s, and gives up early if the status can't be read.
    for (int i = 0; i < 100 && QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED; ++i)
        Sleep(100);
    DeleteService(service);
    CloseServiceHandle(service);
    return true;
}

void removeServiceHard(const wchar_t *name)
{
    SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_ALL_ACCESS);
    stopAndDeleteService(manager, name);
    // A deleted service stays registered until its last handle is closed, so this polls for up to
    // 5 s until the name no longer opens. The probe's own handle is closed before each sleep, or
    // it would itself keep the service alive.
    for (int i = 0; i < 50; ++i) {
        SC_HANDLE again = OpenServiceW(manager, name, SERVICE_QUERY_STATUS);
        if (again == NULL)
            break;
        CloseServiceHandle(again);
        Sleep(100);
    }
    CloseServiceHandle(manager);
}

// Writes 64 KB messages, at most 200 of them, until one fails or stays pending for 200 ms; either
// counts as full. writeError is set only when a write fails outright, so the caller should
// initialise it.
bool fillMailslot(HANDLE filler, DWORD *writeError)
{
    std::vector<uint8_t> junk(65536, 1);
    OVERLAPPED o = {};
    o.hEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
    bool full = false;
    for (int i = 0; i < 200 && !full; i++) {
        ResetEvent(o.hEvent);
        if (WriteFile(filler, junk.data(), (DWORD)junk.size(), NULL, &o))
            continue;
        DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING) {
            if (writeError != NULL)
                *writeError = error;
            full = true;
        } else if (WaitForSingleObject(o.hEvent, 200) != WAIT_OBJECT_0) {
            CancelIo(filler);
            // The pending write still uses o and junk, so the cancellation is given time to finish
            // before both go out of scope.
            WaitForSingleObject(o.hEvent, 1000);
            full = true;
        }
    }
    CloseHandle(o.hEvent);
    return full;
}

// The override sits under AppDefaults for Tarnivel.exe, so other programs in the prefix keep their
// DLL order. "native" first makes Wine try a DLL file before its builtin one.
bool chooseEmulatorDllsForTarnivel()
{
    HKEY key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\Tarnivel.exe\\DllOverrides", 0, NULL, 0,
                        KEY_SET_VALUE, NULL, &key, NULL) != ERROR_SUCCESS)
        return false;
    const wchar_t value[] = L"native,builtin";
    bool set = true;
    // &= still writes the second value when the first has failed, and the result is true only if
    // both succeeded.
    for (const wchar_t *dll : {L"setupapi", L"hid"})
        set &= RegSetValueExW(key, dll, 0, REG_SZ, (const BYTE *)value, sizeof value) == ERROR_SUCCESS;
    RegCloseKey(key);
    return set;
}

// Returns an empty string both for an empty file and for one that can't be opened. The wide
// sharing flags allow reading a log that another process is still writing.
std::string fileBytes(const std::wstring &path)
{
    std::string bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    char chunk[65536];
    DWORD got;
    while (ReadFile(file, chunk, sizeof chunk, &got, NULL) && got > 0)
        bytes.append(chunk, got);
    CloseHandle(file);
    return bytes;
}

bool writeFileBytes(const std::wstring &path, const std::string &bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD put = 0;
    BOOL ok = WriteFile(file, bytes.data(), (DWORD)bytes.size(), &put, NULL);
    CloseHandle(file);
    return ok && put == bytes.size();
}

// Returns the command line in lower case, so callers must compare with lower-case text; empty if
// any step fails.
std::wstring registeredCommandLine(const wchar_t *name)
{
    std::wstring command;
    SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_CONNECT);
    SC_HANDLE service = manager != NULL ? OpenServiceW(manager, name, SERVICE_QUERY_CONFIG) : NULL;
    // The strings of the configuration are stored behind the struct in the same buffer, hence its
    // size.
    static BYTE buffer[8192];
    DWORD needed;
    if (service != NULL && QueryServiceConfigW(service, (QUERY_SERVICE_CONFIGW *)buffer, sizeof buffer, &needed) &&
        ((QUERY_SERVICE_CONFIGW *)buffer)->lpBinaryPathName != NULL)
        command = ((QUERY_SERVICE_CONFIGW *)buffer)->lpBinaryPathName;
    if (service != NULL)
        CloseServiceHandle(service);
    if (manager != NULL)
        CloseServiceHandle(manager);
    if (!command.empty())
        CharLowerBuffW(&command[0], (DWORD)command.size());
    return command;
}

bool onWow64()
{
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

// Tells the prefixes apart for a 32-bit process, which runs under WOW64 only where the system is
// 64-bit.
const char *prefixKind()
{
    return onWow64() ? "win64" : "win32";
}

// The last 8 bytes of every PNG: the IEND chunk's type and its CRC.
static bool pngIsWhole(const char *winPath)
{
    static const unsigned char tail[8] = {'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    HANDLE file = CreateFileA(winPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    unsigned char last[8] = {};
    DWORD got = 0;
    // Seeking to 8 bytes before the end fails for a shorter file, so one that has only just been
    // created counts as unfinished.
    bool whole = SetFilePointer(file, -8, NULL, FILE_END) != INVALID_SET_FILE_POINTER &&
                 ReadFile(file, last, sizeof last, &got, NULL) && got == sizeof last &&
                 memcmp(last, tail, sizeof tail) == 0;
    CloseHandle(file);
    return whole;
}

bool screenshot(HWND window, const std::string &unixPath, void (*wait)(int ms))
{
    RECT client;
    if (!GetClientRect(window, &client))
        return false;
    // Converts both corners to screen coordinates: a 640x480 client area at (100,50) becomes
    // 100,50,740,530 and is cropped as 640x480+100+50.
    MapWindowPoints(window, NULL, (POINT *)&client, 2);
    std::string winPath = "Z:" + unixPath;
    for (char &c : winPath)
        if (c == '/')
            c = '\\';
    // An image left from an earlier run would pass the check below at once.
    DeleteFileA(winPath.c_str());
    char command[1024];
    int length =
        snprintf(command, sizeof command, "start.exe /unix /usr/bin/import -window root -crop %ldx%ld+%ld+%ld \"%s\"",
                 client.right - client.left, client.bottom - client.top, client.left, client.top, unixPath.c_str());
    if (length < 0 || (size_t)length >= sizeof command)
        return false;
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    if (!CreateProcessA(NULL, command, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi))
        return false;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    // start.exe hands the program to the Unix side and returns at once, so
    // the finished file is the only sign; a loaded machine may take seconds.
    for (int i = 0; i < 200; ++i) {
        // Polls up to 200 times at 100 ms, about 20 s with Sleep; a caller's wait takes the place
        // of Sleep.
        if (pngIsWhole(winPath.c_str()))
            return true;
        if (wait)
            wait(100);
        else
            Sleep(100);
    }
    return false;
}

std::wstring ownAccountSid()
{
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return std::wstring();
    BYTE buffer[256];
    DWORD needed;
    BOOL got = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &needed);
    CloseHandle(token);
    LPWSTR text;
    if (!got || !ConvertSidToStringSidW(((TOKEN_USER *)buffer)->User.Sid, &text))
        return std::wstring();
    std::wstring sid = text;
    LocalFree(text);
    return sid;
}

// dacl is an SDDL string. A folder that already exists is accepted and gets the new list; if none
// could be created, setting the list fails and the result is false.
bool makeFolderWithDacl(const std::wstring &folder, const std::wstring &dacl)
{
    CreateDirectoryW(folder.c_str(), NULL);
    PSECURITY_DESCRIPTOR descriptor;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(dacl.c_str(), SDDL_REVISION_1, &descriptor, NULL))
        return false;
    BOOL present, defaulted;
    PACL list = NULL;
    GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted);
    // The PROTECTED flag keeps the parent folder's inheritable entries out. list points into
    // descriptor, which is therefore freed only afterwards.
    DWORD set =
        SetNamedSecurityInfoW((LPWSTR)folder.c_str(), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, NULL, NULL, list, NULL);
    LocalFree(descriptor);
    return set == ERROR_SUCCESS;
}
