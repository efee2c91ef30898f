// See window_doubles.h. Same names as the real operations, so the window's
// sources link against these instead.
#include "window_doubles.h"
#include "connection.h"
#include "relay.h"
#include "control.h"
#include "program.h"

FakeWorld fake;

void resetFake() { fake = FakeWorld(); deviceHandle = NULL; }

int programArgCount = 1;
static wchar_t programPath[] = L"C:\\test\\Tarnivel.exe";
static LPWSTR programArgVector[] = {programPath, NULL};
LPWSTR *programArgs = programArgVector;
int adminRights = 1;

HANDLE deviceHandle;
// The first search finds 0x1234ABCD, each later one a new value, as a
// reopened device gets a new handle.
static const UINT_PTR firstFakeHandle = 0x1234ABCD;

HANDLE deviceAcquire()
{
    if (deviceHandle != NULL)
        return deviceHandle;
    ++fake.acquireSearches;
    if (!fake.devicePresent)
        return NULL;
    deviceHandle = (HANDLE)(firstFakeHandle + 4 * fake.handlesOpened++);
    fake.heldHandleAnswers = true;
    return deviceHandle;
}

int deviceStillPresent()
{
    ++fake.presenceChecks;
    return deviceHandle != NULL && fake.heldHandleAnswers;
}

int deviceRelease()
{
    fake.calls.push_back("release");
    deviceHandle = NULL;
    return 1;
}

static int command(const std::string &name)
{
    fake.calls.push_back(name);
    return deviceHandle != NULL && fake.commandsSucceed;
}

int deviceSendReport(uint8_t *) { return usbOk; }
int devicePressReset() { return command("pressReset"); }
int deviceRestart() { return command("restart"); }
int deviceFeed() { return command("feed"); }
int deviceTurnOff() { return command("turnOff"); }
int deviceEraseDelays() { return command("erase"); }
int deviceWriteDelays(int resetDelay, int autostartDelay)
{
    return command("write " + std::to_string(resetDelay) + " " + std::to_string(autostartDelay));
}

int deviceReadStatus(DeviceStatus *status)
{
    ++fake.deviceReads;
    if (deviceHandle == NULL || !fake.readSucceeds)
        return 0;
    *status = fake.deviceStatus;
    return 1;
}

int relayReceive(DeviceStatus *status)
{
    if (fake.relayMessages.empty())
        return 0;
    *status = fake.relayMessages.front();
    fake.relayMessages.pop_front();
    return 1;
}

void relaySend(DeviceStatus *) {}

int queryServiceState()
{
    ++fake.serviceQueries;
    return fake.serviceState;
}

int setServiceInstalled(int install)
{
    fake.calls.push_back("installed " + std::to_string(install));
    return 0;
}

int changeServiceRunning(int start, int state)
{
    fake.calls.push_back("running " + std::to_string(start) + " " + std::to_string(state));
    return 0;
}

// The window's clock, moved ahead by the tests instead of waiting: every
// GetTickCount call of this process goes through this import slot.
static DWORD WINAPI fakeTickCount()
{
    typedef DWORD(WINAPI * TickCount)();
    static TickCount real = (TickCount)(void *)GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTickCount");
    return real() + fake.clockAheadMs;
}
extern "C" {
void *importTickCount __asm__("__imp__GetTickCount@0") = (void *)fakeTickCount;
}
