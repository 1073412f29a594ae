/*
 * Exercises PinnedWindowPolicy within the test process, using plain windows: which of main window
 * and panel is visible, what geometry and size limits they have, and when the teardown callback is
 * told. The fixture attaches a visible main window, counts the panels its factory makes and
 * records the teardown reasons. The tests then pin and go on to resize, unpin, detach, close or
 * replace the main window. Results are expected as soon as a call returns, except that the main
 * window is hidden only once the panel is on screen.
 */
#include "app/window/PinnedWindowPolicy.h"
#include "app/shell/AppDelegate.h"
#include "WaitFor.h"

#include <QCoreApplication>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

class PinnedWindowPolicyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Inside the offscreen display (800 × 600), so that no clamping moves the panel.
        primary.setGeometry(20, 80, 760, 220);
        primary.show();
        policy.setPanelFactory([this] {
            ++panelsMade;
            return std::make_unique<QWindow>();
        });
        policy.setPinTeardown([this](const QString &reason) { teardowns.append(reason); });
        policy.attach(&primary);
    }

    QWindow primary;
    PinnedWindowPolicy policy;
    int panelsMade = 0;
    QStringList teardowns;
};

TEST_F(PinnedWindowPolicyTest, PinningMovesTheStageIntoALockedFloatingPanelAtTheMainWindowsCorner)
{
    policy.setPinned(true, true);
    QWindow *panel = policy.panel();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(policy.isPinned());
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(primary.isVisible()) << "until the panel is on screen";
    EXPECT_TRUE(tavik::test::waitFor([&] { return !primary.isVisible(); })) << "hidden, not closed";
    EXPECT_EQ(panel->geometry(), QRect(primary.geometry().topLeft(), QSize(760, 220))) << "at the content's corner";
    EXPECT_EQ(panel->flags(), PinnedWindowPolicy::panelFlags);
    // Equal minimum and maximum heights are what lock the height at 220, while the width has a
    // lower limit of 600 and a very large upper one.
    EXPECT_EQ(panel->minimumSize(), QSize(600, 220));
    EXPECT_EQ(panel->maximumHeight(), 220) << "wider at will, never taller or shorter";
    EXPECT_GT(panel->maximumWidth(), 10000);
    EXPECT_TRUE(policy.validatePinnedConfiguration(*panel));
    EXPECT_EQ(policy.targetFrame(), panel->geometry());
    EXPECT_EQ(policy.targetScreenID(), 1u) << "offscreen displays count from 1";

    // The quit rule reads the panel's traits from the window, never from the window system.
    EXPECT_FALSE(AppDelegate::applicationShouldTerminateAfterLastWindowClosed(
        {AppDelegate::traitsOf(primary), AppDelegate::traitsOf(*panel)}));

    // A second panel would replace the one whose pointer is held here, so the count must stay at
    // one.
    policy.setPinned(true, true);
    EXPECT_EQ(panelsMade, 1) << "pinning twice does nothing the second time";
}

TEST_F(PinnedWindowPolicyTest, UnpinningPutsTheMainWindowBackWhereItWasOnlyWhenAsked)
{
    policy.setPinned(false, true);
    EXPECT_TRUE(primary.isVisible()) << "unpinning when not pinned does nothing";

    policy.setPinned(true, true);
    // Moves the main window while it is pinned, so that a restore is told apart from leaving it
    // alone: with `true` it must return to the (20, 80, 760, 220) it had when pinned.
    primary.setGeometry(400, 300, 700, 200);
    policy.setPinned(false, true);
    EXPECT_FALSE(policy.panel());
    EXPECT_FALSE(policy.isPinned());
    EXPECT_TRUE(primary.isVisible());
    EXPECT_EQ(primary.geometry(), QRect(20, 80, 760, 220));
    EXPECT_FALSE(policy.targetFrame());

    policy.setPinned(true, true);
    // The same move with `false`: the geometry set here has to survive the unpin.
    primary.setGeometry(400, 300, 820, 560);
    policy.setPinned(false, false);
    EXPECT_TRUE(primary.isVisible());
    EXPECT_EQ(primary.geometry(), QRect(400, 300, 820, 560)) << "the frame is left to the caller";
    EXPECT_TRUE(teardowns.isEmpty()) << "an unpin is the model's own doing";
}

