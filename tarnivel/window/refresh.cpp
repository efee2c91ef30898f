// The once-a-second refresh of the window and the button commands.
#include "window.h"
#include <shellapi.h>
#include "program.h"
#include "connection.h"
#include "relay.h"
#include "control.h"
#include "removalcheck.h"
#include "display.h"

int readDeviceDirectly;

// Relay mode: when the status shown was last renewed, counted from the
// last message or from the switch to the relay, and whether the
// countdowns have been marked as no longer live.
static int relayWatching;
static DWORD relayHeardAt;
static int relayCountdownsStale;

// UTF-16 from the portable code as the platform's wide characters.
static const wchar_t *wide(const char16_t *text)
{
    return reinterpret_cast<const wchar_t *>(text);
}

static void setText(HWND window, int id, const char16_t *text)
{
    SetDlgItemTextW(window, id, wide(text));
}

// Service caption, the service buttons and the reading mode; serviceUnknown
// leaves all as it was.
static void showServiceState(HWND window, const ServiceRecord &service)
{
    const ServiceStateRow *row = serviceStateRow(service.state, service.stopFailed);
    if (row == nullptr)
        return;
    readDeviceDirectly = row->readDeviceDirectly;
    setText(window, idServiceGroup, row->caption);
    EnableWindow(GetDlgItem(window, idServiceInstall), row->installEnabled);
    EnableWindow(GetDlgItem(window, idServiceRun), row->runEnabled);
    setText(window, idServiceInstall, row->installText);
    setText(window, idServiceRun, row->runText);
}

// New characters go in front; the strip keeps its newest 15.
static void addToStrip(HWND window, int32_t buttonBits)
{
    char16_t strip[stripBufferSize];
    strip[0] = 0;
    GetDlgItemTextW(window, idStrip, reinterpret_cast<wchar_t *>(strip), stripLength);
    if (stripAddStatus(strip, buttonBits) > 0)
        setText(window, idStrip, strip);
}

static void showStatus(HWND window, const DeviceStatus &status)
{
    char16_t text[256];
    addToStrip(window, status.buttonBits);
    formatStoredDelay(text, 256, status.eepromResetDelay);
    setText(window, idStoredReset, text);
    formatStoredDelay(text, 256, status.eepromAutostartDelay);
    setText(window, idStoredAutostart, text);
    SendDlgItemMessageW(window, idTriggered, BM_SETCHECK,
                        status.triggeredLastSession != 0 ? BST_CHECKED : BST_UNCHECKED, 0);
    char16_t autostartText[decimalTextSize];
    formatCountdowns(status.autostartCountdown, status.resetCountdown, autostartText, text, decimalTextSize);
    setText(window, idAutostartCountdown, autostartText);
    setText(window, idResetCountdown, text);
}

// The device buttons, in this order, follow whether a device is held.
static const int deviceButtons[] = {idPressReset, idFeed, idTurnOff, idRestart, idErase, idWrite};

static void showDevice(HWND window)
{
    HANDLE handle = deviceAcquire();
    if (handle != NULL) {
        wchar_t text[32];
        wsprintfW(text, L"0x%08X", (unsigned)(UINT_PTR)handle);
        SetDlgItemTextW(window, idDeviceField, text);
    } else {
        setText(window, idDeviceField, textNotFound);
    }
    for (int id : deviceButtons)
        EnableWindow(GetDlgItem(window, id), handle != NULL);
}

static void showUnknownCountdowns(HWND window)
{
    setText(window, idAutostartCountdown, textUnknown);
    setText(window, idResetCountdown, textUnknown);
}

// The window reads nothing from its own handle while the service relays,
// so a gone device would otherwise stay shown as present: ask the driver
// whether the handle still reaches it, and reopen as a failed read does.
static void checkHeldDevice()
{
    if (deviceHandle != NULL && !deviceStillPresent()) {
        deviceRelease();
        deviceAcquire();
    }
}

// The service sends nothing without a device: countdowns not renewed for
// two cycles would show a timer that isn't counting, so they become "?".
static void showRelayedStatus(HWND window, DeviceStatus *status)
{
    DWORD now = GetTickCount();
    if (!relayWatching) {
        relayWatching = 1;
        relayHeardAt = now;
        relayCountdownsStale = 0;
    }
    if (relayReceive(status)) {
        relayHeardAt = now;
        relayCountdownsStale = 0;
        showStatus(window, *status);
    } else if (!relayCountdownsStale && relayStatusExpired(relayHeardAt, now)) {
        relayCountdownsStale = 1;
        showUnknownCountdowns(window);
    }
}

