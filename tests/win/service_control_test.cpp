// Installing, starting, stopping and removing the service under Wine's
// service manager. This program is its own service: started with
// --service it runs a minimal one, so what the manager starts from the
// registered command line can be watched without the real product.
#include <gtest/gtest.h>
#include <windows.h>
#include <cstdio>
#include <string>
#include <vector>
#include "control.h"
#include "winsupport.h"
#include "names.h"
#include "wineonly.h"

static const bool wineOnly = refuseOutsideWine("installs and removes services");

namespace {

// A service process under Wine can take several seconds to come up.
const int serviceStartMs = 20000;
const wchar_t stopEarlyMarker[] = L"C:\\windows\\temp\\tarnivel-probe-stop-early";

SERVICE_STATUS_HANDLE probeStatusHandle;
SERVICE_STATUS probeStatus;
HANDLE probeStop;

void probeReport(DWORD state)
{
    probeStatus.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    probeStatus.dwCurrentState = state;
    probeStatus.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    SetServiceStatus(probeStatusHandle, &probeStatus);
}

DWORD WINAPI probeHandler(DWORD control, DWORD, void *, void *)
{
    if (control == SERVICE_CONTROL_STOP) {
        probeReport(SERVICE_STOP_PENDING);
        SetEvent(probeStop);
    }
    return NO_ERROR;
}

void WINAPI probeMain(DWORD, LPWSTR *)
{
    probeStatusHandle = RegisterServiceCtrlHandlerExW(serviceName, probeHandler, NULL);
    probeStop = CreateEventW(NULL, TRUE, FALSE, NULL);
    probeReport(SERVICE_RUNNING);
    // A service that gives up by itself shortly after starting.
    DWORD wait = GetFileAttributesW(stopEarlyMarker) != INVALID_FILE_ATTRIBUTES ? 800 : INFINITE;
    WaitForSingleObject(probeStop, wait);
    probeReport(SERVICE_STOPPED);
}

int probeService()
{
    SERVICE_TABLE_ENTRYW table[] = {{(LPWSTR)serviceName, probeMain}, {NULL, NULL}};
    StartServiceCtrlDispatcherW(table);
    return 0;
}

// Where the copy must go: the folder of 32-bit system files, which is what
// the 64-bit service manager finds under that name on 64-bit Windows.
std::wstring installFolder()
{
    return onWow64() ? L"C:\\windows\\syswow64" : L"C:\\windows\\system32";
}

std::wstring systemPath(const std::wstring &name)
{
    return installFolder() + L"\\" + name;
}

std::wstring lowered(std::wstring text)
{
    CharLowerBuffW(&text[0], (DWORD)text.size());
    return text;
}

// Whether the file is in the 64-bit system folder, which a 32-bit process
// sees only with the redirection off.
bool inNativeSystem32(const std::wstring &name)
{
    void *old = NULL;
    if (!Wow64DisableWow64FsRedirection(&old))
        return false;
    bool there = GetFileAttributesW((L"C:\\windows\\system32\\" + name).c_str()) != INVALID_FILE_ATTRIBUTES;
    Wow64RevertWow64FsRedirection(old);
    return there;
}

std::wstring selfPath()
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(NULL, self, MAX_PATH);
    return self;
}

std::wstring fileName(const std::wstring &path)
{
    return path.substr(path.find_last_of(L"\\/") + 1);
}

// What the manager holds about the service, read with our own handles.
struct Registration {
    bool exists = false;
    std::wstring binaryPath, displayName, account, description;
    DWORD type = 0, start = 0, errorControl = 0, state = 0;
};