TEST_F(PinnedWindowPolicyTest, ANewContentSizeLocksANewHeightButHalfAPointLessChangesOnlyTheLimits)
{
    policy.setPinned(true, true);
    QWindow *panel = policy.panel();
    ASSERT_TRUE(panel);
    const QRect before = panel->geometry();

    // 760.4 and 219.6 each differ from 760 and 220 by 0.4, under the half point, so the geometry
    // stays. The new minimum width of 620 is applied all the same.
    policy.updateContentSize({760.4, 219.6}, {620, 0}, u"live-geometry"_s);
    EXPECT_EQ(panel->geometry(), before);
    EXPECT_EQ(panel->minimumWidth(), 620);

    // 145 is 75 less than 220, so the panel is resized. Its corner stays, and both height limits
    // move to the new value.
    policy.updateContentSize({760, 145}, {600, 145}, u"live-geometry"_s);
    EXPECT_EQ(panel->geometry(), QRect(before.topLeft(), QSize(760, 145)));
    EXPECT_EQ(panel->minimumHeight(), 145);
    EXPECT_EQ(panel->maximumHeight(), 145);
    EXPECT_EQ(policy.targetFrame(), panel->geometry());

    // A zero width, a negative height and a zero minimum width each make the whole update void.
    // The last pair carries a height of 365, which would show in the panel's size if it were used.
    for (const auto &[size, minimum] :
         {std::pair<QSizeF, QSizeF>{{0, 145}, {600, 145}}, {{760, -1}, {600, 145}}, {{760, 365}, {0, 365}}}) {
        policy.updateContentSize(size, minimum, u"live-geometry"_s);
        EXPECT_EQ(panel->size(), QSize(760, 145));
    }
}

// Two ways to have nothing to pin: no main window was attached, or the factory returns null. In
// the second case the main window must stay visible, since no panel takes its place.
TEST_F(PinnedWindowPolicyTest, NothingIsPinnedWithoutAMainWindowOfSizeOrAPanel)
{
    PinnedWindowPolicy unbound;
    unbound.setPanelFactory([] { return std::make_unique<QWindow>(); });
    unbound.setPinned(true, true);
    EXPECT_FALSE(unbound.isPinned());

    PinnedWindowPolicy faceless;
    faceless.setPanelFactory([] { return std::unique_ptr<QWindow>(); });
    faceless.attach(&primary);
    faceless.setPinned(true, true);
    EXPECT_FALSE(faceless.isPinned());
    EXPECT_TRUE(primary.isVisible());
}

TEST_F(PinnedWindowPolicyTest, ClosingTheMainWindowWhilePinnedClosesThePanelWithoutRestoringIt)
{
    policy.setPinned(true, true);
    ASSERT_TRUE(policy.panel());
    // Comes straight after pinning, while the main window is still waiting for the panel to
    // appear. The policy must drop both windows and report the reason exactly once.
    primary.close();
    EXPECT_FALSE(policy.panel());
    EXPECT_FALSE(policy.isPinned());
    EXPECT_FALSE(primary.isVisible());
    EXPECT_FALSE(policy.primaryWindow());
    EXPECT_EQ(teardowns, QStringList{u"primary-window-will-close"_s});
}

// detach() returns true here only when a pinned window was actually put back: not when nothing is
// pinned, and not when restoring is declined. It also lets go of the main window, so each round
// attaches it again.
TEST_F(PinnedWindowPolicyTest, DetachingPutsTheMainWindowBackAndTellsTheModel)
{
    EXPECT_FALSE(policy.detach(u"bridge-dismantled"_s, true));
    EXPECT_TRUE(teardowns.isEmpty()) << "nothing was pinned";

    policy.attach(&primary);
    policy.setPinned(true, true);
    EXPECT_TRUE(policy.detach(u"bridge-dismantled"_s, true));
    EXPECT_TRUE(primary.isVisible());
    EXPECT_FALSE(policy.panel());
    EXPECT_EQ(teardowns, QStringList{u"bridge-dismantled"_s});

    policy.attach(&primary);
    policy.setPinned(true, true);
    // Waits until the main window is really hidden; otherwise its being invisible after the detach
    // would not show that the detach left it alone.
    ASSERT_TRUE(tavik::test::waitFor([&] { return !primary.isVisible(); }));
    EXPECT_FALSE(policy.detach(u"bridge-dismantled"_s, false));
    EXPECT_FALSE(primary.isVisible());
    EXPECT_FALSE(policy.panel());
}

TEST_F(PinnedWindowPolicyTest, ReplacingTheMainWindowRestoresTheOldOne)
{
    policy.setPinned(true, true);
    QWindow other;
    // Attaching another window while pinned ends the pin first, so the old main window does not
    // stay hidden with no panel to stand in for it.
    policy.attach(&other);
    EXPECT_FALSE(policy.isPinned());
    EXPECT_TRUE(primary.isVisible());
    EXPECT_EQ(policy.primaryWindow(), &other);
}

} // namespace
