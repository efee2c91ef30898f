// The soak's eyes and hands inside the Wine session: handle counts of the
// service and the window, the status the window shows, a mailslot flood
// and a close of the window, as tools/soak asks for them.
//   soakprobe.exe handles
//   soakprobe.exe watch <instance> <folder>
//   soakprobe.exe flood
//   soakprobe.exe close
//   soakprobe.exe wait-window <ms>
#include <windows.h>
#include <winternl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>
#include "controlpipe.h"
#include "winsupport.h"
#include "names.h"

namespace {

// The window's control that shows the stored reset delay of the status.
const int storedResetControl = 10;

// The stored reset delay the watcher writes into the device, one new value
// a second: 1-254, which the window shows as plain numbers.
const int stampFirst = 1, stampLast = 254;
const DWORD stampPeriodMs = 1000, watchPollMs = 100, windowAnswerMs = 300;

const NTSTATUS statusInfoLengthMismatch = (NTSTATUS)0xC0000004L;

enum { probeOk = 0, probeFailed = 1, probeUsage = 2 };

DWORD windowProcessId(HWND window)
{
    DWORD pid = 0;
    if (window != NULL)
        GetWindowThreadProcessId(window, &pid);
    return pid;
}

DWORD serviceProcessId()
{
    SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_CONNECT);
    if (manager == NULL)
        return 0;
    DWORD pid = 0;
    SC_HANDLE service = OpenServiceW(manager, serviceName, SERVICE_QUERY_STATUS);
    if (service != NULL) {
        SERVICE_STATUS_PROCESS status;
        DWORD needed;
        if (QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, (BYTE *)&status, sizeof status, &needed))
            pid = status.dwProcessId;
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return pid;
}

