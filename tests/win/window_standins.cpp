// See window_standins.h. Same names as the real operations, so the window's
// sources link against these instead.
#include "window_standins.h"
#include "connection.h"
#include "relay.h"
#include "control.h"
#include "program.h"

StandInWorld standIn;

void resetStandIns()
{
    standIn = StandInWorld();
    deviceHandle = NULL;
}

int programArgCount = 1;
static wchar_t programPath[] = L"C:\\test\\Tarnivel.exe";
static LPWSTR programArgVector[] = {programPath, NULL};
LPWSTR *programArgs = programArgVector;
int adminRights = 1;

HANDLE deviceHandle;
// The first search finds 0x1234ABCD, each later one a new value, as a
// reopened device gets a new handle.
static const UINT_PTR firstStandInHandle = 0x1234ABCD;

HANDLE deviceAcquire()
{
    if (deviceHandle != NULL)
        return deviceHandle;
    ++standIn.acquireSearches;
    if (!standIn.devicePresent)
        return NULL;
    deviceHandle = (HANDLE)(firstStandInHandle + 4 * standIn.handlesOpened++);
    standIn.heldHandleAnswers = true;
    return deviceHandle;
}

int deviceStillPresent()
{
    ++standIn.presenceChecks;
    return deviceHandle != NULL && standIn.heldHandleAnswers;
}

int deviceRelease()
{
    standIn.calls.push_back("release");
    deviceHandle = NULL;
    return 1;
}

static int command(const std::string &name)
{
    standIn.calls.push_back(name);
    return deviceHandle != NULL && standIn.commandsSucceed;
}

int deviceSendReport(uint8_t *)
{
    return usbOk;
}
int devicePressReset()
{
    return command("pressReset");
}
int deviceRestart()
{
    return command("restart");
}
int deviceFeed()
{
    return command("feed");
}
int deviceTurnOff()
{
    return command("turnOff");
}
int deviceEraseDelays()
{
    return command("erase");
}
int deviceWriteDelays(int resetDelay, int autostartDelay)
{
    return command("write " + std::to_string(resetDelay) + " " + std::to_string(autostartDelay));
}

int deviceReadStatus(DeviceStatus *status)
{
    ++standIn.deviceReads;
    if (deviceHandle == NULL || !standIn.readSucceeds)
        return 0;
    *status = standIn.deviceStatus;
    return 1;
}

// As the relay does: takes every waiting message, gives the newest.
int relayReceive(DeviceStatus *status)
{
    if (standIn.relayMessages.empty())
        return 0;
    *status = standIn.relayMessages.back();
    standIn.relayMessages.clear();
    return 1;
}

void relaySend(DeviceStatus *) {}

int queryServiceState()
{
    ++standIn.serviceQueries;
    return standIn.serviceState;
}

ServiceRecord queryServiceRecord()
{
    ++standIn.serviceQueries;
    return ServiceRecord{standIn.serviceState, standIn.stopFailed};
}

int setServiceInstalled(int install)
{
    standIn.calls.push_back("installed " + std::to_string(install));
    return 0;
}

ServiceChange changeServiceInstalled(int install, bool)
{
    standIn.calls.push_back("installed " + std::to_string(install));
    ServiceChange change = {0, 0, NULL, 0};
    return change;
}

int changeServiceRunning(int start, int state)
{
    standIn.calls.push_back("running " + std::to_string(start) + " " + std::to_string(state));
    return 0;
}

// The window's clock, moved ahead by the tests instead of waiting: every
// GetTickCount call of this process goes through this import slot.
static DWORD WINAPI standInTickCount()
{
    typedef DWORD(WINAPI * TickCount)();
    static TickCount real = (TickCount)(void *)GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTickCount");
    return real() + standIn.clockAheadMs;
}
// A message box of the window is answered at once, and its text kept.
static int WINAPI standInMessageBox(HWND, LPCWSTR text, LPCWSTR, UINT)
{
    standIn.messages.push_back(text);
    standIn.calls.push_back("message box");
    return standIn.messageBoxAnswer;
}
extern "C" {
void *importTickCount __asm__("__imp__GetTickCount@0") = (void *)standInTickCount;
void *importMessageBox __asm__("__imp__MessageBoxW@16") = (void *)standInMessageBox;
}