// Reads only: the service state, then the status from the device itself
// or from the service's relay, then whether a device is held.
LRESULT refreshWindow(HWND window)
{
    DeviceStatus status = {};

    showServiceState(window, queryServiceRecord());
    if (readDeviceDirectly) {
        relayWatching = 0;
        if (deviceReadStatus(&status)) {
            showStatus(window, status);
        } else {
            // The device may have gone and come back: reopen once.
            deviceRelease();
            deviceAcquire();
            showUnknownCountdowns(window);
        }
    } else {
        checkHeldDevice();
        showRelayedStatus(window, &status);
    }
    showDevice(window);
    return 0;
}

// One edit's delay: its leading number held to lowest-254, written back as
// sent, so the edit shows what the device was given.
static int readDelay(HWND window, int id, int lowest)
{
    char16_t text[256];
    text[0] = 0;
    GetDlgItemTextW(window, id, reinterpret_cast<wchar_t *>(text), 255);
    int value = clampDelay(readEditNumber(text), lowest);
    char16_t decimal[decimalTextSize];
    formatDecimal(decimal, decimalTextSize, value);
    setText(window, id, decimal);
    return value;
}

static int writeDelays(HWND window)
{
    int resetDelay = readDelay(window, idNewResetDelay, resetDelayLowest);
    int autostartDelay = readDelay(window, idNewAutostartDelay, autostartDelayLowest);
    return deviceWriteDelays(resetDelay, autostartDelay);
}

// While the service relays, no failed read reopens the window's handle: a
// command that fails on it lets the next refresh search again instead.
static void afterDeviceCommand(int sent)
{
    if (!sent && !readDeviceDirectly && deviceHandle != NULL)
        deviceRelease();
}

// A device operation as the command table holds it; only the write reads
// the window (its two edits).
typedef int (*DeviceOperation)(HWND window);

template <int (*operation)()> static int onDevice(HWND)
{
    return operation();
}

struct DeviceCommand {
    int id;
    DeviceOperation operation;
};

// Each device button and what it does.
static const DeviceCommand deviceCommands[] = {
    {idPressReset, onDevice<devicePressReset>}, {idRestart, onDevice<deviceRestart>},   {idFeed, onDevice<deviceFeed>},
    {idTurnOff, onDevice<deviceTurnOff>},       {idErase, onDevice<deviceEraseDelays>}, {idWrite, writeDelays},
};

// The elevated copy is this very file, not whatever argument 0 names (a
// bare name, a relative path, another program). A path that does not fit
// whole starts nothing.
static void restartElevated()
{
    wchar_t path[programPathSize];
    if (programFilePath(path, programPathSize))
        ShellExecuteW(NULL, L"runas", path, L"--restart", NULL, SW_SHOW);
}

// The install's one message: a service installed without its event source
// would otherwise write its events where nobody finds them.
static void installFromWindow(HWND window)
{
    ServiceChange change = changeServiceInstalled(1, false);
    if (change.complete && change.problem == installSourceProblem)
        MessageBoxW(window,
                    L"Служба установлена, но источник событий TarnivelUSB не зарегистрирован: "
                    L"события службы не появятся в журнале «Приложение».",
                    programTitle, MB_ICONWARNING | MB_OK);
}

// A removal goes on at once when nothing may reset the machine after it;
// otherwise only when the user, told what and how to clear it, says so.
static bool removalConfirmed(HWND window)
{
    RemovalWarnings warnings = checkRemoval();
    char16_t text[removalWarningSize];
    if (!formatRemovalWarning(text, removalWarningSize, warnings.stopFailed, warnings.autostartMinutes))
        return true;
    return MessageBoxW(window, wide(text), programTitle, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
}

// Results are not shown: the next refresh shows what came of a command.
LRESULT runCommand(HWND window, int id)
{
    for (const DeviceCommand &command : deviceCommands) {
        if (command.id == id) {
            afterDeviceCommand(command.operation(window));
            return 0;
        }
    }
    switch (id) {
    case idElevate:
        restartElevated();
        break;
    case idServiceInstall:
        // The state shown may be a second old: ask again at the click.
        if (adminRights) {
            if (queryServiceState() == serviceNotInstalled)
                installFromWindow(window);
            else if (removalConfirmed(window))
                setServiceInstalled(0);
        }
        break;
    case idServiceRun:
        if (adminRights) {
            int state = queryServiceState();
            changeServiceRunning(state == serviceStopped, state);
        }
        break;
    }
    return 0;
}
