// The control window: layout (layout.cpp) and refresh/commands (refresh.cpp).
#pragma once
#include <windows.h>

extern int screenDpi;

LRESULT CALLBACK mainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT refreshWindow(HWND window);                 // WM_TIMER 1000
LRESULT runCommand(HWND window, int id);            // WM_COMMAND BN_CLICKED
