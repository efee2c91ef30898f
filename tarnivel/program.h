// Process-wide values of the window process, set at start-up.
#pragma once
#include <windows.h>
#include "names.h"

extern int programArgCount;  // 1 until the command line is split
extern LPWSTR *programArgs;
extern int adminRights;
