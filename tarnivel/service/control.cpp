// Installing, removing, starting and stopping the service through the
// service manager. Every handle opened here is closed before returning.
#include <windows.h>
#include <shlwapi.h>
#include "control.h"
#include "names.h"
#include "program.h"
#include "eventlog.h"

static const wchar_t serviceSwitch[] = L" --service";

// SERVICE_ALL_ACCESS without pause/continue and user-defined controls.
static const DWORD serviceControlAccess = 0x000F00BF;

enum { pathBufferSize = 1024 };

// The record the service manager holds for the service, without a round
// trip into the service itself: a hung service can't hold the window up.
// State 0 when it can't be read.
static SERVICE_STATUS readServiceStatus(SC_HANDLE service)
{
    SERVICE_STATUS status = {};
    if (!QueryServiceStatus(service, &status))
        return SERVICE_STATUS{};
    return status;
}

static DWORD readServiceState(SC_HANDLE service)
{
    return readServiceStatus(service).dwCurrentState;
}

ServiceRecord queryServiceRecord()
{
    ServiceRecord record = {serviceUnknown, 0};
    SC_HANDLE manager = OpenSCManagerW(NULL, NULL, READ_CONTROL);
    if (manager == NULL)
        return record;
    record.state = serviceNotInstalled;
    SC_HANDLE service = OpenServiceW(manager, serviceName, SERVICE_QUERY_STATUS);
    if (service != NULL) {
        SERVICE_STATUS status = readServiceStatus(service);
        if (status.dwCurrentState == SERVICE_STOPPED) {
            record.state = serviceStopped;
            record.stopFailed = status.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR;
        } else if (status.dwCurrentState >= SERVICE_START_PENDING && status.dwCurrentState <= SERVICE_PAUSED) {
            record.state = serviceRunning;
        } else {
            record.state = serviceUnknown;
        }
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return record;
}

int queryServiceState()
{
    return queryServiceRecord().state;
}

static int startService(SC_HANDLE service)
{
    if (!StartServiceW(service, 0, NULL))
        return runChangeStartFailed;
    // A service that fails at start-up has stopped again by then.
    Sleep(2500);
    return readServiceState(service) == SERVICE_STOPPED ? runChangeStartFailed : runChangeStarted;
}

static int stopService(SC_HANDLE service)
{
    SERVICE_STATUS status = {};
    ControlService(service, SERVICE_CONTROL_STOP, &status);
    if (status.dwCurrentState == SERVICE_STOPPED)
        return runChangeStopped;
    // The service leaves its wait as soon as the stop event is set; five
    // looks half a second apart give it ample time to report stopped. One
    // still trying its timer-off again takes longer, and the refresh shows
    // when it has stopped.
    for (int i = 0; i < 5; ++i) {
        if (readServiceState(service) == SERVICE_STOPPED)
            return runChangeStopped;
        Sleep(500);
    }
    return runChangeStillRunning;
}

int changeServiceRunning(int start, int state)
{
    SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_ALL_ACCESS);
    if (manager == NULL)
        return runChangeNoService;
    SC_HANDLE service = OpenServiceW(manager, serviceName, serviceControlAccess);
    if (service == NULL) {
        CloseServiceHandle(manager);
        return runChangeNoService;
    }
    int result;
    if (start)
        result = state == serviceStopped ? startService(service) : runChangeWrongState;
    else
        result = state == serviceRunning ? stopService(service) : runChangeWrongState;
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return result;
}

static int textLength(const wchar_t *text)
{
    return lstrlenW(text);
}

// Appends text to out (holding length units of size); false, with out
// unchanged past its old end, when it would not fit with its terminator.
static bool appendText(wchar_t *out, int &length, int size, const wchar_t *text)
{
    int n = textLength(text);
    if (length + n >= size)
        return false;
    for (int i = 0; i < n; ++i)
        out[length + i] = text[i];
    length += n;
    out[length] = 0;
    return true;
}

