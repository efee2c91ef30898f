// Process-wide values of the window process, set at start-up.
#pragma once
#include <windows.h>
#include "names.h"

extern int programArgCount;  // 1 until the command line is split
extern LPWSTR *programArgs;
extern int adminRights;

// The running program's own file (the install copies it, the elevated
// restart starts it): argument 0 is whatever the starter put there. False
// when the path does not fit whole.
enum { programPathSize = 1024 };
inline bool programFilePath(wchar_t *path, DWORD size)
{
    SetLastError(0);
    DWORD length = GetModuleFileNameW(NULL, path, size);
    return length != 0 && length < size && GetLastError() != ERROR_INSUFFICIENT_BUFFER;
}