Registration registration()
{
    Registration r;
    SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = OpenServiceW(manager, serviceName, SERVICE_ALL_ACCESS);
    if (service != NULL) {
        r.exists = true;
        static BYTE buffer[8192];
        DWORD needed;
        if (QueryServiceConfigW(service, (QUERY_SERVICE_CONFIGW *)buffer, sizeof buffer, &needed)) {
            auto *config = (QUERY_SERVICE_CONFIGW *)buffer;
            r.binaryPath = config->lpBinaryPathName ? config->lpBinaryPathName : L"";
            r.displayName = config->lpDisplayName ? config->lpDisplayName : L"";
            r.account = config->lpServiceStartName ? config->lpServiceStartName : L"";
            r.type = config->dwServiceType;
            r.start = config->dwStartType;
            r.errorControl = config->dwErrorControl;
        }
        if (QueryServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, buffer, sizeof buffer, &needed)) {
            auto *d = (SERVICE_DESCRIPTIONW *)buffer;
            r.description = d->lpDescription ? d->lpDescription : L"";
        }
        SERVICE_STATUS status = {};
        QueryServiceStatus(service, &status);
        r.state = status.dwCurrentState;
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return r;
}

bool waitForState(DWORD state, int ms)
{
    for (int waited = 0; waited <= ms; waited += 100) {
        if (registration().state == state)
            return true;
        Sleep(100);
    }
    return false;
}

// Runs a copy of this program that installs the service from where it lies.
int installFrom(const std::wstring &exe)
{
    SetEnvironmentVariableW(L"TARNIVEL_CONTROL_CHILD", L"install");
    std::wstring commandLine = L"\"" + exe + L"\"";
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    BOOL ok = CreateProcessW(exe.c_str(), &commandLine[0], NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi);
    SetEnvironmentVariableW(L"TARNIVEL_CONTROL_CHILD", NULL);
    if (!ok)
        return -100;
    WaitForSingleObject(pi.hProcess, 30000);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return (int)code;
}

class ServiceControl : public ::testing::Test {
protected:
    void SetUp() override
    {
        DeleteFileW(stopEarlyMarker);
        removeServiceHard(serviceName);
        DeleteFileW(systemPath(fileName(selfPath())).c_str());
    }
    void TearDown() override
    {
        DeleteFileW(stopEarlyMarker);
        removeServiceHard(serviceName);
        for (const std::wstring &f : copies)
            DeleteFileW(f.c_str());
        DeleteFileW(systemPath(fileName(selfPath())).c_str());
    }
    std::wstring copyTo(const std::wstring &path)
    {
        CopyFileW(selfPath().c_str(), path.c_str(), FALSE);
        copies.push_back(path);
        return path;
    }
    void installRunning()
    {
        ASSERT_EQ(setServiceInstalled(1), 1);
        ASSERT_TRUE(waitForState(SERVICE_RUNNING, serviceStartMs));
    }
    std::vector<std::wstring> copies;
};

std::string narrow(const std::wstring &w)
{
    std::string out;
    for (wchar_t c : w)
        out += c < 0x80 ? (char)c : '?';
    return out;
}

