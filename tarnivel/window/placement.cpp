// Placing the main window on the desktop and inside the work area.
#include "placement.h"

enum { placementMargin = 8 };

void centreWindowRect(const PlacementRect *desktop, const PlacementRect *window, int32_t *left, int32_t *top)
{
    // Only the window's size counts, not where it now lies: a desktop from 0 to 1024 and a window
    // 300 wide give left = 362.
    int32_t desktopWidth = desktop->right - desktop->left;
    int32_t desktopHeight = desktop->bottom - desktop->top;
    int32_t windowWidth = window->right - window->left;
    int32_t windowHeight = window->bottom - window->top;
    *left = desktop->left + (desktopWidth - windowWidth) / 2;
    *top = desktop->top + (desktopHeight - windowHeight) / 2;
}

void keepWindowInWorkArea(const PlacementRect *window, const PlacementRect *workArea, int32_t *left, int32_t *top)
{
    int32_t x = window->left;
    int32_t y = window->top;
    // For example, x = 800, right = 1100 and a work area ending at 1024 give 800 - 76 - 8 = 716.
    if (x > 0 && window->right > workArea->right)
        x = x - (window->right - workArea->right) - placementMargin;
    if (y > 0 && window->bottom > workArea->bottom)
        y = y - (window->bottom - workArea->bottom) - placementMargin;
    // Absolute screen coordinates, not offsets from the work area.
    if (x <= 0)
        x = placementMargin;
    // Tested after the pull back, so a window too tall for the work area keeps its top on the
    // screen.
    if (y <= 0)
        y = placementMargin;
    *left = x;
    *top = y;
}
