// The control window: layout (layout.cpp) and refresh/commands (refresh.cpp).
#pragma once
#include <windows.h>

// Control ids; 0 marks labels and the delays frame, never addressed again.
enum {
    idDeviceField = 1,
    idResetCountdown = 2,
    idAutostartCountdown = 3,
    idPressReset = 4,
    idRestart = 5,
    idFeed = 6,
    idTurnOff = 7,
    idTriggered = 8,
    idStoredAutostart = 9,
    idStoredReset = 10,
    idErase = 11,
    idNewResetDelay = 12,
    idNewAutostartDelay = 13,
    idWrite = 14,
    idServiceGroup = 21,
    idServiceInstall = 22,
    idServiceRun = 23,
    idElevate = 24,
    idStrip = 25,
};

enum { refreshTimerId = 1000, refreshIntervalMs = 1000 };

// The size the window is created with, in 96-dpi units.
enum { windowWidth = 300, windowHeight = 288 };

extern int screenDpi;
extern int readDeviceDirectly;

LRESULT CALLBACK mainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The refresh timer's tick: reads the service state and the status.
LRESULT refreshWindow(HWND window);
// A click on the control with this id.
LRESULT runCommand(HWND window, int id);
