// The window's benchmark: Tarnivel.exe's window against the emulated device
// for a while without and with the service, its CPU time per refresh tick
// and its memory, and how long each button click blocks the window.
// Prints a Markdown table. Usage: window_bench.exe [seconds per phase]
#include <windows.h>
#include <psapi.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include "emulator.h"
#include "window_drive.h"
#include "../tests/support/wineonly.h"

// Initialised before main, so the check runs before prepareServiceDlls overwrites anything in the
// system folder.
static const bool wineOnly = refuseOutsideWine("puts the emulator's DLLs into the system folder");

namespace {

PROCESS_MEMORY_COUNTERS memoryOf(HANDLE process)
{
    // Zeroed first, so a failed query yields zeros and not leftover stack values.
    PROCESS_MEMORY_COUNTERS m = {};
    m.cb = sizeof m;
    GetProcessMemoryInfo(process, &m, sizeof m);
    return m;
}

struct Phase {
    size_t startKiB, endKiB, peakKiB, privateKiB;
};

// Lines "#mark <name>" let bench/window.sh read the window's own Linux
// process at the same moments: under Wine GetProcessTimes on another
// process reports no CPU time, so the CPU rows come from /proc.
void mark(const char *name)
{
    printf("#mark %s\n", name);
    // Output to a pipe is buffered, and a mark that arrived late would make the reader sample the
    // process at the wrong moment.
    fflush(stdout);
}

// Blocks for the whole phase. Each mark is printed just before the matching memory reading, so
// both describe nearly the same moment.
Phase measure(HANDLE process, int seconds, const char *name)
{
    Phase p{};
    std::string startMark = std::string(name) + "-start", endMark = std::string(name) + "-end";
    mark(startMark.c_str());
    PROCESS_MEMORY_COUNTERS m0 = memoryOf(process);
    DWORD t0 = GetTickCount();
    Sleep(seconds * 1000);
    double ticks = (GetTickCount() - t0) / 1000.0;
    mark(endMark.c_str());
    PROCESS_MEMORY_COUNTERS m1 = memoryOf(process);
    (void)ticks;
    p.startKiB = m0.WorkingSetSize / 1024;
    p.endKiB = m1.WorkingSetSize / 1024;
    // The peak covers the process's life so far, not this phase alone, so the second phase can't
    // show a lower peak than the first.
    p.peakKiB = m1.PeakWorkingSetSize / 1024;
    p.privateKiB = m1.PagefileUsage / 1024;
    return p;
}

// How long the window's thread is busy with one click: the click is sent
// as the button sends it, and the call returns when the command is done.
double clickBlocksMs(HWND window, int id)
{
    // The id goes in the low word and the notification in the high word, with the button's handle
    // beside them, which is the form a real click has.
    return sendTimedMs(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)GetDlgItem(window, id));
}

std::wstring systemFile(const wchar_t *name)
{
    wchar_t dir[MAX_PATH];
    GetSystemDirectoryW(dir, MAX_PATH);
    return std::wstring(dir) + L"\\" + name;
}

// Call with true before the processes start and with false on each way out. The registry values
// are written both times; only the files are put back.
void prepareServiceDlls(bool install)
{
    HKEY key;
    RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\Tarnivel.exe\\DllOverrides", 0, NULL, 0,
                    KEY_SET_VALUE, NULL, &key, NULL);
    const wchar_t value[] = L"native,builtin";
    for (const wchar_t *dll : {L"setupapi", L"hid"})
        RegSetValueExW(key, dll, 0, REG_SZ, (const BYTE *)value, sizeof value);
    RegCloseKey(key);
    std::string bin = emulatorBinDir();
    for (const wchar_t *dll : {L"setupapi.dll", L"hid.dll"}) {
        std::wstring target = systemFile(dll), saved = target + L".tarnivel-saved";
        if (install) {
            // TRUE refuses to overwrite an existing saved copy. If an earlier run ended without
            // restoring, the first saved file is kept and the emulator's DLL can't replace it.
            CopyFileW(target.c_str(), saved.c_str(), TRUE);
            CopyFileW((std::wstring(bin.begin(), bin.end()) + L"\\" + dll).c_str(), target.c_str(), FALSE);
        } else if (CopyFileW(saved.c_str(), target.c_str(), FALSE)) {
            // The saved copy goes only once it has been copied back, so a failed restore keeps it.
            DeleteFileW(saved.c_str());
        }
    }
}

