// Stand-in window procedure, built only while window/layout.cpp does not
// define mainWindowProc yet (see CMakeLists.txt): an empty window that
// ends the message loop when it is destroyed.
#include <windows.h>
#include "window.h"

LRESULT CALLBACK mainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}
