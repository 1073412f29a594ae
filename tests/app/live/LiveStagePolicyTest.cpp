/*
 * Checks the free functions that turn meeting state and pixel measures into the live stage's
 * layout, scrolling, toolbar contents, texts and button looks. The larger tests walk a local table
 * of inputs and expected results and stream the row's input into the failure message, so a broken
 * row can be found without a debugger. There is no fixture and no state shared between tests, so
 * they can run in any order. The rows sit on or beside the limits of each rule, which makes a
 * shifted threshold or a changed rounding show up as one failing row.
 */
#include "app/live/LiveStagePolicy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;
using namespace tavik;
using namespace tavik::LiveStagePolicy;

namespace {

TEST(LiveStagePolicy, HistoryHeightLeavesRoomForTheNoticeRowAndNeverFallsBelowOneRow)
{
    struct Row {
        double available;
        bool notice;
        double height;
    };
    // The height is the available space less 4, and less another 50 while the notice shows: 300
    // gives 296, or 246 with the notice. With 60 and a notice only 6 would be left, so the floor
    // of 50 takes over, as it does for 0 and 2.
    for (const Row &row : {Row{300, false, 296}, Row{300, true, 246}, Row{60, false, 56}, Row{60, true, 50},
                           Row{0, false, 50}, Row{2, true, 50}}) {
        EXPECT_EQ(historyHeight(row.available, row.notice), row.height) << row.available << " " << row.notice;
    }
}

TEST(LiveStagePolicy, BrowsingStartsTwoHundredPixelsAboveTheBottom)
{
    struct Row {
        double contentMaxY;
        double distance;
        bool browsing;
    };
    // With a viewport of 296 the distance is contentMaxY less 296, held at zero when the content
    // is shorter, as for 100. The pair 495 and 496 marks the limit: a distance of 199 still
    // follows the bottom, while exactly 200 counts as browsing.
    for (const Row &row :
         {Row{296, 0, false}, Row{100, 0, false}, Row{495, 199, false}, Row{496, 200, true}, Row{2000, 1704, true}}) {
        const double distance = distanceFromBottom(row.contentMaxY, 296);
        EXPECT_EQ(distance, row.distance) << row.contentMaxY;
        EXPECT_EQ(isBrowsing(distance), row.browsing) << row.contentMaxY;
    }
}

TEST(LiveStagePolicy, ScrollPlansFollowAutoScrollExceptTheReturnButton)
{
    struct Row {
        ScrollTrigger trigger;
        bool autoScrolls;
        ScrollPlan plan;
    };
    // The first flag copies autoScrolls for each trigger except returnPressed, where it is true
    // either way because the user asked for it. The other two flags and the reason depend on the
    // trigger alone, so they stay the same in both rows of a pair.
    const Row rows[] = {
        {ScrollTrigger::appeared, true, {true, false, false, ScrollReason::initialMount}},
        {ScrollTrigger::appeared, false, {false, false, false, ScrollReason::initialMount}},
        {ScrollTrigger::contentChanged, true, {true, true, true, ScrollReason::historyUpdate}},
        {ScrollTrigger::contentChanged, false, {false, true, true, ScrollReason::historyUpdate}},
        {ScrollTrigger::noticeToggled, true, {true, false, false, ScrollReason::noticeLayout}},
        {ScrollTrigger::noticeToggled, false, {false, false, false, ScrollReason::noticeLayout}},
        {ScrollTrigger::autoScrollSwitchedOn, true, {true, true, true, ScrollReason::autoScrollEnabled}},
        {ScrollTrigger::autoScrollSwitchedOn, false, {false, true, true, ScrollReason::autoScrollEnabled}},
        {ScrollTrigger::returnPressed, false, {true, true, true, ScrollReason::returnToLatest}},
        {ScrollTrigger::returnPressed, true, {true, true, true, ScrollReason::returnToLatest}},
    };
    for (const Row &row : rows)
        EXPECT_EQ(scrollPlan(row.trigger, row.autoScrolls), row.plan) << int(row.trigger) << " " << row.autoScrolls;
}

TEST(LiveStagePolicy, RowsFadeWithAgeAndTheNewestIsHighlighted)
{
    // Index 0 is the oldest row, and the newest has no opacity at all rather than 1. Going back
    // from 0.73 each older row loses 0.11, so index 1 would reach 0.40 and is held at the floor of
    // 0.42.
    const std::optional<double> six[] = {0.42, 0.42, 0.51, 0.62, 0.73, std::nullopt};
    for (int i = 0; i < 6; ++i) {
        const std::optional<double> opacity = rowOpacity(i, 6);
        // Has to be an ASSERT: if only the result held a value, the comparison below would
        // dereference an empty expected optional.
        ASSERT_EQ(opacity.has_value(), six[i].has_value()) << i;
        if (opacity)
            EXPECT_NEAR(*opacity, *six[i], 1e-9) << i;
    }
    // A single row is also the newest, so it gets no opacity. With 2000 rows the oldest still
    // stays at the floor instead of fading below zero.
    EXPECT_EQ(rowOpacity(0, 1), std::nullopt);
    EXPECT_NEAR(*rowOpacity(0, 2000), 0.42, 1e-9);
}

TEST(LiveStagePolicy, ToolbarItemsByPhaseModeAndStart)
{
    using enum ToolbarItem;
    // Every combination ends with these items in this order, so the rows spell out only what comes
    // before them.
    const QList<ToolbarItem> tail{micMeter, mute, systemMeter, speakers, pin, captionSettings, end};
    struct Row {
        MeetingPhase phase;
        MeetingExperienceMode mode;
        bool started;
        QList<ToolbarItem> items;
    };
    // The clock needs all three conditions at once: live, meeting mode and started. Auto-scroll
    // depends on the mode alone, so it stays while finishing, and captions never get it.
    const Row rows[] = {
        {MeetingPhase::live, MeetingExperienceMode::captions, true, QList{status, spacer} + tail},
        {MeetingPhase::live, MeetingExperienceMode::meeting, true, QList{status, clock, spacer, autoScroll} + tail},
        {MeetingPhase::live, MeetingExperienceMode::meeting, false, QList{status, spacer, autoScroll} + tail},
        {MeetingPhase::finishing, MeetingExperienceMode::meeting, true, QList{status, spacer, autoScroll} + tail},
        {MeetingPhase::finishing, MeetingExperienceMode::captions, true, QList{status, spacer} + tail},
    };
    for (const Row &row : rows)
        EXPECT_EQ(toolbarItems(row.phase, row.mode, row.started), row.items) << int(row.phase) << int(row.mode);
}

TEST(LiveStagePolicy, StatusDisablingAndEndAction)
{
    using Mode = MeetingExperienceMode;
    struct Row {
        bool discarding, finishing, summary;
        Mode mode;
        StatusItem status;
    };
    // Discarding wins over finishing, as the last row shows with both set. The summary flag
    // matters only while finishing, where it picks between the two texts, and the mode matters
    // only when neither is under way.
    const Row rows[] = {
        {false, false, true, Mode::captions, {false, u"waveform"_s, u"实时字幕"_s}},
        {false, false, true, Mode::meeting, {false, u"waveform"_s, u"会议字幕"_s}},
        {false, true, true, Mode::meeting, {true, {}, u"正在生成会议记录"_s}},
        {false, true, false, Mode::meeting, {true, {}, u"正在整理逐字稿"_s}},
        {true, true, true, Mode::captions, {true, {}, u"正在结束会议"_s}},
    };
    for (const Row &row : rows)
        EXPECT_EQ(statusItem(row.discarding, row.finishing, row.summary, row.mode), row.status)
            << row.status.text.toStdString();

    // Counts through all eight combinations, one bit per flag. With bits at 4 only editing is set:
    // the toolbar is disabled but ending the meeting stays possible.
    for (int bits = 0; bits < 8; ++bits) {
        const bool finishing = bits & 1, discarding = bits & 2, editing = bits & 4;
        EXPECT_EQ(isToolbarDisabled(finishing, discarding, editing), bits != 0) << bits;
        EXPECT_EQ(isEndDisabled(finishing, discarding), finishing || discarding) << bits;
    }
    EXPECT_EQ(endAction(Mode::meeting), EndAction::confirm);
    EXPECT_EQ(endAction(Mode::captions), EndAction::discard);

    // Joins each choice's name and ending into one string, so a single list comparison covers the
    // pairing as well as the order.
    const auto names = [](Mode mode) {
        QStringList names;
        for (const EndChoice &choice : endChoices(mode))
            names << choice.name + u':' + choice.ending;
        return names;
    };
    EXPECT_EQ(names(Mode::meeting),
              (QStringList{u"endMeetingSummary:summary"_s, u"endMeetingTranscript:transcript"_s,
                           u"endMeetingDiscard:discard"_s, u"endMeetingCancel:"_s}));
    // The captions keep nothing to review or summarise.
    EXPECT_EQ(names(Mode::captions), (QStringList{u"endMeetingDiscard:discard"_s, u"endMeetingCancel:"_s}));
    EXPECT_TRUE(endChoices(Mode::captions).constFirst().destructive);
}

TEST(LiveStagePolicy, ButtonLooksByState)
{
    struct Row {
        ToolbarButton button;
        bool on;
        const char16_t *symbol;
        const char16_t *tint;
        double opacity;
        const char16_t *help;
        const char16_t *value;
    };
    // Only autoScroll, mute, speakers and pin have a row for each state. Captions settings and end
    // are checked with on set to false alone.
    const Row rows[] = {
        {ToolbarButton::autoScroll, true, u"arrow.down.to.line.compact", u"cyan", 1, u"关闭自动滚动", u"已开启"},
        {ToolbarButton::autoScroll, false, u"arrow.down.to.line.compact", u"white", 0.42, u"开启自动滚动", u"已关闭"},
        {ToolbarButton::mute, true, u"mic.slash.fill", u"orange", 1, u"取消麦克风静音", u"已静音"},
        {ToolbarButton::mute, false, u"mic.fill", u"white", 0.62, u"静音麦克风", u"未静音"},
        {ToolbarButton::speakers, true, u"person.2.fill", u"white", 1, u"隐藏对话人", u""},
        {ToolbarButton::speakers, false, u"person.2", u"white", 0.42, u"显示对话人", u""},
        {ToolbarButton::pin, true, u"pin.fill", u"white", 1, u"取消置顶", u"已置顶"},
        {ToolbarButton::pin, false, u"pin", u"white", 0.62, u"置顶字幕", u"未置顶"},
        {ToolbarButton::captionSettings, false, u"gearshape", u"white", 0.62, u"打开字幕设置", u""},
        {ToolbarButton::end, false, u"stop.fill", u"red", 0.9, u"结束会议", u""},
    };
    for (const Row &row : rows) {
        const ButtonLook look = buttonLook(row.button, row.on);
        EXPECT_EQ(look.symbol, QString::fromUtf16(row.symbol));
        EXPECT_EQ(look.tint, QString::fromUtf16(row.tint)) << look.symbol.toStdString();
        // Compared exactly, unlike the row opacities, so the look has to return these very
        // literals and not a computed value close to them.
        EXPECT_EQ(look.opacity, row.opacity) << look.symbol.toStdString();
        EXPECT_EQ(look.help, QString::fromUtf16(row.help));
        EXPECT_EQ(look.accessibleValue, QString::fromUtf16(row.value)) << look.symbol.toStdString();
    }
    // The accessible name is separate from the help text: a set pin reads 取消置顶 as help but 取消置顶字幕
    // as its name.
    EXPECT_EQ(buttonLook(ToolbarButton::pin, true).accessibleName, u"取消置顶字幕"_s);
    EXPECT_EQ(buttonLook(ToolbarButton::autoScroll, false).accessibleName, u"自动滚动到最新字幕"_s);
}

TEST(LiveStagePolicy, ElapsedTextCountsWholeMinutesWithoutHours)
{
    const QDateTime start(QDate(2026, 9, 27), QTime(8, 0), Qt::UTC);
    struct Row {
        qint64 ms;
        const char *text;
    };
    // Parts of a second are dropped, so 999 ms is still 00:00. Minutes run on past the hour:
    // 7507000 ms is 7507 s, which is 125 minutes and 7 seconds. An end before the start is held at
    // 00:00.
    for (const Row &row : {Row{0, "00:00"}, Row{999, "00:00"}, Row{128000, "02:08"}, Row{3599000, "59:59"},
                           Row{3600000, "60:00"}, Row{7507000, "125:07"}, Row{6000000, "100:00"}, Row{3723000, "62:03"},
                           Row{-5000, "00:00"}, Row{-500, "00:00"}}) {
        EXPECT_EQ(meetingElapsedText(start, start.addMSecs(row.ms)), QString::fromLatin1(row.text)) << row.ms;
    }
}

TEST(LiveStagePolicy, MeterValuesArePercentagesWithinRange)
{
    struct Row {
        double level;
        const char *text;
    };
    // Levels are clamped to 0 to 1 and then cut, not rounded, so 0.456 reads 45% and 0.999 reads
    // 99%. NaN needs its own case, since it compares false with both limits and a plain clamp
    // would let it through.
    for (const Row &row :
         {Row{1.2, "100%"}, Row{1.0, "100%"}, Row{-0.1, "0%"}, Row{0.456, "45%"}, Row{0, "0%"}, Row{0.999, "99%"},
          Row{std::numeric_limits<double>::quiet_NaN(), "0%"}, Row{std::numeric_limits<double>::infinity(), "100%"}}) {
        EXPECT_EQ(meterAccessibilityValue(row.level), QString::fromLatin1(row.text)) << row.level;
    }
}

TEST(LiveStagePolicy, PointerRegionEndsAtFiftyNinePixels)
{
    // The lower edge belongs to the toolbar: 59 is inside, and anything past it, such as 59.5, is
    // outside.
    EXPECT_TRUE(isPointerInsideToolbar(0));
    EXPECT_TRUE(isPointerInsideToolbar(59));
    EXPECT_FALSE(isPointerInsideToolbar(59.5));
}

} // namespace