TEST_F(ServiceControl, InstallCopiesRegistersDescribesAndStarts)
{
    const std::wstring target = systemPath(fileName(selfPath()));
    EXPECT_EQ(GetFileAttributesW(target.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(queryServiceState(), 0);
    ASSERT_EQ(setServiceInstalled(1), 1);
    EXPECT_NE(GetFileAttributesW(target.c_str()), INVALID_FILE_ATTRIBUTES);
    // On 64-bit Windows nothing lands in the 64-bit folder the name
    // system32 stands for there.
    if (onWow64()) {
        EXPECT_FALSE(inNativeSystem32(fileName(selfPath())));
    }
    Registration r = registration();
    ASSERT_TRUE(r.exists);
    EXPECT_EQ(narrow(lowered(r.binaryPath)), narrow(lowered(L"\"" + target + L"\" --service")));
    EXPECT_EQ(narrow(r.displayName), "Tarnivel USB");
    EXPECT_EQ(narrow(r.description), "Tarnivel on USB port");
    EXPECT_EQ(r.type & 0xFF, (DWORD)SERVICE_WIN32_OWN_PROCESS);
    EXPECT_EQ(r.start, (DWORD)SERVICE_AUTO_START);
    EXPECT_EQ(r.errorControl, (DWORD)SERVICE_ERROR_NORMAL);
    EXPECT_EQ(narrow(r.account), "LocalSystem");
    // Started with no wait: it gets there on its own.
    EXPECT_TRUE(waitForState(SERVICE_RUNNING, serviceStartMs));
    EXPECT_EQ(queryServiceState(), 4);
}

// The stopped report can come a moment before the service's process has
// ended and let go of its file.
bool deleteOnceFree(const std::wstring &path)
{
    for (DWORD start = GetTickCount(); GetTickCount() - start < 5000; Sleep(100))
        if (DeleteFileW(path.c_str()))
            return true;
    return false;
}

TEST_F(ServiceControl, InstallWhileInstalledDoesNothing)
{
    installRunning();
    ASSERT_EQ(changeServiceRunning(0, 4), 3);
    const std::wstring target = systemPath(fileName(selfPath()));
    ASSERT_TRUE(deleteOnceFree(target));
    EXPECT_EQ(setServiceInstalled(1), 0);
    EXPECT_EQ(GetFileAttributesW(target.c_str()), INVALID_FILE_ATTRIBUTES);  // no copy
    Sleep(500);
    EXPECT_EQ(queryServiceState(), 1);  // no start
}

TEST(InstallFolder, IsSysWow64On64BitWindowsAndSystem32Otherwise)
{
    wchar_t folder[MAX_PATH];
    SetLastError(0);
    UINT length = GetSystemWow64DirectoryW(folder, MAX_PATH);
    if (onWow64()) {
        ASSERT_GT(length, 0u);
        EXPECT_EQ(narrow(lowered(folder)), "c:\\windows\\syswow64");
    } else {
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_CALL_NOT_IMPLEMENTED);
    }
}

// Started from the install folder, under its own name or (on 64-bit
// Windows) under the system32 name that is redirected to it, the program
// is already in place: it registers itself there.
TEST_F(ServiceControl, InstallFromTheInstallFolderItself)
{
    const wchar_t probe[] = L"tarnivel_selfinstall_probe.exe";
    std::vector<std::wstring> starts = {systemPath(probe)};
    if (onWow64())
        starts.push_back(std::wstring(L"C:\\windows\\system32\\") + probe);
    for (const std::wstring &start : starts) {
        copyTo(systemPath(probe));
        EXPECT_EQ(installFrom(start), 1) << narrow(start);
        Registration r = registration();
        ASSERT_TRUE(r.exists) << narrow(start);
        EXPECT_EQ(narrow(lowered(r.binaryPath)), narrow(lowered(L"\"" + systemPath(probe) + L"\" --service")));
        EXPECT_TRUE(waitForState(SERVICE_RUNNING, serviceStartMs)) << narrow(start);
        EXPECT_NE(GetFileAttributesW(systemPath(probe).c_str()), INVALID_FILE_ATTRIBUTES);
        removeServiceHard(serviceName);
    }
}

TEST_F(ServiceControl, FileNameWithASpaceStillStartsTheCopy)
{
    // In this prefix's own drive, not beside the test: the two prefixes'
    // runs share the build folder, and one must not overwrite the copy the
    // other is running.
    CreateDirectoryW(L"C:\\t", NULL);
    std::wstring spaced = copyTo(L"C:\\t\\tarnivel probe copy.exe");
    copies.push_back(systemPath(L"tarnivel probe copy.exe"));
    EXPECT_EQ(installFrom(spaced), 1);
    Registration r = registration();
    EXPECT_EQ(narrow(lowered(r.binaryPath)),
              narrow(lowered(L"\"" + systemPath(L"tarnivel probe copy.exe") + L"\" --service")));
    // Running means the manager started the copy with --service and it became the service.
    EXPECT_TRUE(waitForState(SERVICE_RUNNING, serviceStartMs));
    EXPECT_EQ(queryServiceState(), 4);
}

// The install folder, its separator, the name and the terminator must fit
// MAX_PATH; one unit more and nothing is registered or copied. The names
// are short enough to start from C:\t.
TEST_F(ServiceControl, PathBoundsOfTheTargetInTheInstallFolder)
{
    struct Case {
        size_t pathLength;
        int result;
    } cases[] = {
        {MAX_PATH - 1, 1},
        {MAX_PATH, 0},
    };
    CreateDirectoryW(L"C:\\t", NULL);
    for (const Case &c : cases) {
        std::wstring name(c.pathLength - installFolder().size() - 1 - 4, L'n');
        name += L".exe";
        ASSERT_EQ((installFolder() + L"\\" + name).size(), c.pathLength);
        std::wstring copy = copyTo(L"C:\\t\\" + name);
        copies.push_back(systemPath(name));
        EXPECT_EQ(installFrom(copy), c.result) << c.pathLength;
        Registration r = registration();
        EXPECT_EQ(r.exists, c.result == 1) << c.pathLength;
        if (r.exists) {
            EXPECT_EQ(narrow(lowered(r.binaryPath)), narrow(lowered(L"\"" + systemPath(name) + L"\" --service")));
        }
        EXPECT_EQ(GetFileAttributesW(systemPath(name).c_str()) != INVALID_FILE_ATTRIBUTES, c.result == 1)
            << c.pathLength;
        removeServiceHard(serviceName);
    }
}

TEST_F(ServiceControl, StartAndStopWithRightAndWrongStateCodes)
{
    installRunning();
    struct Case {
        int start, state, result;
        DWORD after;
    } cases[] = {
        {1, 4, -1, SERVICE_RUNNING},  // running: no start
        {0, 1, -1, SERVICE_RUNNING},  // the caller's code says stopped: nothing is sent
        {1, -1, -1, SERVICE_RUNNING}, {0, -1, -1, SERVICE_RUNNING}, {0, 0, -1, SERVICE_RUNNING},
        {0, 4, 3, SERVICE_STOPPED},   {0, 4, 3, SERVICE_STOPPED},  // already stopped: the stop request's answer says so
        {1, 1, 1, SERVICE_RUNNING},
    };
    for (const Case &c : cases) {
        DWORD t0 = GetTickCount();
        EXPECT_EQ(changeServiceRunning(c.start, c.state), c.result) << c.start << " " << c.state;
        DWORD ms = GetTickCount() - t0;
        EXPECT_EQ(registration().state, c.after) << c.start << " " << c.state;
        if (c.result == 1) {
            EXPECT_GE(ms, 2400u);  // the start waits its 2500 ms
        }
        if (c.result == -1) {
            EXPECT_LT(ms, 1000u);
        }
    }
}

TEST_F(ServiceControl, StartOfAServiceThatStopsByItselfReportsIt)
{
    installRunning();
    ASSERT_EQ(changeServiceRunning(0, 4), 3);
    HANDLE marker = CreateFileW(stopEarlyMarker, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    CloseHandle(marker);
    EXPECT_EQ(changeServiceRunning(1, 1), 2);
    EXPECT_EQ(queryServiceState(), 1);
}

TEST_F(ServiceControl, RemoveOfARunningServiceStopsAndDeletesIt)
{
    installRunning();
    DWORD t0 = GetTickCount();
    EXPECT_EQ(setServiceInstalled(0), 0);
    EXPECT_LT(GetTickCount() - t0, 4000u);
    EXPECT_FALSE(registration().exists);
    EXPECT_EQ(queryServiceState(), 0);
    // The copy outlives the service.
    EXPECT_NE(GetFileAttributesW(systemPath(fileName(selfPath())).c_str()), INVALID_FILE_ATTRIBUTES);
}

// A registry value as text (a string or a DWORD's decimal), "" when absent.
std::wstring registryValue(const wchar_t *keyPath, const wchar_t *name)
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return L"";
    BYTE data[2048] = {};
    DWORD type = 0, size = sizeof data - 2;
    LONG read = RegQueryValueExW(key, name, NULL, &type, data, &size);
    RegCloseKey(key);
    if (read != ERROR_SUCCESS)
        return L"";
    if (type == REG_DWORD)
        return std::to_wstring(*(DWORD *)data);
    return std::wstring((const wchar_t *)data);
}

bool keyExists(const wchar_t *keyPath)
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

const wchar_t eventSourceKey[] = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\TarnivelUSB";
const wchar_t parametersKey[] = L"SYSTEM\\CurrentControlSet\\Services\\TarnivelUSB\\Parameters";

// Event Viewer finds the texts through the source's key: the installed
// copy, for the events and for the parameters among their strings, all
// three types. The removal takes the key with the service, and
// the service's Parameters (the reset record) with it.
TEST_F(ServiceControl, InstallRegistersTheEventSourceAndRemovalTakesItAndTheRecord)
{
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, eventSourceKey);
    installRunning();
    const std::wstring target = systemPath(fileName(selfPath()));
    EXPECT_EQ(narrow(lowered(registryValue(eventSourceKey, L"EventMessageFile"))), narrow(lowered(target)));
    EXPECT_EQ(narrow(lowered(registryValue(eventSourceKey, L"ParameterMessageFile"))), narrow(lowered(target)));
    EXPECT_EQ(narrow(registryValue(eventSourceKey, L"TypesSupported")), "7");
    HKEY parameters;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, parametersKey, 0, NULL, 0, KEY_SET_VALUE, NULL, &parameters, NULL),
              ERROR_SUCCESS);
    const wchar_t text[] = L"tarnivel-reset-record 1\0";
    RegSetValueExW(parameters, L"ResetRecord", 0, REG_MULTI_SZ, (const BYTE *)text, sizeof text);
    RegCloseKey(parameters);
    EXPECT_EQ(setServiceInstalled(0), 0);
    EXPECT_FALSE(registration().exists);
    EXPECT_FALSE(keyExists(eventSourceKey));
    EXPECT_FALSE(keyExists(parametersKey));
}

