// Process-wide values of the window process, set at start-up.
#pragma once
#include <windows.h>

extern int programArgCount;       // 1 until the command line is split
extern LPWSTR *programArgs;
extern int adminRights;

// The title of the program's window and message boxes.
#define programTitle L"Сторожевой таймер"
