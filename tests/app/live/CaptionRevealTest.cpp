#include "app/live/CaptionReveal.h"
#include "core/util/Clock.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tavik;

namespace {

// What the screen shows after each step of 18 ms, starting with the moment the new text arrives.
struct RevealCase {
    const char *name;
    QString shown;
    QString target;
    QStringList frames;
};

class CaptionRevealTable : public ::testing::TestWithParam<RevealCase> {};

// Brings `reveal` to show `text` at once, as an earlier caption would have left it.
void showAtOnce(CaptionReveal &reveal, const QString &text)
{
    reveal.setAnimatesReveal(false);
    reveal.setText(text);
    reveal.setAnimatesReveal(true);
}

TEST_P(CaptionRevealTable, KeepsTheCommonPrefixAndRevealsOneClusterPerStep)
{
    const RevealCase &row = GetParam();
    VirtualClock clock;
    CaptionReveal reveal(clock);
    showAtOnce(reveal, row.shown);
    ASSERT_EQ(reveal.visibleText(), row.shown);

    reveal.setText(row.target);
    QStringList frames{reveal.visibleText()};
    for (int step = 1; step < row.frames.size() + 2; ++step) {
        clock.advance(18ms);
        if (reveal.visibleText() != frames.constLast())
            frames.append(reveal.visibleText());
    }
    EXPECT_EQ(frames, row.frames);
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

const QString thumbsUp = u"\U0001F44D\U0001F3FD"_s; // with a skin-tone modifier: one character

INSTANTIATE_TEST_SUITE_P(
    Captions, CaptionRevealTable,
    ::testing::Values(RevealCase{"growing", u"abcd"_s, u"abcdef"_s, {u"abcd"_s, u"abcde"_s, u"abcdef"_s}},
                      RevealCase{"corrected", u"abcx"_s, u"abcdef"_s, {u"abc"_s, u"abcd"_s, u"abcde"_s, u"abcdef"_s}},
                      RevealCase{"shrinking", u"abcdef"_s, u"abcd"_s, {u"abcd"_s}},
                      RevealCase{"unrelated", u"abc"_s, u"xy"_s, {u""_s, u"x"_s, u"xy"_s}},
                      RevealCase{"empty", u"abc"_s, u""_s, {u""_s}},
                      RevealCase{"chinese", u"你好"_s, u"你好世界"_s, {u"你好"_s, u"你好世"_s, u"你好世界"_s}},
                      RevealCase{"cluster", u""_s, thumbsUp + u"a"_s, {u""_s, thumbsUp, thumbsUp + u"a"_s}},
                      RevealCase{"combining mark", u"e"_s, u"e\u0301x"_s, {u""_s, u"e\u0301"_s, u"e\u0301x"_s}}),
    [](const auto &info) {
        QString name = QString::fromLatin1(info.param.name);
        name.replace(u' ', u'_');
        return name.toStdString();
    });

TEST(CaptionReveal, ShowsEveryTextAtOnceWithoutAnimation)
{
    // Reduced motion, or the reveal turned off by the caller.
    for (const bool reduceMotion : {true, false}) {
        VirtualClock clock;
        CaptionReveal reveal(clock);
        reveal.setReduceMotion(reduceMotion);
        reveal.setAnimatesReveal(reduceMotion); // one of the two is enough
        reveal.setText(u"第一句"_s);
        EXPECT_EQ(reveal.visibleText(), u"第一句"_s);
        reveal.setText(u"第二句话"_s);
        EXPECT_EQ(reveal.visibleText(), u"第二句话"_s);
    }
}

TEST(CaptionReveal, TurningTheRevealOffShowsTheWholeTargetAndStopsTyping)
{
    VirtualClock clock;
    CaptionReveal reveal(clock);
    reveal.setText(u"abcdef"_s);
    clock.advance(40ms);
    EXPECT_EQ(reveal.visibleText(), u"ab"_s);

    reveal.setAnimatesReveal(false);
    EXPECT_EQ(reveal.visibleText(), u"abcdef"_s);
    QCoreApplication::processEvents();
    clock.advance(200ms);
    EXPECT_EQ(reveal.visibleText(), u"abcdef"_s);

    // Turned on again, it waits for the next caption.
    reveal.setAnimatesReveal(true);
    EXPECT_EQ(reveal.visibleText(), u"abcdef"_s);
    reveal.setText(u"abcdefg"_s);
    EXPECT_EQ(reveal.visibleText(), u"abcdef"_s);
    clock.advance(18ms);
    EXPECT_EQ(reveal.visibleText(), u"abcdefg"_s);
}

TEST(CaptionReveal, ANewTargetMidRevealContinuesFromWhatIsShown)
{
    VirtualClock clock;
    CaptionReveal reveal(clock);
    reveal.setText(u"abcdefgh"_s);
    clock.advance(50ms);
    EXPECT_EQ(reveal.visibleText(), u"ab"_s);

    reveal.setText(u"abXYZ"_s);
    QCoreApplication::processEvents(); // the cancelled reveal ends
    EXPECT_EQ(reveal.visibleText(), u"ab"_s);
    clock.advance(18ms);
    EXPECT_EQ(reveal.visibleText(), u"abX"_s);
    clock.advance(36ms);
    EXPECT_EQ(reveal.visibleText(), u"abXYZ"_s);
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

// A source line and its translation revealed at the same time change in the same frames: one
// tick for both, and one that started later joins it instead of drawing in between.
TEST(CaptionReveal, RevealsRunningTogetherShareOneTick)
{
    VirtualClock clock;
    const auto start = clock.monotonicNow();
    CaptionReveal source(clock);
    CaptionReveal translation(clock);
    QList<qint64> changedAt;
    for (CaptionReveal *reveal : {&source, &translation}) {
        QObject::connect(reveal, &CaptionReveal::visibleTextChanged, [&] {
            const qint64 at =
                std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonicNow() - start).count();
            if (!changedAt.contains(at))
                changedAt.append(at);
        });
    }

    source.setText(u"abcd"_s);
    clock.advance(9ms);
    translation.setText(u"你好"_s);
    EXPECT_EQ(clock.sleeperCount(), 1u);
    clock.advance(9ms);
    EXPECT_EQ(source.visibleText(), u"a"_s);
    EXPECT_EQ(translation.visibleText(), u"你"_s);
    clock.advance(100ms);
    EXPECT_EQ(source.visibleText(), u"abcd"_s);
    EXPECT_EQ(translation.visibleText(), u"你好"_s);
    EXPECT_EQ(changedAt, (QList<qint64>{18, 36, 54, 72}));
    EXPECT_EQ(clock.sleeperCount(), 0u) << "no tick once every reveal is done";

    // A reveal that goes away mid-way leaves the other one on the tick.
    {
        CaptionReveal leaving(clock);
        leaving.setText(u"xyz"_s);
        source.setText(u"abcdef"_s);
        clock.advance(18ms);
    }
    clock.advance(18ms);
    EXPECT_EQ(source.visibleText(), u"abcdef"_s);
    clock.advance(18ms);
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

} // namespace
