// The service's benchmark: registers the built Tarnivel.exe with the
// service manager, runs it against the emulated device (instance
// "default") with a process listening on the status mailslot, and reports
// the heartbeat period, the cycle's length, CPU time per cycle, memory, and
// how long after the stop control the stop's timer-off reaches the device.
// "service_bench SECONDS health" runs it with health checks on (its
// Parameters key names a file that the benchmark touches once a second).
// With BENCH_SERVICE_METRICS set, windows_exporter's textfile folder is
// there for the run, so the service writes its metrics file. Prints
// markdown rows. Nothing here is a test: it only measures.
#include <windows.h>
#include <psapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <algorithm>
#include <string>
#include <vector>
#include "devicewire.h"
#include "emulator.h"
#include "winsupport.h"
#include "metricsfile.h"
#include "names.h"
#include "wineonly.h"

// Initialised before main runs, so the check comes ahead of the first change to the registry or
// the service manager.
static const bool wineOnly = refuseOutsideWine("installs a service");

namespace {

std::wstring binDir()
{
    // Each char is widened as it stands, so the folder's path must be plain ASCII.
    std::string dir = emulatorBinDir();
    return std::wstring(dir.begin(), dir.end());
}

void setDllOverrides()
{
    // Wine reads this key for Tarnivel.exe alone. The value makes it try a native setupapi and hid
    // before its own, which lets the emulator's DLLs take their place. The setting stays after the
    // run.
    HKEY key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\Tarnivel.exe\\DllOverrides", 0, NULL, 0,
                        KEY_SET_VALUE, NULL, &key, NULL) != ERROR_SUCCESS)
        return;
    const wchar_t value[] = L"native,builtin";
    // The size is in bytes and includes the closing null, which REG_SZ data must carry.
    for (const wchar_t *dll : {L"setupapi", L"hid"})
        RegSetValueExW(key, dll, 0, REG_SZ, (const BYTE *)value, sizeof value);
    RegCloseKey(key);
}

double fileTimeMs(const FILETIME &t)
{
    // A FILETIME counts units of 100 ns, so 10000 of them make a millisecond: 156250 units are
    // 15.625 ms.
    return (((unsigned long long)t.dwHighDateTime << 32) | t.dwLowDateTime) / 10000.0;
}

// Returns -1 when the times can't be had. The CPU row depends on this, as it is printed only when
// the first reading is not negative.
double cpuMs(HANDLE process)
{
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user))
        return -1;
    return fileTimeMs(kernel) + fileTimeMs(user);
}

struct Stats {
    double mean, minimum, maximum;
};

Stats stats(const std::vector<double> &values)
{
    // An empty list returns zeros here, before the iterators are dereferenced and the sum is
    // divided by the count.
    Stats s = {0, 0, 0};
    if (values.empty())
        return s;
    s.minimum = *std::min_element(values.begin(), values.end());
    s.maximum = *std::max_element(values.begin(), values.end());
    for (double v : values)
        s.mean += v;
    s.mean /= values.size();
    return s;
}

const wchar_t parametersKey[] = L"SYSTEM\\CurrentControlSet\\Services\\TarnivelUSB\\Parameters";

// The health file: in the prefix's temporary folder, touched by the listener.
std::wstring healthFile()
{
    wchar_t windows[MAX_PATH];
    GetWindowsDirectoryW(windows, MAX_PATH);
    return std::wstring(windows) + L"\\temp\\tarnivel-bench-healthy";
}

void touchHealthFile()
{
    HANDLE h = CreateFileW(healthFile().c_str(), GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS, 0, NULL);
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
}

