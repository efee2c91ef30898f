// --install and --remove: the window's "Установить" and "Удалить" for a
// deployment tool, a group policy or a remote shell.
#include <windows.h>
#include "scripted.h"
#include "control.h"
#include "connection.h"
#include "removalcheck.h"

// Where the line goes: the standard error a caller handed over, or else
// the console of the caller (a GUI program gets none of its own).
static HANDLE errorOutput()
{
    HANDLE output = GetStdHandle(STD_ERROR_HANDLE);
    if (output != NULL && output != INVALID_HANDLE_VALUE)
        return output;
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return INVALID_HANDLE_VALUE;
    return CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
}

// A console takes the text as it is; a file or a pipe gets UTF-8.
static void writeErrorLine(const wchar_t *line)
{
    HANDLE output = errorOutput();
    if (output == INVALID_HANDLE_VALUE)
        return;
    int length = lstrlenW(line);
    DWORD mode, written;
    if (GetConsoleMode(output, &mode)) {
        WriteConsoleW(output, line, (DWORD)length, &written, NULL);
        return;
    }
    enum { lineBytes = 3 * 1024 };
    char bytes[lineBytes];
    int byteCount = WideCharToMultiByte(CP_UTF8, 0, line, length, bytes, lineBytes, NULL, NULL);
    if (byteCount > 0)
        WriteFile(output, bytes, (DWORD)byteCount, &written, NULL);
}

// "Tarnivel.exe --install: <problem> (error <n>)"
static void reportProblem(int install, const wchar_t *problem, DWORD error)
{
    // wsprintfW writes at most 1024 units, its terminator included.
    enum { lineSize = 1024 };
    wchar_t line[lineSize];
    const wchar_t *command = install ? L"Tarnivel.exe --install" : L"Tarnivel.exe --remove";
    if (error != 0)
        wsprintfW(line, L"%s: %s (error %lu)\r\n", command, problem, error);
    else
        wsprintfW(line, L"%s: %s\r\n", command, problem);
    writeErrorLine(line);
}

void runScriptedChange(int install)
{
    // Whoever may open the service manager for everything may also install.
    SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_ALL_ACCESS);
    if (manager == NULL) {
        reportProblem(install, L"administrator rights are needed: run it elevated", 0);
        ExitProcess(scriptedNotElevated);
    }
    CloseServiceHandle(manager);
    // A stored autostart delay arms the device at its next power-up, with
    // nothing left to feed it: said, and the removal goes on.
    if (!install) {
        RemovalWarnings warnings = checkRemoval();
        deviceRelease();
        if (warnings.autostartMinutes != 0) {
            enum { warningSize = 300 };
            wchar_t warning[warningSize];
            wsprintfW(warning,
                      L"the device has an autostart delay of %d min stored: at its next power-up it arms itself "
                      L"and resets this machine; clear it with pindle write 0x10,60,0",
                      (int)warnings.autostartMinutes);
            reportProblem(install, warning, 0);
        }
    }
    ServiceChange change = changeServiceInstalled(install, true);
    if (change.problem != NULL)
        reportProblem(install, change.problem, change.error);
    ExitProcess(change.complete ? scriptedDone : scriptedFailed);
}