void row(const char *what, double value, const char *unit)
{
    printf("| %s | %.1f %s |\n", what, value, unit);
}

}  // namespace

int main(int argc, char **argv)
{
    int seconds = argc > 1 ? atoi(argv[1]) : 60;
    if (seconds < 2)
        seconds = 2;
    prepareServiceDlls(true);
    Emulator emulator;
    if (!emulator.start(emulatorScenario("default.txt"), std::string(), "default")) {
        printf("| window | emulator did not start |\n");
        // From the install call on, an early return must restore the system folder first.
        prepareServiceDlls(false);
        return 1;
    }
    TarnivelRun run;
    if (!startTarnivel(run)) {
        printf("| window | did not open |\n");
        prepareServiceDlls(false);
        return 1;
    }
    // Lets the start-up work settle, so the first phase measures the window at rest.
    Sleep(2000);
    printf("| Measure (window, %d s per phase, emulated device) | Value |\n|---|---|\n", seconds);
    Phase direct = measure(run.process.hProcess, seconds, "direct");
    printf("| working set start / end / peak, reading the device itself | %zu / %zu / %zu KiB |\n", direct.startKiB,
           direct.endKiB, direct.peakKiB);
    printf("| private bytes at end, reading the device itself | %zu KiB |\n", direct.privateKiB);

    // WM_NULL asks the window to do nothing, so this row is the cost of sending alone, a base for
    // the click rows.
    row("idle round trip through the window (WM_NULL)", sendTimedMs(run.window, WM_NULL), "ms");
    // The waits named for reset and restart are the Sleep calls in devicePressReset and
    // deviceRestart, so 250 ms and 2000 ms are the floors of those rows when the commands go
    // through.
    struct Click {
        int id;
        const char *name;
    } clicks[] = {
        {6, "click blocks: Сброс (heartbeat)"},
        {7, "click blocks: Выкл (timer off)"},
        {11, "click blocks: Стереть (erase delays)"},
        {14, "click blocks: Записать (write delays)"},
        {4, "click blocks: Нажать Reset (250 ms pulse)"},
        {5, "click blocks: Перезапуск (device restart, 2000 ms wait)"},
    };
    for (const Click &c : clicks) {
        // The pause keeps work left over from one click out of the next one's time.
        Sleep(1200);
        row(c.name, clickBlocksMs(run.window, c.id), "ms");
    }
    Sleep(3000);
    row("click blocks: Установить (install and start the service)", clickBlocksMs(run.window, 22), "ms");
    // The click can return before the service is up, so the status text is awaited for up to 20 s.
    waitForTextEq(run.window, 21, L"Служба установлена и работает", 20000);
    // Longer than the service's heartbeat period of about 5 s, so relaying should be under way
    // when the phase begins.
    Sleep(6000);
    Phase relayed = measure(run.process.hProcess, seconds, "relayed");
    printf("| working set start / end / peak, with the service relaying | %zu / %zu / %zu KiB |\n", relayed.startKiB,
           relayed.endKiB, relayed.peakKiB);
    printf("| private bytes at end, with the service relaying | %zu KiB |\n", relayed.privateKiB);
    // Button 23 stops a running service and starts a stopped one, so the order of these clicks
    // decides what each one measures.
    row("click blocks: Остановить (stop, up to 5 interrogations)", clickBlocksMs(run.window, 23), "ms");
    Sleep(1500);
    row("click blocks: Запустить (start, 2500 ms wait)", clickBlocksMs(run.window, 23), "ms");
    Sleep(1500);
    // Not timed: it only stops the service again, because the next row measures removing a stopped
    // one.
    clickBlocksMs(run.window, 23);
    Sleep(1500);
    row("click blocks: Удалить (remove a stopped service)", clickBlocksMs(run.window, 22), "ms");
    // The window closes first, as a process that still has the DLLs loaded could keep their files
    // from being replaced.
    stopTarnivel(run);
    emulator.stop();
    prepareServiceDlls(false);
    DeleteFileW(systemFile(L"Tarnivel.exe").c_str());
    return 0;
}
