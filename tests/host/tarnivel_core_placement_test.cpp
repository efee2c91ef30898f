// The main window's placement over a table of desktops and work areas.
#include <gtest/gtest.h>
#include "placement.h"

namespace {

struct PlacementCase {
    const char *name;
    PlacementRect desktop, workArea;
    int32_t width, height;
    int32_t left, top;  // where the window ends up
};

// Runs both steps as the program does: centre, then keep inside the work
// area, with the window's size unchanged by the first move.
void place(const PlacementCase &c, int32_t *left, int32_t *top)
{
    PlacementRect window = {16, 16, 16 + c.width, 16 + c.height};
    int32_t x, y;
    centreWindowRect(&c.desktop, &window, &x, &y);
    PlacementRect centred = {x, y, x + c.width, y + c.height};
    keepWindowInWorkArea(&centred, &c.workArea, left, top);
}

const PlacementCase placementCases[] = {
    // Work area as large as the screen: the centred place stands.
    {"centred", {0, 0, 1280, 1024}, {0, 0, 1280, 1024}, 300, 288, 490, 368},
    // Odd remainders are truncated: (1280 - 301) / 2 = 489.
    {"centred odd", {0, 0, 1280, 1024}, {0, 0, 1280, 1024}, 301, 289, 489, 367},
    {"taskbar bottom, no overlap", {0, 0, 1280, 1024}, {0, 0, 1280, 994}, 300, 288, 490, 368},
    // A tall window reaches into a bottom taskbar: moved up until its bottom
    // edge is 8 inside (50 - 30 - 8).
    {"taskbar bottom", {0, 0, 800, 600}, {0, 0, 800, 520}, 300, 500, 250, 12},
    // A wide window reaches into a right taskbar: 70 - 30 - 8.
    {"taskbar right", {0, 0, 800, 600}, {0, 0, 700, 600}, 660, 288, 32, 156},
    // Larger than the screen: centring gives negative corners, then 8, 8.
    {"larger than the screen", {0, 0, 640, 480}, {0, 0, 640, 440}, 700, 500, 8, 8},
    // A left or top work area edge is not the reference: 8 is absolute.
    {"taskbar left, larger", {0, 0, 640, 480}, {100, 0, 640, 480}, 700, 300, 8, 90},
    // Desktop with negative coordinates: a corner at or left of 0 becomes 8.
    {"negative desktop", {-1280, -100, 0, 924}, {-1280, -100, 0, 924}, 300, 288, 8, 268},
    {"negative desktop, right part", {-200, 0, 1080, 1024}, {-200, 0, 1080, 1024}, 300, 288, 290, 368},
};

TEST(Placement, Table)
{
    for (const PlacementCase &c : placementCases) {
        int32_t left = -1, top = -1;
        place(c, &left, &top);
        EXPECT_EQ(c.left, left) << c.name;
        EXPECT_EQ(c.top, top) << c.name;
    }
}

TEST(Placement, CentreTruncatesTowardZeroForNegativeHalves)
{
    PlacementRect desktop = {0, 0, 100, 100};
    PlacementRect window = {0, 0, 103, 105};
    int32_t left, top;
    centreWindowRect(&desktop, &window, &left, &top);
    EXPECT_EQ(-1, left);  // -3 / 2
    EXPECT_EQ(-2, top);   // -5 / 2
}

TEST(Placement, KeepOnlyPullsBackWindowsThatStartRightOfOrBelowZero)
{
    PlacementRect workArea = {0, 0, 800, 560};
    // Corner at 0: the pull is skipped and 0 becomes 8.
    PlacementRect window = {0, 0, 900, 600};
    int32_t left, top;
    keepWindowInWorkArea(&window, &workArea, &left, &top);
    EXPECT_EQ(8, left);
    EXPECT_EQ(8, top);
    // Exactly at the right edge: no move.
    PlacementRect flush = {500, 260, 800, 560};
    keepWindowInWorkArea(&flush, &workArea, &left, &top);
    EXPECT_EQ(500, left);
    EXPECT_EQ(260, top);
    // One pixel over: moved to 8 inside.
    PlacementRect over = {501, 261, 801, 561};
    keepWindowInWorkArea(&over, &workArea, &left, &top);
    EXPECT_EQ(492, left);
    EXPECT_EQ(252, top);
}

}  // namespace
