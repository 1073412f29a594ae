/*
 * Checks the arithmetic that puts windows on a display and decides when their size has to change.
 * Most tests pass plain rectangles and sizes and compare with results worked out by hand, on two
 * made-up displays side by side, so no real screen affects them. The last test alone moves a
 * QWindow, on the primary screen, and takes its expected values from that screen's available area.
 */
#include "app/window/WindowPlacement.h"
#include "app/window/WindowOpening.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <gtest/gtest.h>

using namespace tavik;

namespace {

const QRect screen(0, 0, 1440, 900);
// Begins at x 1440, so a calculation that forgets the display's own origin fails on it.
const QRect secondScreen(1440, 0, 1920, 1080);

// The name becomes part of the test's name, where googletest accepts only letters, digits and
// underscores and wants no duplicates.
struct ClampCase {
    const char *name;
    QRect rect;
    QRect bounds;
    QRect expected;
};

class ClampTest : public ::testing::TestWithParam<ClampCase> {};

TEST_P(ClampTest, KeepsTheSizeAndPullsThePanelOntoTheDisplay)
{
    EXPECT_EQ(WindowPlacement::clamped(GetParam().rect, GetParam().bounds), GetParam().expected);
}

// The furthest allowed corner is the display's far edge less the panel's size: 1440 - 760 = 680
// across and 900 - 220 = 680 down; on the second display 1440 + 1920 - 760 = 2600 and 1080 - 220 =
// 860. A panel larger than the display keeps its size and starts at the near edge: 1440 - 1600
// would give -160, but 0 is expected.
INSTANTIATE_TEST_SUITE_P(
    WindowPlacement, ClampTest,
    ::testing::Values(
        ClampCase{"inside", {100, 100, 760, 220}, screen, {100, 100, 760, 220}},
        ClampCase{"past_the_right_edge", {900, 100, 760, 220}, screen, {680, 100, 760, 220}},
        ClampCase{"past_the_bottom_edge", {100, 800, 760, 220}, screen, {100, 680, 760, 220}},
        ClampCase{"above_and_left", {-50, -30, 760, 220}, screen, {0, 0, 760, 220}},
        ClampCase{"exactly_at_the_far_corner", {680, 680, 760, 220}, screen, {680, 680, 760, 220}},
        ClampCase{"wider_than_the_display", {300, 100, 1600, 220}, screen, {0, 100, 1600, 220}},
        ClampCase{"taller_than_the_display", {100, 300, 760, 1000}, screen, {100, 0, 760, 1000}},
        ClampCase{"dragged_to_the_second_display", {3300, 1000, 760, 220}, secondScreen, {2600, 860, 760, 220}}),
    [](const auto &info) { return std::string(info.param.name); });

struct ContentCase {
    const char *name;
    QSizeF wanted;
    QSize content;
    bool differs;
};

class ContentSizeTest : public ::testing::TestWithParam<ContentCase> {};

// The limit itself counts as a difference: 760.4 against 760 is the same size, 760.5 is another.
// One dimension is enough, and smaller counts like larger, as 219.5 against 220 shows.
TEST_P(ContentSizeTest, HalfAPointInEitherDirectionCounts)
{
    EXPECT_EQ(WindowPlacement::differsFromContent(GetParam().wanted, GetParam().content), GetParam().differs);
}

INSTANTIATE_TEST_SUITE_P(WindowPlacement, ContentSizeTest,
                         ::testing::Values(ContentCase{"equal", {760, 220}, {760, 220}, false},
                                           ContentCase{"both_within", {760.4, 219.6}, {760, 220}, false},
                                           ContentCase{"width_half", {760.5, 220}, {760, 220}, true},
                                           ContentCase{"height_half", {760, 219.5}, {760, 220}, true},
                                           ContentCase{"new_stage_height", {760, 145}, {760, 220}, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(WindowPlacementTest, GrowsDownwardsFromTheTopLeftCorner)
{
    EXPECT_EQ(WindowPlacement::resizedKeepingTopLeft({200, 150, 760, 220}, {760, 365}), QRect(200, 150, 760, 365));
    // Wider and lower at once: each dimension follows the new size on its own while the corner
    // stays.
    EXPECT_EQ(WindowPlacement::resizedKeepingTopLeft({200, 150, 760, 365}, {900, 145}), QRect(200, 150, 900, 145));
}

TEST(WindowPlacementTest, ADemoWindowSitsInsetFromItsDisplaysTopLeftCorner)
{
    EXPECT_EQ(WindowPlacement::previewPosition(screen), QPoint(120, 120));
    // The inset is added to the display's origin: 1440 + 120 = 1560.
    EXPECT_EQ(WindowPlacement::previewPosition(secondScreen), QPoint(1560, 120));
}

TEST(WindowPlacementTest, OnlyTheLiveMeetingLayoutGrowsWithoutLimit)
{
    const QSize normal(1200, 900);
    EXPECT_EQ(WindowPlacement::liveMaximumSize(true, normal), QSize(1200, WindowPlacement::unbounded));
    EXPECT_EQ(WindowPlacement::liveMaximumSize(false, normal), normal);
}

// A popover asked to open below its button near the screen's bottom right corner opens inside the
// screen's available area, as close to where it was asked as it fits.
TEST(WindowOpeningTest, APopoverOpensInsideTheAvailableArea)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(screen);
    const QRect area = screen->availableGeometry();
    QWindow popover;
    popover.resize(360, 420);
    WindowOpening opening;

    opening.placeAt(&popover, area.topLeft() + QPoint(40, 30));
    EXPECT_EQ(popover.position(), area.topLeft() + QPoint(40, 30)) << "where it fits, where it was asked";

    opening.placeAt(&popover, area.bottomRight() - QPoint(100, 50));
    // Only 100 by 50 pixels were left for a popover of 360 by 420, so it moves on both axes until
    // its corner meets the area's. Both sides use QRect's convention, where bottomRight() is the
    // last pixel inside.
    EXPECT_EQ(popover.geometry().bottomRight(), area.bottomRight());

    opening.placeAt(&popover, area.topLeft() - QPoint(30, 20));
    EXPECT_EQ(popover.position(), area.topLeft());
}

} // namespace
