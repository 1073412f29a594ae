/*
 * Checks that the live toolbar hides three seconds after the last activity, stays while the
 * pointer rests in it, and reappears on new activity. Time comes from a VirtualClock, so it moves
 * only when a test advances it and the limits can be checked to the millisecond. A parameterised
 * table covers the timings, and fixture tests cover the single countdown, the change signal and
 * cancelling. Each test ends by cancelling the countdown and running the event loop while clock
 * and controller still exist.
 */
#include "app/live/LiveToolbarVisibilityController.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace tavik;

namespace {

class LiveToolbarVisibilityControllerTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        controller.cancelHide();
        QCoreApplication::processEvents(); // cancelled countdowns end
    }

    // Steps through virtual time and answers when the toolbar was hidden, relative to now.
    std::optional<std::chrono::milliseconds> hiddenWithin(std::chrono::milliseconds span)
    {
        // Looks before it advances, so a toolbar that is already hidden answers 0. The answer is
        // rounded up to the 100 ms step: a hide after 2950 ms would be reported as 3000.
        for (auto t = 0ms; t <= span; t += 100ms) {
            if (!controller.isVisible())
                return t;
            clock.advance(100ms);
        }
        return std::nullopt;
    }

    // Declared before the controller that is built on it, so it is also destroyed after it.
    VirtualClock clock;
    LiveToolbarVisibilityController controller{clock};
};

struct Activity {
    std::chrono::milliseconds at;
    // Empty leaves the pointer where the previous activity put it.
    std::optional<bool> pointerInside; // written just before the activity
};

struct HideCase {
    const char *name;
    std::vector<Activity> activities;
    // The test measures from its own start, which is the same moment because each case has its
    // first activity at 0 ms.
    std::optional<std::chrono::milliseconds> hiddenAt; // from the first activity; none: stays
};

class ToolbarHideTable : public ::testing::TestWithParam<HideCase> {};

TEST_P(ToolbarHideTable, HidesThreeSecondsAfterTheLastActivity)
{
    const HideCase &row = GetParam();
    VirtualClock clock;
    LiveToolbarVisibilityController controller(clock);
    auto now = 0ms;
    std::optional<std::chrono::milliseconds> hiddenAt;
    auto runUntil = [&](std::chrono::milliseconds until) {
        while (now < until) {
            clock.advance(10ms);
            now += 10ms;
            // Keeps the first 10 ms tick at which the toolbar is found hidden; later ticks must
            // not move it.
            if (!controller.isVisible() && !hiddenAt)
                hiddenAt = now;
        }
    };
    for (const Activity &activity : row.activities) {
        runUntil(activity.at);
        if (activity.pointerInside)
            controller.setPointerInsideToolbar(*activity.pointerInside);
        controller.noteActivity();
        // An activity that brings the toolbar back voids the earlier hide. In
        // shown_again_after_hiding the hide at 3000 ms is dropped at 4000 ms, and 7000 ms is
        // recorded instead.
        if (controller.isVisible())
            hiddenAt.reset();
    }
    // Twenty seconds is far beyond the three second delay, so an empty hiddenAt means the toolbar
    // stayed and not that the run was too short.
    runUntil(row.activities.back().at + 20s);
    EXPECT_EQ(hiddenAt, row.hiddenAt);
    controller.cancelHide();
    QCoreApplication::processEvents();
}

INSTANTIATE_TEST_SUITE_P(Timings, ToolbarHideTable,
                         ::testing::Values(HideCase{"one_activity", {{0ms, {}}}, 3000ms},
                                           HideCase{"activity_at_0_and_2s", {{0ms, {}}, {2000ms, {}}}, 5000ms},
                                           HideCase{"pointer_rests_in_toolbar", {{0ms, true}}, std::nullopt},
                                           HideCase{"pointer_leaves_toolbar", {{0ms, true}, {7000ms, false}}, 10000ms},
                                           HideCase{"shown_again_after_hiding", {{0ms, {}}, {4000ms, {}}}, 7000ms}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(LiveToolbarVisibilityControllerTest, ManyActivitiesArmOneCountdown)
{
    // The last of the 50 activities falls at 980 ms and the loop ends at 1000 ms, so the hide is
    // due at 3980 ms. Advancing 2979 ms stops one millisecond short of it. One sleeper shows that
    // activities do not pile up countdowns.
    for (int i = 0; i < 50; ++i) {
        controller.noteActivity();
        clock.advance(20ms);
    }
    EXPECT_EQ(clock.sleeperCount(), 1u);
    // The last activity was 20 ms ago.
    clock.advance(2979ms);
    EXPECT_TRUE(controller.isVisible());
    clock.advance(1ms);
    EXPECT_FALSE(controller.isVisible());
}

TEST_F(LiveToolbarVisibilityControllerTest, PublishesVisibilityOnlyWhenItChanges)
{
    QSignalSpy changes(&controller, &LiveToolbarVisibilityController::isVisibleChanged);
    controller.noteActivity();
    controller.noteActivity();
    // The toolbar starts visible, so these activities change nothing. Hiding and showing it again
    // then make the two signals.
    EXPECT_EQ(changes.count(), 0);
    clock.advance(3s);
    EXPECT_FALSE(controller.isVisible());
    controller.noteActivity();
    EXPECT_EQ(changes.count(), 2);
}

TEST_F(LiveToolbarVisibilityControllerTest, CancelHideKeepsTheVisibilityAndStopsTheCountdown)
{
    controller.setPointerInsideToolbar(true);
    controller.noteActivity();
    controller.cancelHide();
    // Cancelling also forgets the pointer, so below it is the stopped countdown alone that keeps
    // the toolbar visible.
    EXPECT_FALSE(controller.isPointerInsideToolbar());
    EXPECT_FALSE(controller.isHideScheduled());
    QCoreApplication::processEvents();
    clock.advance(10s);
    EXPECT_TRUE(controller.isVisible());

    controller.noteActivity();
    clock.advance(3s);
    ASSERT_FALSE(controller.isVisible());
    // Cancelling while hidden must not bring the toolbar back.
    controller.cancelHide();
    clock.advance(10s);
    EXPECT_FALSE(controller.isVisible());
}

TEST_F(LiveToolbarVisibilityControllerTest, ActivityRightAfterCancelStartsAFreshCountdown)
{
    controller.noteActivity();
    clock.advance(2s);
    controller.cancelHide();
    // No event loop turn comes between the cancel and this activity, so the old countdown may not
    // have ended yet. Were it still in effect, the toolbar would hide after the 1 s it had left
    // and not after the full 3 s.
    controller.noteActivity();
    EXPECT_TRUE(controller.isHideScheduled());
    EXPECT_EQ(hiddenWithin(4s), 3000ms);
}

} // namespace