// The copy over the target fails: nothing is registered (an older program
// lying there must not become the service), and what lay there stays.
// (A read-only target would be a case on Windows; Wine's CopyFileW
// overwrites it.)
TEST_F(ServiceControl, FailedCopyRegistersNothing)
{
    const std::wstring target = systemPath(fileName(selfPath()));
    const std::string old = "an older program still in use";
    enum Obstacle { heldOpenWithoutSharing, folderOfThatName };
    for (Obstacle obstacle : {heldOpenWithoutSharing, folderOfThatName}) {
        SCOPED_TRACE(obstacle == heldOpenWithoutSharing ? "target held open without sharing" : "a folder in its place");
        HANDLE held = INVALID_HANDLE_VALUE;
        if (obstacle == heldOpenWithoutSharing) {
            ASSERT_TRUE(writeFileBytes(target, old));
            held = CreateFileW(target.c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
            ASSERT_NE(INVALID_HANDLE_VALUE, held);
        } else {
            ASSERT_TRUE(CreateDirectoryW(target.c_str(), NULL));
        }
        EXPECT_EQ(setServiceInstalled(1), 0);
        EXPECT_FALSE(registration().exists);
        EXPECT_EQ(queryServiceState(), 0);
        if (held != INVALID_HANDLE_VALUE) {
            CloseHandle(held);
            EXPECT_TRUE(fileBytes(target) == old);
            DeleteFileW(target.c_str());
        } else {
            EXPECT_TRUE(RemoveDirectoryW(target.c_str()));
        }
        removeServiceHard(serviceName);
    }
    // Once the way is free the same install copies and registers.
    installRunning();
    EXPECT_TRUE(fileBytes(target) == fileBytes(selfPath()));
}

// What the install asked the manager to do when the service fails, as it
// was handed over: the manager's own answer to a query may be missing
// (Wine 8 keeps no failure actions).
struct FailureActionsRequest {
    int made = 0;
    BOOL answer = FALSE;
    DWORD resetPeriod = 0;
    bool rebootMessage = false, command = false;
    std::vector<SC_ACTION> actions;
} failureRequest;

BOOL WINAPI recordChangeServiceConfig2(SC_HANDLE service, DWORD level, LPVOID info)
{
    auto real = (decltype(&ChangeServiceConfig2W))(void *)GetProcAddress(GetModuleHandleW(L"advapi32.dll"),
                                                                         "ChangeServiceConfig2W");
    BOOL answer = real(service, level, info);
    if (level == SERVICE_CONFIG_FAILURE_ACTIONS && info != NULL) {
        auto *request = (SERVICE_FAILURE_ACTIONSW *)info;
        failureRequest.made++;
        failureRequest.answer = answer;
        failureRequest.resetPeriod = request->dwResetPeriod;
        failureRequest.rebootMessage = request->lpRebootMsg != NULL && request->lpRebootMsg[0] != 0;
        failureRequest.command = request->lpCommand != NULL && request->lpCommand[0] != 0;
        failureRequest.actions.assign(request->lpsaActions, request->lpsaActions + request->cActions);
    }
    return answer;
}

// Three restarts 1 s after the failure; then nothing, which the manager
// repeats for every later failure.
void expectThreeRestartsAfterOneSecond(const std::vector<SC_ACTION> &actions)
{
    ASSERT_EQ(actions.size(), 4u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(actions[i].Type, SC_ACTION_RESTART) << i;
        EXPECT_EQ(actions[i].Delay, 1000u) << i;
    }
    EXPECT_EQ(actions[3].Type, SC_ACTION_NONE);
}

// A crashed service is started again by the manager: 1 s after each of
// its first three failures, not after a fourth, the count reset after a
// day. (Wine 8's manager neither keeps this nor notices a killed service
// process, so under Wine only the request can be checked.)
TEST_F(ServiceControl, InstallAsksForARestartAfterAFailure)
{
    failureRequest = FailureActionsRequest();
    installRunning();
    ASSERT_EQ(failureRequest.made, 1);
    EXPECT_EQ(failureRequest.resetPeriod, 86400u);
    EXPECT_FALSE(failureRequest.rebootMessage);
    EXPECT_FALSE(failureRequest.command);
    expectThreeRestartsAfterOneSecond(failureRequest.actions);

    SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = OpenServiceW(manager, serviceName, SERVICE_QUERY_CONFIG);
    ASSERT_NE((SC_HANDLE)NULL, service);
    static BYTE buffer[8192];
    DWORD needed = 0;
    BOOL stored = QueryServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, buffer, sizeof buffer, &needed);
    DWORD error = GetLastError();
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    if (!stored && error == ERROR_INVALID_LEVEL) {
        std::printf("note: this service manager keeps no failure actions (set: %d)\n", failureRequest.answer);
        return;
    }
    ASSERT_TRUE(stored) << error;
    EXPECT_TRUE(failureRequest.answer);
    auto *actions = (SERVICE_FAILURE_ACTIONSW *)buffer;
    EXPECT_EQ(actions->dwResetPeriod, 86400u);
    expectThreeRestartsAfterOneSecond(
        std::vector<SC_ACTION>(actions->lpsaActions, actions->lpsaActions + actions->cActions));
}

