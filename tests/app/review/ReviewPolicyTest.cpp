/*
 * Checks the rules that decide what the review screen shows, as functions of plain values: no
 * client, clock or event loop takes part, and a result depends on its arguments alone. Most cases
 * are tables whose rows name the rule they pin, so a new rule means a new row. The first tests
 * choose tabs and header texts, the next ones format times and summary metrics, and the last ones
 * group the transcript and place things on the timeline. The texts build on one another: the
 * duration wording reappears in the performance text, and that in the accessibility text, so a
 * change of wording in one touches several tests.
 */
#include "Segments.h"

#include "app/review/ReviewPolicy.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Qt::StringLiterals;
using namespace tavik;
using namespace tavik::ReviewPolicy;

namespace {

// The window is fixed at 7 days, which is the 7 in the expected texts. The rate is a fraction, so
// 0.875 stands for 87.5 percent.
SummaryMetrics metrics(qint64 samples, std::optional<double> rate, std::optional<SummaryAttemptMetric> latest)
{
    SummaryMetrics m;
    m.window_days = 7;
    m.first_attempt_sample_count = samples;
    m.first_attempt_success_rate = rate;
    m.latest_meeting = std::move(latest);
    return m;
}

SummaryAttemptMetric attempt(const QString &status, std::optional<qint64> summaryMs)
{
    SummaryAttemptMetric a;
    a.status = status;
    a.summary_ms = summaryMs;
    return a;
}

constexpr MeetingPhase finishing = MeetingPhase::finishing;
constexpr MeetingPhase review = MeetingPhase::review;
constexpr ReviewTab summaryTab = ReviewTab::summary;
constexpr ReviewTab transcriptTab = ReviewTab::transcript;

} // namespace

TEST(ReviewTabs, AvailabilityFollowsTheFirstRuleThatApplies)
{
    const QList<ReviewTab> both{summaryTab, transcriptTab};
    const QList<ReviewTab> transcriptOnly{transcriptTab};
    struct Row {
        const char *name;
        // Filled in the order of phase, whether a summary is generated, whether there is an error,
        // and the summary text.
        TabState state;
        QList<ReviewTab> expected;
    };
    // A missing summary and an empty one differ. While the text is nullopt and there is no error,
    // the summary tab stays, as the text may still come; an empty string has arrived with nothing
    // to show and removes the tab. A lone space counts as text. The finishing phase comes first
    // and hides the tab even when a text is there.
    const Row rows[] = {
        {"finishing with a summary", {finishing, true, false, u"text"_s}, transcriptOnly},
        {"finished without a summary", {review, false, false, u"text"_s}, transcriptOnly},
        {"error and no summary", {review, true, true, std::nullopt}, transcriptOnly},
        {"error beside a summary", {review, true, true, u"text"_s}, both},
        {"empty summary text", {review, true, false, u""_s}, transcriptOnly},
        {"blank summary text is not trimmed", {review, true, false, u" "_s}, both},
        {"summary still missing, no error", {review, true, false, std::nullopt}, both},
        {"summary", {review, true, false, u"text"_s}, both},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(availableTabs(row.state), row.expected);
    }
}

TEST(ReviewTabs, ChoiceSurvivesWhileTheSummaryIsUnavailable)
{
    // The choice is passed in and a tab comes back, with the transcript standing in for a summary
    // that is not available. The same choice gives the summary again once that tab returns, so a
    // caller should keep the user's choice and not overwrite it with this result.
    EXPECT_EQ(effectiveTab(summaryTab, {transcriptTab}), transcriptTab);
    EXPECT_EQ(effectiveTab(summaryTab, {summaryTab, transcriptTab}), summaryTab);
    EXPECT_EQ(effectiveTab(transcriptTab, {summaryTab, transcriptTab}), transcriptTab);
}