// Handles the process holds, from the system-wide handle list: Wine answers
// GetProcessHandleCount with 0 but keeps this list per process. -1 when
// the list can't be had.
long handleCount(DWORD pid)
{
    std::vector<BYTE> buffer(1 << 16);
    for (;;) {
        ULONG needed = 0;
        NTSTATUS status =
            NtQuerySystemInformation((SYSTEM_INFORMATION_CLASS)16, buffer.data(), (ULONG)buffer.size(), &needed);
        if (status == statusInfoLengthMismatch) {
            if (buffer.size() >= (64u << 20))
                return -1;
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (status < 0)
            return -1;
        break;
    }
    const SYSTEM_HANDLE_INFORMATION *list = (const SYSTEM_HANDLE_INFORMATION *)buffer.data();
    size_t room = (buffer.size() - offsetof(SYSTEM_HANDLE_INFORMATION, Handle)) / sizeof(SYSTEM_HANDLE_ENTRY);
    size_t entries = list->Count < room ? list->Count : room;
    long count = 0;
    for (size_t i = 0; i < entries; i++)
        if (list->Handle[i].OwnerPid == pid)
            count++;
    return count;
}

int runHandles()
{
    DWORD service = serviceProcessId();
    DWORD window = windowProcessId(FindWindowW(windowClassName, NULL));
    printf("service %lu %ld\n", service, service != 0 ? handleCount(service) : -1L);
    printf("window %lu %ld\n", window, window != 0 ? handleCount(window) : -1L);
    return probeOk;
}

bool fileExists(const std::wstring &path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The text of one of the window's controls, or false when the window did
// not answer in time (stopped, busy, or gone).
bool controlText(HWND window, int id, wchar_t *text, int size)
{
    HWND control = GetDlgItem(window, id);
    if (control == NULL)
        return false;
    DWORD_PTR copied = 0;
    text[0] = 0;
    if (!SendMessageTimeoutW(control, WM_GETTEXT, (WPARAM)size, (LPARAM)text, SMTO_ABORTIFHUNG, windowAnswerMs,
                             &copied))
        return false;
    text[size - 1] = 0;
    return true;
}

// Writes a new stored reset delay into the device once a second, so that
// every status the service relays carries its own value, and logs a mark
// "shown-<value>" whenever the window's stored-delay field changes. The
// marks land in the report log on the host's clock, beside the service's
// status reads. While <folder>\pause exists the window is left alone (a
// message to a stopped process would be answered only when it runs
// again); <folder>\quit ends the watch, as does a host that has gone.
int runWatch(const std::string &instance, const std::wstring &folder)
{
    const std::wstring pauseFile = folder + L"\\pause", quitFile = folder + L"\\quit";
    int stamp = stampFirst, silent = 0;
    DWORD lastStamp = GetTickCount() - stampPeriodMs;
    std::wstring shown;
    while (!fileExists(quitFile)) {
        if (GetTickCount() - lastStamp >= stampPeriodMs) {
            lastStamp = GetTickCount();
            std::string reply;
            if (emulatorExchange(instance, "set 0 eeprom-reset " + std::to_string(stamp), reply))
                silent = 0;
            else if (++silent >= 5)
                return probeFailed;
            stamp = stamp == stampLast ? stampFirst : stamp + 1;
        }
        HWND window = FindWindowW(windowClassName, NULL);
        wchar_t text[16];
        if (window != NULL && !fileExists(pauseFile) && controlText(window, storedResetControl, text, 16)) {
            bool number = text[0] != 0 && wcsspn(text, L"0123456789") == wcslen(text);
            if (number && shown != text) {
                shown = text;
                std::string reply;
                emulatorExchange(instance, "mark 0 shown-" + std::string(shown.begin(), shown.end()), reply);
            }
        }
        Sleep(watchPollMs);
    }
    return probeOk;
}

// A local process that writes into the status mailslot until it is full,
// as a flood or an unread backlog would.
int runFlood()
{
    HANDLE filler = CreateFileW(relaySlotName, GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, NULL);
    if (filler == INVALID_HANDLE_VALUE) {
        printf("flood: no mailslot (%lu)\n", GetLastError());
        return probeFailed;
    }
    DWORD error = 0;
    bool full = fillMailslot(filler, &error);
    CloseHandle(filler);
    if (error != 0)
        printf("flood: a write was refused (%lu)\n", error);
    else
        printf(full ? "flood: full\n" : "flood: never full\n");
    return full ? probeOk : probeFailed;
}

// Closes the window as its close box would and waits for its process.
int runClose()
{
    HWND window = FindWindowW(windowClassName, NULL);
    DWORD pid = windowProcessId(window);
    if (pid == 0) {
        printf("close: no window\n");
        return probeFailed;
    }
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    PostMessageW(window, WM_CLOSE, 0, 0);
    bool ended = process != NULL && WaitForSingleObject(process, 15000) == WAIT_OBJECT_0;
    if (process != NULL)
        CloseHandle(process);
    printf(ended ? "close: ended\n" : "close: still running\n");
    return ended ? probeOk : probeFailed;
}

// Waits until the window is up and its first refresh has filled control 1.
int runWaitWindow(DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    do {
        HWND window = FindWindowW(windowClassName, NULL);
        wchar_t text[32];
        if (window != NULL && controlText(window, 1, text, 32) && text[0] != 0) {
            printf("window %lu\n", windowProcessId(window));
            return probeOk;
        }
        Sleep(100);
    } while (GetTickCount() - start < timeoutMs);
    printf("window: none\n");
    return probeFailed;
}

bool validInstance(const char *name)
{
    size_t length = strlen(name);
    return length >= 1 && length <= 64 &&
           strspn(name, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.") == length;
}

int usage()
{
    fprintf(stderr, "usage: soakprobe.exe handles | watch <instance> <folder> | flood | close | wait-window <ms>\n");
    return probeUsage;
}

}  // namespace

int main(int argc, char **argv)
{
    setvbuf(stdout, NULL, _IONBF, 0);
    if (argc < 2)
        return usage();
    std::string command = argv[1];
    if (command == "handles" && argc == 2)
        return runHandles();
    if (command == "flood" && argc == 2)
        return runFlood();
    if (command == "close" && argc == 2)
        return runClose();
    if (command == "wait-window" && argc == 3) {
        char *end = NULL;
        unsigned long ms = strtoul(argv[2], &end, 10);
        if (end == argv[2] || *end != 0 || ms > 600000)
            return usage();
        return runWaitWindow((DWORD)ms);
    }
    if (command == "watch" && argc == 4) {
        if (!validInstance(argv[2]))
            return usage();
        int units = MultiByteToWideChar(CP_ACP, 0, argv[3], -1, NULL, 0);
        if (units <= 1 || units > MAX_PATH - 8)
            return usage();
        std::wstring folder(units, L'\0');
        MultiByteToWideChar(CP_ACP, 0, argv[3], -1, &folder[0], units);
        folder.resize(units - 1);
        return runWatch(argv[2], folder);
    }
    return usage();
}
