// For test programs that change the machine they run on (a DLL put into
// the system folder, a service installed): they run only under Wine, in
// the test run's own prefixes. Run by hand on a real Windows, as an
// administrator, they would leave the emulator's hid.dll or a test service
// behind.
//
// At file scope, before any test or listing runs:
//     static const bool wineOnly = refuseOutsideWine("installs test services");
#pragma once
#include <windows.h>
#include <stdio.h>
#include <string.h>

// Wine's ntdll exports wine_get_version; Windows' does not. Setting
// TARNIVEL_NOT_WINE makes a run under Wine refuse as a real Windows would
// (the refusal's own test).
inline bool runsUnderWine()
{
    if (GetEnvironmentVariableA("TARNIVEL_NOT_WINE", NULL, 0) != 0)
        return false;
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != NULL && GetProcAddress(ntdll, "wine_get_version") != NULL;
}

// The exit status of a refused run.
const int refusedOutsideWine = 3;

// Ends the program at once outside Wine, with one line saying why.
inline bool refuseOutsideWine(const char *what)
{
    if (runsUnderWine())
        return true;
    char path[MAX_PATH] = "";
    GetModuleFileNameA(NULL, path, MAX_PATH);
    path[MAX_PATH - 1] = 0;
    const char *name = strrchr(path, '\\');
    fprintf(stderr, "%s: not run: it %s, which only the test run's Wine prefixes may take\n", name ? name + 1 : path,
            what);
    fflush(stderr);
    ExitProcess(refusedOutsideWine);
    return false;
}