TEST(ReviewTabs, InitialTabAndAutomaticSwitching)
{
    EXPECT_EQ(initialTab(finishing, false), transcriptTab);
    EXPECT_EQ(initialTab(review, true), transcriptTab);
    EXPECT_EQ(initialTab(review, false), summaryTab);

    // An empty result names no tab to switch to, which is different from naming the transcript. Of
    // the review rows only the combination of true and false brings the summary forward.
    EXPECT_EQ(tabAfterPhaseChange(finishing, true, false), transcriptTab);
    EXPECT_EQ(tabAfterPhaseChange(review, true, false), summaryTab);
    EXPECT_EQ(tabAfterPhaseChange(review, false, false), std::nullopt);
    EXPECT_EQ(tabAfterPhaseChange(review, true, true), std::nullopt);
    EXPECT_EQ(tabAfterPhaseChange(MeetingPhase::setup, true, false), std::nullopt);

    EXPECT_EQ(tabAfterReviewErrorChange(true, false), transcriptTab);
    EXPECT_EQ(tabAfterReviewErrorChange(true, true), std::nullopt);
    EXPECT_EQ(tabAfterReviewErrorChange(false, false), std::nullopt);

    // The raw value is the Chinese label and not the enumerator's name, so "transcript" is not
    // recognised. An unknown value gives nullopt and no default tab.
    EXPECT_EQ(rawValue(summaryTab), u"摘要"_s);
    EXPECT_EQ(tabFromRawValue(u"逐字稿"_s), transcriptTab);
    EXPECT_EQ(tabFromRawValue(u"transcript"_s), std::nullopt);
}

