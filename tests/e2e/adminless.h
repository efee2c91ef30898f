// Starting the shipped Tarnivel.exe as a user without administrator rights
// would see it. Wine's service manager grants whatever access it is asked
// for, so the test answers in its place: the program starts under this
// process as its debugger; at the loader's breakpoint (imports bound, no
// code of the program run yet) its import slot for OpenSCManagerW is
// pointed at a few bytes that refuse any access outside `allowed` (a NULL
// handle, as a denied open gives) and hand every other call to the real
// function; then the debugger lets go. Only that process is changed: a
// copy it starts meets the real service manager.
#pragma once
#include <windows.h>
#include <string>

// What a standard user may open the service manager with on Windows:
// enough for queryServiceState, not for the administrator probe.
const DWORD userServiceManagerAccess =
    SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS | STANDARD_RIGHTS_READ;

// Starts exe with this full command line (its first token may name
// anything) and the service manager limited to `allowed` (0: no open at
// all succeeds). False, with the reason in *why, when the process could not
// be started or changed; it is killed then. errorOutput, when given, is
// its standard error (an inheritable handle).
bool startWithoutAdminRights(const std::wstring &exe, const std::wstring &commandLine, DWORD allowed,
                             PROCESS_INFORMATION *started, std::string *why, HANDLE errorOutput = NULL);

// The full path of the image a process runs, "" when it can't be read.
std::wstring processImagePath(DWORD processId);
// The command line a process was started with, read from its process
// parameters; "" when it can't be read.
std::wstring processCommandLine(DWORD processId);
