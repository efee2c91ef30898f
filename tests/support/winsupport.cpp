// Test-side helpers for the Windows programs: see winsupport.h.
#include "winsupport.h"
#include <stdint.h>
#include <vector>

ScreenDpi::ScreenDpi(DWORD dpi)
{
    RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key_, NULL);
    DWORD size = sizeof old_;
    had_ = RegQueryValueExW(key_, L"LogPixels", NULL, NULL, (BYTE *)&old_, &size) == ERROR_SUCCESS;
    RegSetValueExW(key_, L"LogPixels", 0, REG_DWORD, (const BYTE *)&dpi, sizeof dpi);
}

ScreenDpi::~ScreenDpi()
{
    if (had_)
        RegSetValueExW(key_, L"LogPixels", 0, REG_DWORD, (const BYTE *)&old_, sizeof old_);
    else
        RegDeleteValueW(key_, L"LogPixels");
    RegCloseKey(key_);
}

bool stopAndDeleteService(SC_HANDLE manager, const wchar_t *name)
{
    SC_HANDLE service = OpenServiceW(manager, name, SERVICE_ALL_ACCESS);
    if (service == NULL)
        return false;
    SERVICE_STATUS status = {};
    ControlService(service, SERVICE_CONTROL_STOP, &status);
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
    for (int i = 0; i < 50; ++i) {
        SC_HANDLE again = OpenServiceW(manager, name, SERVICE_QUERY_STATUS);
        if (again == NULL)
            break;
        CloseServiceHandle(again);
        Sleep(100);
    }
    CloseServiceHandle(manager);
}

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
            WaitForSingleObject(o.hEvent, 1000);
            full = true;
        }
    }
    CloseHandle(o.hEvent);
    return full;
}