TEST(ReviewHeader, TextsByStateAndSummary)
{
    const QString summarySubtitle = u"查看摘要、按说话人整理内容，或导出完整记录。"_s;
    const QString transcriptSubtitle = u"查看逐字稿、按说话人整理内容，或导出完整记录。"_s;
    struct Row {
        const char *name;
        MeetingPhase phase;
        bool generates;
        SummaryText summary;
        HeaderTexts expected;
    };
    // Title and subtitle follow different conditions. The title depends on whether a summary is
    // generated at all, the subtitle on whether there is a text to read, so an empty summary keeps
    // the summary title but gets the transcript subtitle.
    const Row rows[] = {
        {"finishing", finishing, true, u"text"_s, {u"正在整理"_s, u"T"_s, u"S"_s}},
        {"summary", review, true, u"text"_s, {u"会议记录"_s, u"会议记录整理好了"_s, summarySubtitle}},
        {"empty summary", review, true, u""_s, {u"会议记录"_s, u"会议记录整理好了"_s, transcriptSubtitle}},
        {"no summary yet", review, true, std::nullopt, {u"会议记录"_s, u"会议记录整理好了"_s, transcriptSubtitle}},
        {"transcript only", review, false, u"text"_s, {u"会议记录"_s, u"逐字稿整理好了"_s, transcriptSubtitle}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // "T" and "S" are the caller's own title and subtitle. They come back unchanged in the
        // finishing row and are ignored in the review rows.
        EXPECT_EQ(headerTexts(row.phase, row.generates, row.summary, u"T"_s, u"S"_s), row.expected);
    }
    EXPECT_TRUE(hasGeneratedSummary(true, u"text"_s));
    EXPECT_FALSE(hasGeneratedSummary(false, u"text"_s));
    EXPECT_FALSE(hasGeneratedSummary(true, u""_s));
    EXPECT_FALSE(hasGeneratedSummary(true, std::nullopt));
}

TEST(ReviewTexts, MediaTimeTruncatesAndNeverWrapsMinutes)
{
    // Milliseconds are cut off and not rounded, so 59'999 is still 00:59. Minutes run on past the
    // hour: 3'723'000 ms are 3723 s, which is 62 minutes and 3 seconds. Negative times count as
    // zero.
    const std::pair<qint64, const char *> rows[] = {
        {-1, "00:00"},      {-5000, "00:00"},     {0, "00:00"},         {999, "00:00"},       {59'999, "00:59"},
        {725'000, "12:05"}, {3'599'999, "59:59"}, {3'600'000, "60:00"}, {3'723'000, "62:03"}, {6'000'000, "100:00"},
    };
    for (const auto &[ms, text] : rows)
        EXPECT_EQ(mediaTimeText(ms), QString::fromUtf8(text)) << ms;
}

TEST(ReviewTexts, SummaryDurationRoundsHalvesUpAndShowsAtLeastOneSecond)
{
    // Rounding comes before the split into minutes: 59'500 ms become 60 s and then 1 minute 0
    // seconds, never 60 seconds. Zero and negative durations are raised to one second. The largest
    // qint64 is included because adding half a second to it would overflow; it is expected as
    // 9223372036854775 whole seconds.
    const std::pair<qint64, const char *> rows[] = {
        {-20'000, "1 秒"},      {0, "1 秒"},
        {499, "1 秒"},          {1'499, "1 秒"},
        {1'500, "2 秒"},        {42'300, "42 秒"},
        {59'499, "59 秒"},      {59'500, "1 分 0 秒"},
        {125'000, "2 分 5 秒"}, {std::numeric_limits<qint64>::max(), "153722867280912 分 55 秒"},
    };
    for (const auto &[ms, text] : rows)
        EXPECT_EQ(formatSummaryDuration(ms), QString::fromUtf8(text)) << ms;
}

TEST(ReviewTexts, PerformanceTextJoinsRateAndDuration)
{
    const SummaryAttemptMetric succeeded = attempt(u"succeeded"_s, 42'300);
    struct Row {
        const char *name;
        std::optional<SummaryMetrics> metrics;
        std::optional<QString> expected;
    };
    // The two parts are independent, and the separator appears only when both are there. The rate
    // needs at least one sample and a value: 0.875 becomes 87.5 and is shown as 88, while 5/6
    // becomes 83.3 and is shown as 83. The duration needs a succeeded attempt with a time. A rate
    // as absurd as 1e300 is dropped without taking the duration with it.
    const Row rows[] = {
        {"no metrics", std::nullopt, std::nullopt},
        {"both parts", metrics(12, 0.875, succeeded), u"近 7 天首次成功率 88%（12 场） · 本次总结 42 秒"_s},
        {"rate rounds to nearest", metrics(6, 5.0 / 6.0, std::nullopt), u"近 7 天首次成功率 83%（6 场）"_s},
        {"no samples", metrics(0, 0.875, std::nullopt), std::nullopt},
        {"no rate", metrics(3, std::nullopt, std::nullopt), std::nullopt},
        {"only the latest attempt", metrics(0, std::nullopt, succeeded), u"本次总结 42 秒"_s},
        {"latest attempt failed", metrics(0, std::nullopt, attempt(u"failed"_s, 42'300)), std::nullopt},
        {"latest attempt without duration", metrics(0, std::nullopt, attempt(u"succeeded"_s, std::nullopt)),
         std::nullopt},
        {"a rate that is no rate", metrics(2, 1e300, succeeded), u"本次总结 42 秒"_s},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(performanceText(row.metrics), row.expected);
    }
}

TEST(ReviewTexts, AccessibilityTextOfTheMetadataRow)
{
    EXPECT_EQ(metadataAccessibilityText(725'000, metrics(12, 0.875, attempt(u"succeeded"_s, 42'300))),
              u"会议时长 12:05，近 7 天首次成功率 88%（12 场） · 本次总结 42 秒"_s);
    // Metrics that yield no text leave no trailing comma: the result is the same as with no
    // metrics at all, only the media time, here clamped to zero.
    EXPECT_EQ(metadataAccessibilityText(-1, metrics(0, std::nullopt, std::nullopt)), u"会议时长 00:00"_s);
    EXPECT_EQ(metadataAccessibilityText(59'999, std::nullopt), u"会议时长 00:59"_s);
}

TEST(ReviewSpeakers, BlocksGroupByExactNameInCodePointOrder)
{
    // Covers a speaker who returns later, an empty name, a name of one space, and names whose
    // order depends on how characters are compared.
    const QList<Segment> segments{
        test::segment({.id = 1, .speaker = u"张三"_s, .text = u"one"_s, .translation = u"一"_s}),
        test::segment({.id = 2, .speaker = u""_s, .text = u"nobody"_s}),
        test::segment({.id = 3, .speaker = u"alice"_s, .text = u"two"_s}),
        test::segment({.id = 4, .speaker = u"Bob"_s, .text = u"three"_s, .translation = u"三"_s}),
        test::segment({.id = 5, .speaker = u"张三"_s, .text = u"four"_s}),
        test::segment({.id = 6, .speaker = u" "_s, .text = u"blank"_s}),
        test::segment({.id = 7, .speaker = u"\U0001F600"_s, .text = u"astral"_s}),
        test::segment({.id = 8, .speaker = u"\uFF21"_s, .text = u"full-width A"_s}),
    };
    // The empty name gets no block, but a single space is a name like any other and sorts first.
    // Capitals come before small letters, so Bob precedes alice. Within a block the segments keep
    // their order, and each line shows the translation where there is one and the original text
    // otherwise, as segments 1 and 5 do.
    const QList<SpeakerBlock> expected{
        {u" "_s, {{6, u"blank"_s}}},
        {u"Bob"_s, {{4, u"三"_s}}},
        {u"alice"_s, {{3, u"two"_s}}},
        {u"张三"_s, {{1, u"一"_s}, {5, u"four"_s}}},
        // U+FF21 is one UTF-16 unit above the surrogates of U+1F600, but the lower code point.
        {u"\uFF21"_s, {{8, u"full-width A"_s}}},
        {u"\U0001F600"_s, {{7, u"astral"_s}}},
    };
    EXPECT_EQ(speakerBlocks(segments), expected);
    EXPECT_TRUE(speakerBlocks({test::segment({.id = 1, .speaker = u""_s}), test::segment({.id = 2, .speaker = u""_s})})
                    .isEmpty());
}

TEST(ReviewTranscript, MainAndTranslationLines)
{
    struct Row {
        QString text;
        QString translation;
        QString main;
        std::optional<QString> translated;
    };
    // With no original text the translation moves up to the main line and is still returned as the
    // translation. A translation equal to the text is left out, so the same words are not shown
    // twice.
    const Row rows[] = {
        {u"text"_s, u"译文"_s, u"text"_s, u"译文"_s},
        {u""_s, u"译文"_s, u"译文"_s, u"译文"_s},
        {u"same"_s, u"same"_s, u"same"_s, std::nullopt},
        {u"text"_s, u""_s, u"text"_s, std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text.toStdString() + " / " + row.translation.toStdString());
        const Segment segment = test::segment({.text = row.text, .translation = row.translation});
        EXPECT_EQ(transcriptMainLine(segment), row.main);
        EXPECT_EQ(transcriptTranslationLine(segment), row.translated);
    }
}

TEST(ReviewPlayback, SelectedSpeakerLabelAndAccessibilityValue)
{
    const QList<Segment> segments{test::segment({.id = 1, .speaker = u"对话人1"_s}),
                                  test::segment({.id = 2, .speaker = u""_s})};
    // A segment without a name is found and labelled as unknown, whereas an ID that is not in the
    // list, or no ID, gives no label at all.
    EXPECT_EQ(selectedSpeakerLabel(segments, 1), u"对话人1"_s);
    EXPECT_EQ(selectedSpeakerLabel(segments, 2), u"未知"_s);
    EXPECT_EQ(selectedSpeakerLabel(segments, 9), std::nullopt);
    EXPECT_EQ(selectedSpeakerLabel(segments, std::nullopt), std::nullopt);

    // Both times use the same minutes as the media time: 75 minutes stay 75:00 and do not turn
    // into an hour, and a position before the start reads 00:00.
    EXPECT_EQ(playbackAccessibilityValue(0, 75 * 60'000), u"00:00 / 75:00"_s);
    EXPECT_EQ(playbackAccessibilityValue(65'000, 750'000), u"01:05 / 12:30"_s);
    EXPECT_EQ(playbackAccessibilityValue(-10, 0), u"00:00 / 00:00"_s);
}

TEST(ReviewTimeline, SeekPositionFromAPointerLocation)
{
    struct Row {
        double x;
        double width;
        qint64 duration;
        qint64 expected;
    };
    // The result is x / width * duration, with x held to the bar and the width taken as at least
    // 1. So 25 of 100 over 10'000 ms gives 2'500, and 0.4 on a bar 0.2 wide is divided by 1 and
    // gives 400. Zero width therefore never divides by zero.
    const Row rows[] = {
        {50, 100, 0, 0}, // nothing to seek in
        {-20, 100, 10'000, 0}, // left of the bar
        {500, 100, 10'000, 10'000}, // past the end
        {25, 100, 10'000, 2'500},
        {50, 100, 1, 1}, // halves round up
        {49, 100, 1, 0},
        {0.4, 0.2, 1'000, 400}, // narrower than a point: one point wide
        {0.5, 0, 1'000, 500},
    };
    for (const Row &row : rows)
        EXPECT_EQ(Timeline::millisecondsFor(row.x, row.width, row.duration), row.expected)
            << row.x << " " << row.width << " " << row.duration;
}

TEST(ReviewTimeline, ProgressMarkersAndThumbStayOnTheBar)
{
    // Duration 0: everything at the leading edge.
    EXPECT_EQ(Timeline::progressWidth(5'000, 0, 200), 0);
    EXPECT_EQ(Timeline::markerOffset(5'000, 0, 200), 0);
    EXPECT_EQ(Timeline::thumbOffset(5'000, 0, 200), 0);

    // A quarter of the duration fills a quarter of the bar: 2'500 / 10'000 * 200 = 50. The thumb
    // is centred on that point, so its left edge lies 6 further left, at 44.
    EXPECT_DOUBLE_EQ(Timeline::progressWidth(2'500, 10'000, 200), 50);
    EXPECT_DOUBLE_EQ(Timeline::thumbOffset(2'500, 10'000, 200), 44);
    // Beyond the end and before the start.
    EXPECT_DOUBLE_EQ(Timeline::progressWidth(20'000, 10'000, 200), 200);
    // The thumb's left edge stops 12 short of the bar's end, at 200 - 12 = 188, and at the start
    // it stops at 0 and not at -6, so the whole thumb stays on the bar.
    EXPECT_DOUBLE_EQ(Timeline::thumbOffset(20'000, 10'000, 200), 188);
    EXPECT_DOUBLE_EQ(Timeline::progressWidth(-1, 10'000, 200), 0);
    EXPECT_DOUBLE_EQ(Timeline::thumbOffset(-1, 10'000, 200), 0);
    EXPECT_DOUBLE_EQ(Timeline::markerOffset(-300, 10'000, 200), 0);
    // A marker is held to the bar like the thumb but may sit on the very end, as no width of its
    // own is subtracted.
    EXPECT_DOUBLE_EQ(Timeline::markerOffset(30'000, 10'000, 200), 200);
    EXPECT_DOUBLE_EQ(Timeline::markerOffset(5'000, 10'000, 200), 100);
    // A bar narrower than the thumb keeps it at the start.
    EXPECT_DOUBLE_EQ(Timeline::thumbOffset(10'000, 10'000, 8), 0);
    // The width is raised to 1 here too, as when seeking, so a finished bar that is 0.5 wide
    // reports a progress of 1.
    EXPECT_DOUBLE_EQ(Timeline::progressWidth(10'000, 10'000, 0.5), 1);
}