TEST_F(ServiceControl, StateCodesAndOperationsWithoutAService)
{
    EXPECT_EQ(queryServiceState(), 0);
    EXPECT_EQ(changeServiceRunning(1, 1), 0);
    EXPECT_EQ(changeServiceRunning(0, 4), 0);
    EXPECT_EQ(setServiceInstalled(0), 0);
    installRunning();
    EXPECT_EQ(queryServiceState(), 4);
    ASSERT_EQ(changeServiceRunning(0, 4), 3);
    // Stopped, as the service manager records it.
    EXPECT_EQ(queryServiceState(), 1);
    EXPECT_EQ(setServiceInstalled(0), 0);
    EXPECT_EQ(queryServiceState(), 0);
}

}  // namespace

// The import slot the install's configuration calls go through.
extern "C" {
void *importChangeServiceConfig2 __asm__("__imp__ChangeServiceConfig2W@12") = (void *)recordChangeServiceConfig2;
}

int main(int argc, char **argv)
{
    if (argc >= 2 && lstrcmpiA(argv[1], "--service") == 0)
        return probeService();
    char child[32];
    if (GetEnvironmentVariableA("TARNIVEL_CONTROL_CHILD", child, sizeof child) > 0 && lstrcmpA(child, "install") == 0)
        return setServiceInstalled(1);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