// The folder where a 32-bit program's system files really are. On 64-bit
// Windows GetSystemDirectoryW names system32, which the 64-bit service
// manager would look in while our copy was redirected to SysWOW64; on
// 32-bit Windows the WOW64 call fails and system32 is right.
static UINT installDirectory(wchar_t *directory, UINT size)
{
    UINT length = GetSystemWow64DirectoryW(directory, size);
    if (length != 0)
        return length;
    return GetSystemDirectoryW(directory, size);
}

// The install folder joined with the executable's file name; false when
// any part is missing or the whole would not fit PathCombineW's MAX_PATH,
// so that no service is ever registered for a shortened path.
static bool targetPath(const wchar_t *source, wchar_t *target)
{
    wchar_t name[pathBufferSize];
    int length = 0;
    name[0] = 0;
    if (!appendText(name, length, pathBufferSize, source))
        return false;
    PathStripPathW(name);
    if (name[0] == 0)
        return false;
    wchar_t directory[pathBufferSize];
    UINT directoryLength = installDirectory(directory, pathBufferSize);
    if (directoryLength == 0 || directoryLength >= pathBufferSize)
        return false;
    // The separator may be needed; the terminator always is.
    if ((int)directoryLength + 1 + textLength(name) >= MAX_PATH)
        return false;
    return PathCombineW(target, directory, name) != NULL && target[0] != 0;
}

// "<target>" --service
static bool serviceCommandLine(const wchar_t *target, wchar_t *commandLine, int size)
{
    int length = 0;
    commandLine[0] = 0;
    return appendText(commandLine, length, size, L"\"") && appendText(commandLine, length, size, target) &&
           appendText(commandLine, length, size, L"\"") && appendText(commandLine, length, size, serviceSwitch);
}

// The volume and file index of an existing file; false when it can't be opened.
static bool fileIdentity(const wchar_t *path, BY_HANDLE_FILE_INFORMATION *info)
{
    HANDLE file = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bool known = GetFileInformationByHandle(file, info) != FALSE;
    CloseHandle(file);
    return known;
}

// Whether both paths name one file, however they are spelt: on 64-bit
// Windows system32 and SysWOW64 can name the same file for us.
static bool sameFile(const wchar_t *a, const wchar_t *b)
{
    BY_HANDLE_FILE_INFORMATION first, second;
    return fileIdentity(a, &first) && fileIdentity(b, &second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber && first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
}

// Restarted by the service manager 1 s after each of its first three
// failures (a crash, a kill: any end without the stopped report); the
// manager repeats the last action for later failures, so a fourth does
// nothing and a service that keeps failing is left to the device. The
// count starts again after a day without a failure.
static void setRestartOnFailure(SC_HANDLE service)
{
    enum { restartDelayMs = 1000, restartTries = 3, failureCountResetSeconds = 24 * 60 * 60 };
    SC_ACTION actions[restartTries + 1];
    for (int i = 0; i < restartTries; ++i) {
        actions[i].Type = SC_ACTION_RESTART;
        actions[i].Delay = restartDelayMs;
    }
    actions[restartTries].Type = SC_ACTION_NONE;
    actions[restartTries].Delay = 0;
    SERVICE_FAILURE_ACTIONSW failureActions;
    failureActions.dwResetPeriod = failureCountResetSeconds;
    failureActions.lpRebootMsg = NULL;
    failureActions.lpCommand = NULL;
    failureActions.cActions = restartTries + 1;
    failureActions.lpsaActions = actions;
    ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failureActions);
}

static ServiceChange changeOutcome(int done, const wchar_t *problem, DWORD error)
{
    ServiceChange change = {done, done, problem, error};
    return change;
}

