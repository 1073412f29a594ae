#include "app/live/AnimationPace.h"
#include "WaitFor.h"

#include <QElapsedTimer>
#include <QTest>
#include <QVariantAnimation>

#include <gtest/gtest.h>

#include <optional>

using namespace tavik;

namespace {

// A 240 ms animation, the live window's fades and scrolls, at either pace: it ends when and where it
// would at any pace, each step showing the real time elapsed; only the number of steps changes.
TEST(AnimationPaceTest, LivePaceTakesFewerStepsOfTheSameAnimation)
{
    AnimationPace::install();
    AnimationPace *pace = AnimationPace::installed();
    ASSERT_NE(pace, nullptr);
    for (const bool live : {false, true}) {
        SCOPED_TRACE(live ? "live" : "usual");
        std::optional<LiveAnimationPace> hold;
        if (live)
            hold.emplace();
        EXPECT_EQ(pace->interval(), live ? AnimationPace::liveInterval : AnimationPace::usualInterval);

        QVariantAnimation animation;
        animation.setStartValue(0.0);
        animation.setEndValue(1.0);
        animation.setDuration(240);
        int steps = 0;
        qint64 largestLag = 0;
        QElapsedTimer wall;
        QObject::connect(&animation, &QVariantAnimation::valueChanged, &animation, [&] {
            ++steps;
            largestLag = std::max(largestLag, std::abs(wall.elapsed() - animation.currentTime()));
        });
        wall.start();
        animation.start();
        ASSERT_TRUE(tavik::test::waitFor([&] { return animation.state() == QAbstractAnimation::Stopped; }));
        EXPECT_EQ(animation.currentValue().toDouble(), 1.0);
        // It counts from the driver's last step, which may come up to one step before the start.
        EXPECT_GE(wall.elapsed(), 240 - AnimationPace::liveInterval);
        // A step stands for the time that really passed, not for a fixed share of a frame (which
        // would leave a slower pace 120 ms behind at the end). The first step may wait a tick.
        EXPECT_LE(largestLag, 2 * AnimationPace::liveInterval + 4);
        // 240 ms at one step every liveInterval; a loaded machine takes fewer, never more.
        if (live) {
            EXPECT_LE(steps, 240 / AnimationPace::liveInterval + 2);
        }
    }
    // Holds nest: the live pace lasts until the last one goes.
    {
        LiveAnimationPace first;
        std::optional<LiveAnimationPace> second(std::in_place);
        second.reset();
        EXPECT_EQ(pace->interval(), AnimationPace::liveInterval);
    }
    EXPECT_EQ(pace->interval(), AnimationPace::usualInterval);
}

} // namespace
