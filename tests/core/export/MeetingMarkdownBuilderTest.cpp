/*
 * Builds meeting minutes as Markdown from an ID, segments, an optional summary and an optional
 * notice, and checks the resulting text. Two tests compare the whole document, so a moved blank
 * line or a changed heading fails them. The other two vary one kind of input and mostly look at a
 * single line picked out by lineStartingWith. The tests share no state.
 */
#include "Segments.h"

#include "core/export/MeetingMarkdownBuilder.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

// Passing std::nullopt gives a summary that exists but has no duration, which is a different input
// from having no summary at all.
MeetingSummary summaryWithDuration(std::optional<qint64> durationMs)
{
    MeetingSummary summary;
    summary.duration_ms = durationMs;
    return summary;
}

// Gives the first match only. With no match the result is a null QString, which compares equal to
// an empty one, so a missing line can be checked against QString().
QString lineStartingWith(const QString &document, const QString &prefix)
{
    for (const QString &line : document.split(u'\n'))
        if (line.startsWith(prefix))
            return line;
    return {};
}

TEST(MeetingMarkdownBuilder, NothingKnownGivesTheFixedSkeleton)
{
    // With an empty meeting ID the heading ends right after its fixed words, with no trailing
    // space.
    const QString expected = u"# 会议记录\n\n- 会议时长: 未知\n\n## 摘要\n\n暂无可用摘要。\n\n"
                             u"## 决策\n\n- 无\n\n## 待办\n\n- 无\n\n## 风险\n\n- 无\n\n"
                             u"## 字幕\n\n- 暂无已保存字幕\n"_s;
    EXPECT_EQ(MeetingMarkdownBuilder::build(QString(), {}, std::nullopt, std::nullopt), expected);
}

TEST(MeetingMarkdownBuilder, AWholeMeetingReadsInTimeOrderWithOriginalsAndNotices)
{
    MeetingSummary summary;
    summary.summary = u"\n  讨论了发布计划。 \n"_s;
    summary.decisions = {u"  "_s, u" 周五发布 "_s};
    summary.action_items = {u"写公告"_s, u"通知客户"_s};
    // Both entries are blank after trimming, so the list counts as empty and its section falls
    // back to the same "无" line as a missing summary.
    summary.risks = {u" "_s, u"\t"_s};
    summary.review_warning = u" w "_s;
    summary.duration_ms = 62 * 60000 + 5000;
    // Deliberately out of time order. Segments 7 and 3 both start at 2000 and arrive as 7, 3 but
    // are expected as 3, 7, so keeping the input order on a tie is not enough.
    const std::vector<Segment> segments = {
        test::segment({.id = 7,
                       .speaker = u"Bob"_s,
                       .text = u"Later"_s,
                       .translation = u"稍后"_s,
                       .start_ms = 2000,
                       .end_ms = 3000}),
        test::segment({.id = 3,
                       .speaker = u"  "_s,
                       .text = u"Same"_s,
                       .translation = u" Same "_s,
                       .start_ms = 2000,
                       .end_ms = 2500}),
        test::segment({.id = 9,
                       .speaker = QString(),
                       .text = u" Hello "_s,
                       .translation = u"你好"_s,
                       .start_ms = 500,
                       .end_ms = 1500}),
        test::segment({.id = 4, .speaker = u"Ann"_s, .text = u"  "_s, .start_ms = 65432, .end_ms = 70000}),
        test::segment({.id = 5, .speaker = u"Ann"_s, .text = u"Only text"_s, .start_ms = 70000, .end_ms = 71000}),
    };

    // A translation leads and the original goes below it, unless both are equal once trimmed, as
    // for "Same". An empty speaker becomes "未知", while one made of spaces is printed as it is. The
    // two notices share one line, summary warning first. A start of 65432 ms reads 65.4s.
    const QString expected = u"# 会议记录 m-42\n\n- 会议时长: 62:05\n\n## 摘要\n\n讨论了发布计划。\n\n"
                             u"> 注意：w；e\n\n"
                             u"## 决策\n\n- 周五发布\n\n## 待办\n\n- 写公告\n- 通知客户\n\n## 风险\n\n- 无\n\n"
                             u"## 字幕\n\n"
                             u"- 0.5s **未知**: 你好\n  - 原文: Hello\n"
                             u"- 2.0s **  **: Same\n"
                             u"- 2.0s **Bob**: 稍后\n  - 原文: Later\n"
                             u"- 65.4s **Ann**: (无文本)\n"
                             u"- 70.0s **Ann**: Only text\n"_s;
    EXPECT_EQ(MeetingMarkdownBuilder::build(u"m-42"_s, segments, summary, u"e"_s), expected);
}

TEST(MeetingMarkdownBuilder, DurationComesFromTheSummaryElseTheLastSegmentEnd)
{
    const std::vector<Segment> segments = {
        test::segment({.id = 1, .speaker = u"A"_s, .text = u"a"_s, .end_ms = 1000}),
        test::segment({.id = 2, .speaker = u"A"_s, .text = u"b"_s, .start_ms = 1000, .end_ms = 61500})};
    struct Case {
        const char *name;
        std::optional<MeetingSummary> summary;
        std::vector<Segment> segments;
        QString expected;
    };
    // Seconds are cut, not rounded: 59999 ms gives 00:59. Minutes do not roll over into hours, so
    // 6000000 ms gives 100:00. A negative duration counts as zero and still beats the segments,
    // whose last end of 61500 ms would give 01:01.
    const std::vector<Case> cases = {
        {"62 min 5 s", summaryWithDuration(3725000), {}, u"62:05"_s},
        {"just under a minute", summaryWithDuration(59999), {}, u"00:59"_s},
        {"beyond 99 minutes", summaryWithDuration(6000000), {}, u"100:00"_s},
        {"negative", summaryWithDuration(-5), segments, u"00:00"_s},
        {"zero wins over segments", summaryWithDuration(0), segments, u"00:00"_s},
        {"summary without duration", summaryWithDuration(std::nullopt), segments, u"01:01"_s},
        {"no summary", std::nullopt, segments, u"01:01"_s},
        {"nothing", summaryWithDuration(std::nullopt), {}, u"未知"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lineStartingWith(MeetingMarkdownBuilder::build(u"m"_s, c.segments, c.summary, std::nullopt),
                                   u"- 会议时长"_s),
                  u"- 会议时长: "_s + c.expected);
    }
}

TEST(MeetingMarkdownBuilder, NoticeLineOnlyWhenSomethingIsLeftAfterTrimming)
{
    MeetingSummary blankWarning;
    blankWarning.review_warning = u" \n "_s;
    const QString withoutNotice = MeetingMarkdownBuilder::build(u"m"_s, {}, blankWarning, std::nullopt);
    EXPECT_FALSE(withoutNotice.contains(u"注意"_s));
    EXPECT_TRUE(withoutNotice.contains(u"暂无可用摘要。\n\n## 决策"_s));

    // The blank warning leaves no separator in front of the remaining notice.
    EXPECT_EQ(lineStartingWith(MeetingMarkdownBuilder::build(u"m"_s, {}, blankWarning, u" 服务器导出失败 "_s), u">"_s),
              u"> 注意：服务器导出失败"_s);
    EXPECT_EQ(lineStartingWith(MeetingMarkdownBuilder::build(u"m"_s, {}, std::nullopt, u""_s), u">"_s), QString());
}

} // namespace