// Copies the executable into the install folder, registers it to start
// with the system, describes and starts it, and registers the event
// source for it.
static ServiceChange installService(SC_HANDLE manager)
{
    wchar_t source[pathBufferSize];
    wchar_t target[pathBufferSize];
    wchar_t commandLine[pathBufferSize];
    if (!programFilePath(source, pathBufferSize) || !targetPath(source, target) ||
        !serviceCommandLine(target, commandLine, pathBufferSize))
        return changeOutcome(0, L"the program's path or the system folder's is too long", 0);
    // Started from the installed copy itself: it is in place already. Any
    // other copy must succeed, or an old program still in use there would
    // be registered in place of this one.
    if (!sameFile(source, target) && !CopyFileW(source, target, FALSE))
        return changeOutcome(0, L"the copy into the system folder failed", GetLastError());
    SC_HANDLE service =
        CreateServiceW(manager, serviceName, serviceDisplayName, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                       SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, commandLine, NULL, NULL, NULL, NULL, NULL);
    if (service == NULL)
        return changeOutcome(0, L"the service could not be registered", GetLastError());
    SERVICE_DESCRIPTIONW description;
    description.lpDescription = (LPWSTR)serviceDescription;
    ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &description);
    setRestartOnFailure(service);
    // Before the start, so that the service's first events find it.
    bool sourceRegistered = registerEventSource(target);
    DWORD sourceError = sourceRegistered ? 0 : GetLastError();
    ServiceChange change = changeOutcome(1, NULL, 0);
    if (!StartServiceW(service, 0, NULL)) {
        change = changeOutcome(1, L"the service was installed but did not start", GetLastError());
        change.complete = 0;
    } else if (!sourceRegistered)
        change = changeOutcome(1, installSourceProblem, sourceError);
    CloseServiceHandle(service);
    return change;
}

// A script can wait for what the window leaves to its refresh: a stop
// that tries its timer-off again takes up to the service's stop wait hint.
enum { removeStopWaitMs = 12000 };
static bool stoppedWithin(SC_HANDLE service, DWORD ms)
{
    for (DWORD start = GetTickCount(); GetTickCount() - start < ms; Sleep(250))
        if (readServiceState(service) == SERVICE_STOPPED)
            return true;
    return false;
}

// The exit code the service reported with its last stop: a timer-off
// that did not get through leaves ERROR_SERVICE_SPECIFIC_ERROR there.
static bool stoppedWithTimerCounting(SC_HANDLE service)
{
    SERVICE_STATUS status = {};
    return QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_STOPPED &&
           status.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR;
}

// Stops a running service, deletes it and its event source. A stop that
// left the timer possibly counting is refused when `refuseCounting`: the
// service stays, for its stop to be tried again.
static ServiceChange removeService(SC_HANDLE service, bool refuseCounting)
{
    int state = readServiceState(service);
    if (state != SERVICE_STOPPED && stopService(service) != runChangeStopped && refuseCounting &&
        !stoppedWithin(service, removeStopWaitMs))
        return changeOutcome(0, L"the service did not stop", 0);
    if (refuseCounting && stoppedWithTimerCounting(service))
        return changeOutcome(0, removeCountingProblem, 0);
    if (!DeleteService(service))
        return changeOutcome(0, L"the service could not be deleted", GetLastError());
    removeEventSource();
    return changeOutcome(1, NULL, 0);
}

ServiceChange changeServiceInstalled(int install, bool refuseCounting)
{
    SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_ALL_ACCESS);
    if (manager == NULL)
        return changeOutcome(0, L"the service manager could not be opened", GetLastError());
    ServiceChange change;
    SC_HANDLE service = OpenServiceW(manager, serviceName, serviceControlAccess);
    if (service != NULL) {
        if (install)
            change = changeOutcome(0, L"the service TarnivelUSB is installed already", 0);
        else
            change = removeService(service, refuseCounting);
        CloseServiceHandle(service);
    } else if (install) {
        change = installService(manager);
    } else {
        change = changeOutcome(0, L"the service TarnivelUSB is not installed", GetLastError());
    }
    CloseServiceHandle(manager);
    return change;
}

int setServiceInstalled(int install)
{
    // A running service is asked to stop first; deletion goes ahead regardless.
    ServiceChange change = changeServiceInstalled(install, false);
    return install && change.done;
}
