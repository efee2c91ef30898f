// The arithmetic of placing the main window: centre it on the desktop,
// then pull it back inside the work area. Portable, so the native tests
// cover it; entry.cpp does the moves.
#pragma once
#include <stdint.h>

struct PlacementRect {
    int32_t left, top, right, bottom;
};

// Top-left corner that centres window on desktop (halves truncated
// toward zero).
void centreWindowRect(const PlacementRect *desktop, const PlacementRect *window, int32_t *left, int32_t *top);

// Top-left corner for a window at `window` so that it stays inside the
// work area: 8 pixels in from the right or bottom edge it crosses, and
// never at or left of / above screen coordinate 0 (then 8).
void keepWindowInWorkArea(const PlacementRect *window, const PlacementRect *workArea, int32_t *left, int32_t *top);
