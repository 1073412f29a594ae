/*
 * Checks two halves of one decision: reading traits from a real window, and deciding from a list
 * of traits whether the process ends once the last window closes. The table feeds hand-made traits
 * to the decision, so it needs no windows, and the last test runs a marked QWindow through both
 * steps.
 */
#include "app/shell/AppDelegate.h"
#include "app/window/PinnedWindowPolicy.h"

#include <QVariant>
#include <QWindow>

#include <gtest/gtest.h>

using namespace tavik;

namespace {

constexpr int floating = PinnedWindowPolicy::pinnedLevel;
// The table alters this mask: clearing 0x1 or setting 0x2 must each give a different value, so bit
// 0 has to be set here and bit 1 clear.
constexpr quint64 pinned = PinnedWindowPolicy::pinnedCollectionBehavior;

struct QuitCase {
    const char *name;
    QList<WindowTraits> windows;
    bool terminates;
};

class QuitRuleTest : public ::testing::TestWithParam<QuitCase> {};

TEST_P(QuitRuleTest, OnlyAVisiblePinnedPanelKeepsTheProcess)
{
    EXPECT_EQ(AppDelegate::applicationShouldTerminateAfterLastWindowClosed(GetParam().windows), GetParam().terminates);
}

// A single visible window with the exact level and mask is enough for false, wherever it stands in
// the list.
INSTANTIATE_TEST_SUITE_P(
    AppDelegate, QuitRuleTest,
    ::testing::Values(
        QuitCase{"no_windows", {}, true}, QuitCase{"closed_main_window", {{false, 0, 0}}, true},
        QuitCase{"pinned_caption_panel", {{false, 0, 0}, {true, floating, pinned}}, false},
        QuitCase{"hidden_pinned_panel", {{false, floating, pinned}}, true},
        QuitCase{"behaviour_missing_a_flag", {{true, floating, pinned & ~quint64(0x1)}}, true},
        QuitCase{"behaviour_with_one_more_flag", {{true, floating, pinned | 0x2}}, true},
        QuitCase{"normal_level", {{true, 0, pinned}}, true},
        QuitCase{"unpinned_status_panel", {{true, floating, 0x1}}, true},
        QuitCase{"pinned_panel_after_others", {{true, 0, 0}, {true, floating, 0x1}, {true, floating, pinned}}, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(AppDelegateTest, ReadsTheTraitsAPanelMarksOnItsWindow)
{
    // Not shown yet, so the first comparison expects isVisible to be false.
    QWindow window;
    window.setProperty(PinnedWindowPolicy::levelProperty, floating);
    window.setProperty(PinnedWindowPolicy::collectionBehaviorProperty, QVariant::fromValue(pinned));

    EXPECT_EQ(AppDelegate::traitsOf(window), (WindowTraits{false, floating, pinned}));
    window.show();
    EXPECT_TRUE(AppDelegate::traitsOf(window).isVisible);
    EXPECT_FALSE(AppDelegate::applicationShouldTerminateAfterLastWindowClosed({AppDelegate::traitsOf(window)}));
}

} // namespace
