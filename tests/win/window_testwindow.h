// Creating the control window in the test process, as the program does.
#pragma once
#include <windows.h>
#include <string>

// Registers the class (once) and creates the main window with the
// program's own caption, styles and size; not shown.
HWND createTestWindow();
// Sends WM_CLOSE and pumps messages until the window is gone.
void closeTestWindow(HWND window);
// Pumps this thread's messages for about ms milliseconds.
void pumpMessages(int ms);
std::wstring controlText(HWND window, int id);
// Property names left on the window when WM_NCDESTROY arrived, last destruction.
extern std::wstring propsAtNcDestroy;
// Whether the refresh timer was still set when WM_DESTROY arrived, last destruction.
extern bool refreshTimerAtDestroy;