// Health checks on, with their defaults but no grace, so they count from
// the first cycle.
bool turnHealthChecksOn()
{
    HKEY key;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, parametersKey, 0, NULL, 0, KEY_SET_VALUE, NULL, &key, NULL) !=
        ERROR_SUCCESS)
        return false;
    std::wstring file = healthFile();
    DWORD grace = 0;
    bool set = RegSetValueExW(key, L"HealthFile", 0, REG_SZ, (const BYTE *)file.c_str(),
                              (DWORD)((file.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS &&
               RegSetValueExW(key, L"BootGrace", 0, REG_DWORD, (const BYTE *)&grace, sizeof grace) == ERROR_SUCCESS;
    RegCloseKey(key);
    touchHealthFile();
    return set;
}

// windows_exporter's textfile folder, writable by SYSTEM, administrators
// and this account only (under Wine the service runs as this account,
// which it trusts as its own), as the service wants it.
bool makeMetricsFolder(const std::wstring &folder)
{
    CreateDirectoryW(folder.substr(0, folder.rfind(L'\\')).c_str(), NULL);
    return makeFolderWithDacl(folder, L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + ownAccountSid() +
                                          L")(A;OICI;0x1200a9;;;WD)");
}

void removeMetricsFolder(const std::wstring &folder)
{
    DeleteFileW((folder + L"\\tarnivel.prom").c_str());
    DeleteFileW((folder + L"\\tarnivel.prom.tmp").c_str());
    RemoveDirectoryW(folder.c_str());
    RemoveDirectoryW(folder.substr(0, folder.rfind(L'\\')).c_str());
}

}  // namespace

int main(int argc, char **argv)
{
    int seconds = argc > 1 ? atoi(argv[1]) : 60;
    if (seconds < 11)
        seconds = 11;
    bool health = argc > 2 && std::string(argv[2]) == "health";
    setDllOverrides();
    wchar_t folderPath[metricsFolderSize] = {};
    bool withMetrics = getenv("BENCH_SERVICE_METRICS") != NULL && metricsFolder(folderPath, metricsFolderSize);
    std::wstring folder = folderPath;
    if (withMetrics && !makeMetricsFolder(folder)) {
        printf("| service | the metrics folder could not be made |\n");
        removeMetricsFolder(folder);
        return 1;
    }
    Emulator emulator;
    if (!emulator.start("interface\n", std::string(), "default")) {
        printf("| service | emulator did not start |\n");
        return 1;
    }
    SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_ALL_ACCESS);
    if (manager == NULL) {
        printf("| service | no service manager |\n");
        return 1;
    }
    stopAndDeleteService(manager, serviceName);
    std::wstring path = L"\"" + binDir() + L"\\Tarnivel.exe\" --service";
    SC_HANDLE service =
        CreateServiceW(manager, serviceName, serviceDisplayName, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                       SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, path.c_str(), NULL, NULL, NULL, NULL, NULL);
    HANDLE slot = CreateMailslotW(relaySlotName, 0, MAILSLOT_WAIT_FOREVER, NULL);
    if (health && !turnHealthChecksOn()) {
        printf("| service | health checks could not be set (%lu) |\n", GetLastError());
        stopAndDeleteService(manager, serviceName);
        return 1;
    }
    if (service == NULL || !StartServiceW(service, 0, NULL)) {
        printf("| service | could not be started (%lu) |\n", GetLastError());
        stopAndDeleteService(manager, serviceName);
        return 1;
    }
    SERVICE_STATUS_PROCESS status = {};
    DWORD needed;
    for (int i = 0; i < 200; i++) {
        if (QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, (BYTE *)&status, sizeof status, &needed) &&
            status.dwCurrentState == SERVICE_RUNNING)
            break;
        Sleep(50);
    }
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, status.dwProcessId);
    double cpuStart = cpuMs(process);
    PROCESS_MEMORY_COUNTERS memoryStart = {};
    GetProcessMemoryInfo(process, &memoryStart, sizeof memoryStart);

    // Listen as the window does: at most one message per second.
    int messages = 0;
    DWORD start = GetTickCount();
    while (GetTickCount() - start < (DWORD)seconds * 1000) {
        DWORD next = 0, count = 0;
        if (slot != INVALID_HANDLE_VALUE && GetMailslotInfo(slot, NULL, &next, &count, NULL) && count > 0 &&
            next != MAILSLOT_NO_MESSAGE && next <= 64) {
            char message[64];
            DWORD got;
            if (ReadFile(slot, message, sizeof message, &got, NULL) && got == 28)
                messages++;
        }
        if (health)
            touchHealthFile();
        Sleep(1000);
    }
    double cpuEnd = cpuMs(process);
    PROCESS_MEMORY_COUNTERS memory = {};
    GetProcessMemoryInfo(process, &memory, sizeof memory);

    // The stop, on the device log's clock.
    emulator.command("mark 0 stop");
    SERVICE_STATUS stopped;
    ControlService(service, SERVICE_CONTROL_STOP, &stopped);
    for (int i = 0; i < 400; i++) {
        if (QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, (BYTE *)&status, sizeof status, &needed) &&
            status.dwCurrentState == SERVICE_STOPPED)
            break;
        Sleep(25);
    }
    stopAndDeleteService(manager, serviceName);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    if (health) {
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, parametersKey);
        DeleteFileW(healthFile().c_str());
    }
    if (process != NULL)
        CloseHandle(process);
    bool metricsWritten = false;
    if (withMetrics) {
        metricsWritten = GetFileAttributesW((folder + L"\\tarnivel.prom").c_str()) != INVALID_FILE_ATTRIBUTES;
        removeMetricsFolder(folder);
    }

    // Cycle = open .. close of one search-feed-status-release round, up
    // to the stop; only heartbeat reports count as heartbeats.
    std::vector<EmulatorReport> log = emulator.reports();
    std::vector<double> beats, cycles;
    double openedAt = -1, stopAt = -1, timerOffAt = -1;
    for (const EmulatorReport &r : log) {
        if (r.event == "mark")
            stopAt = r.ms;
        else if (stopAt >= 0) {
            if (timerOffAt < 0 && isTimerOff(r))
                timerOffAt = r.ms;
        } else if (r.event == "open")
            openedAt = r.ms;
        else if (r.event == "close" && openedAt >= 0) {
            cycles.push_back(r.ms - openedAt);
            openedAt = -1;
        } else if (isHeartbeat(r))
            beats.push_back(r.ms);
    }
    std::vector<double> gaps;
    for (size_t i = 1; i < beats.size(); i++)
        gaps.push_back(beats[i] - beats[i - 1]);
    Stats gap = stats(gaps), cycle = stats(cycles);
    printf("| Measure (service run of %d s, a listener reading once a second%s) | Value |\n", seconds,
           health ? ", health checks on" : "");
    printf("|---|---|\n");
    printf("| heartbeats sent | %zu |\n", beats.size());
    printf("| heartbeat period, mean (min - max) | %.1f ms (%.1f - %.1f); goal 5000 ms + cycle |\n", gap.mean,
           gap.minimum, gap.maximum);
    printf(
        "| cycle, open to close as the device sees it, mean (min - max) | %.1f ms (%.1f - %.1f); goal under 50 ms |\n",
        cycle.mean, cycle.minimum, cycle.maximum);
    printf("| status messages received | %d |\n", messages);
    printf("| windows_exporter's folder, the metrics file | %s |\n",
           !withMetrics ? "none" : metricsWritten ? "there, written" : "there, not written");
    if (timerOffAt >= 0)
        printf("| the stop's timer-off, after the stop control (as the device sees it) | %.1f ms |\n",
               timerOffAt - stopAt);
    else
        printf("| the stop's timer-off, after the stop control | none reached the device |\n");
    // Wine gives no times for another process; tools' /proc rows then stand.
    if (cpuStart >= 0 && cpuEnd > cpuStart && !beats.empty())
        printf("| service CPU time per cycle (GetProcessTimes) | %.2f ms |\n",
               (cpuEnd - cpuStart) / (double)beats.size());
    printf("| service working set at start / end / peak (GetProcessMemoryInfo) | %lu / %lu / %lu KiB |\n",
           (unsigned long)(memoryStart.WorkingSetSize / 1024), (unsigned long)(memory.WorkingSetSize / 1024),
           (unsigned long)(memory.PeakWorkingSetSize / 1024));
    printf("| service private bytes at end (GetProcessMemoryInfo) | %lu KiB |\n",
           (unsigned long)(memory.PagefileUsage / 1024));
    if (slot != INVALID_HANDLE_VALUE)
        CloseHandle(slot);
    return 0;
}
