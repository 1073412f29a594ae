/*
 * Decides what the meeting review shows: its tabs, header wording, metric texts, speaker blocks
 * and the geometry of the playback timeline. The functions keep no state and derive each answer
 * from their arguments, so they can be called in any order. For the tabs, availableTabs says what
 * may be shown and effectiveTab fits the selection to it, while the two functions for changes
 * return a tab to switch to or nothing to stay put. Durations in the accessibility texts go
 * through mediaTimeText, and the timeline functions share one lower limit for the width.
 */
#include "app/review/ReviewPolicy.h"

#include <QMap>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace tavik::ReviewPolicy {

namespace {

// A summary that is absent and one that is present but empty both count as no text; availableTabs
// does tell the two apart.
bool hasSummaryText(const SummaryText &summary)
{
    return summary && !summary->isEmpty();
}

// At least 1, so that millisecondsFor can divide by the width even before the layout has given the
// bar any room.
double effectiveWidth(double width)
{
    return std::max(width, 1.0);
}

} // namespace

// tabFromRawValue compares against these same texts, so changing one also changes which strings
// are recognized.
QString rawValue(ReviewTab tab)
{
    switch (tab) {
    case ReviewTab::summary:
        return u"摘要"_s;
    case ReviewTab::transcript:
        return u"逐字稿"_s;
    }
    Q_UNREACHABLE();
    return {};
}

std::optional<ReviewTab> tabFromRawValue(const QString &raw)
{
    // A new tab has to be added to this list too, or its text would not be found.
    for (ReviewTab tab : {ReviewTab::summary, ReviewTab::transcript}) {
        if (rawValue(tab) == raw)
            return tab;
    }
    return std::nullopt;
}

QList<ReviewTab> availableTabs(const TabState &state)
{
    // A summary that is merely absent, with no error, keeps its tab, as it may still arrive. One
    // that is present but empty loses it.
    const bool transcriptOnly = state.phase == MeetingPhase::finishing || !state.finishGeneratesSummary
        || (state.hasReviewError && !state.summary) || (state.summary && state.summary->isEmpty());
    if (transcriptOnly)
        return {ReviewTab::transcript};
    return {ReviewTab::summary, ReviewTab::transcript};
}

// The transcript is a sound fallback because availableTabs includes it in both of its results.
ReviewTab effectiveTab(ReviewTab selected, const QList<ReviewTab> &available)
{
    return available.contains(selected) ? selected : ReviewTab::transcript;
}

ReviewTab initialTab(MeetingPhase phase, bool hasReviewError)
{
    return phase == MeetingPhase::finishing || hasReviewError ? ReviewTab::transcript : ReviewTab::summary;
}

// No value means that the current selection stays, as in a review that is not ready yet or that
// ended with an error.
std::optional<ReviewTab> tabAfterPhaseChange(MeetingPhase phase, bool reviewReady, bool hasReviewError)
{
    if (phase == MeetingPhase::finishing)
        return ReviewTab::transcript;
    if (phase == MeetingPhase::review && reviewReady && !hasReviewError)
        return ReviewTab::summary;
    return std::nullopt;
}

std::optional<ReviewTab> tabAfterReviewErrorChange(bool hasReviewError, bool hasSummary)
{
    // An error beside an existing summary does not move the reader away from it.
    if (hasReviewError && !hasSummary)
        return ReviewTab::transcript;
    return std::nullopt;
}

HeaderTexts headerTexts(MeetingPhase phase, bool finishGeneratesSummary, const SummaryText &summary,
                        const QString &finalizationTitle, const QString &finalizationSubtitle)
{
    // Tested first, since while finishing the titles come from the finalization whatever the
    // summary holds.
    if (phase == MeetingPhase::finishing)
        return {u"正在整理"_s, finalizationTitle, finalizationSubtitle};
    if (!finishGeneratesSummary)
        return {u"会议记录"_s, u"逐字稿整理好了"_s, u"查看逐字稿、按说话人整理内容，或导出完整记录。"_s};
    if (hasSummaryText(summary))
        return {u"会议记录"_s, u"会议记录整理好了"_s, u"查看摘要、按说话人整理内容，或导出完整记录。"_s};
    return {u"会议记录"_s, u"会议记录整理好了"_s, u"查看逐字稿、按说话人整理内容，或导出完整记录。"_s};
}

bool hasGeneratedSummary(bool finishGeneratesSummary, const SummaryText &summary)
{
    return finishGeneratesSummary && hasSummaryText(summary);
}

// Cuts to whole seconds and shows negative times as 00:00. Minutes are not carried into hours:
// 3,725,000 ms gives "62:05".
QString mediaTimeText(qint64 milliseconds)
{
    const qint64 seconds = std::max<qint64>(milliseconds / 1000, 0);
    return QString::asprintf("%02lld:%02lld", static_cast<long long>(seconds / 60),
                             static_cast<long long>(seconds % 60));
}

QString formatSummaryDuration(qint64 milliseconds)
{
    // Saturated: a count this close to the limit would overflow when rounded.
    const qint64 v = milliseconds > std::numeric_limits<qint64>::max() - 500 ? std::numeric_limits<qint64>::max()
                                                                             : milliseconds + 500;
    // With the 500 added above, this rounds to the nearest second, but never below 1: 0 ms and
    // 1,499 ms both give 1, and 1,500 ms gives 2.
    const qint64 seconds = v < 1000 ? 1 : v / 1000;
    // Compares the rounded value, so "60 秒" cannot appear: 59,499 ms gives "59 秒" and 59,500 ms
    // gives "1 分 0 秒".
    if (v >= 60'000)
        return u"%1 分 %2 秒"_s.arg(seconds / 60).arg(seconds % 60);
    return u"%1 秒"_s.arg(seconds);
}

std::optional<QString> performanceText(const std::optional<SummaryMetrics> &metrics)
{
    if (!metrics)
        return std::nullopt;
    QStringList parts;
    if (metrics->first_attempt_sample_count >= 1 && metrics->first_attempt_success_rate) {
        // std::round rounds halves away from zero. A rate far outside 0…1 is not a rate: no part.
        const double percent = std::round(*metrics->first_attempt_success_rate * 100);
        // The limit keeps the cast to qint64 in range, and isfinite drops NaN and infinity. A rate
        // of 0.875 becomes 87.5 and is shown as 88%.
        if (std::isfinite(percent) && std::abs(percent) < 9.0e18) {
            parts << u"近 %1 天首次成功率 %2%（%3 场）"_s.arg(metrics->window_days)
                         .arg(static_cast<qint64>(percent))
                         .arg(metrics->first_attempt_sample_count);
        }
    }
    const std::optional<SummaryAttemptMetric> &latest = metrics->latest_meeting;
    if (latest && latest->status == u"succeeded"_s && latest->summary_ms)
        parts << u"本次总结 "_s + formatSummaryDuration(*latest->summary_ms);
    // No value rather than an empty string, so that metadataAccessibilityText adds no dangling
    // comma.
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(u" · "_s);
}

QString metadataAccessibilityText(qint64 durationMilliseconds, const std::optional<SummaryMetrics> &metrics)
{
    QString text = u"会议时长 "_s + mediaTimeText(durationMilliseconds);
    if (const std::optional<QString> performance = performanceText(metrics))
        text += u"，"_s + *performance;
    return text;
}

// Gathers the lines of each speaker in the order of the transcript. Labels are matched exactly
// here, without normalization, and segments without a label are skipped.
QList<SpeakerBlock> speakerBlocks(const QList<Segment> &segments)
{
    QList<SpeakerBlock> blocks;
    // Holds positions rather than pointers, because appending a block may move the others in
    // memory. The positions are valid only until the sort below.
    QHash<QString, qsizetype> indexOf;
    for (const Segment &segment : segments) {
        if (segment.speaker.isEmpty())
            continue;
        auto found = indexOf.constFind(segment.speaker);
        if (found == indexOf.cend()) {
            found = indexOf.insert(segment.speaker, blocks.size());
            blocks.append(SpeakerBlock{segment.speaker, {}});
        }
        // The translation is preferred here, whereas transcriptMainLine prefers the original text.
        blocks[*found].lines.append(
            SpeakerLine{segment.id, segment.translation.isEmpty() ? segment.text : segment.translation});
    }
    // QString's own order compares UTF-16 units, which misplaces characters above U+FFFF.
    std::stable_sort(blocks.begin(), blocks.end(), [](const SpeakerBlock &a, const SpeakerBlock &b) {
        const QList<uint> left = a.speaker.toUcs4();
        const QList<uint> right = b.speaker.toUcs4();
        return std::lexicographical_compare(left.cbegin(), left.cend(), right.cbegin(), right.cend());
    });
    return blocks;
}

QString transcriptMainLine(const Segment &segment)
{
    return segment.text.isEmpty() ? segment.translation : segment.text;
}

// A translation equal to the text gets no line of its own.
std::optional<QString> transcriptTranslationLine(const Segment &segment)
{
    if (segment.translation.isEmpty() || segment.translation == segment.text)
        return std::nullopt;
    return segment.translation;
}

// No value means that nothing is selected or that the ID is not in the list. A segment found
// without a label gives "未知" instead.
std::optional<QString> selectedSpeakerLabel(const QList<Segment> &segments, std::optional<qint64> selectedID)
{
    if (!selectedID)
        return std::nullopt;
    const auto found = std::find_if(segments.cbegin(), segments.cend(),
                                    [&](const Segment &segment) { return segment.id == *selectedID; });
    if (found == segments.cend())
        return std::nullopt;
    return found->speaker.isEmpty() ? u"未知"_s : found->speaker;
}

QString playbackAccessibilityValue(qint64 positionMilliseconds, qint64 durationMilliseconds)
{
    return mediaTimeText(positionMilliseconds) + u" / "_s + mediaTimeText(durationMilliseconds);
}

namespace Timeline {

// Position 30,000 of 120,000 at width 400 gives 100. Positions outside the recording are held at
// its ends, and a duration below 1 returns early to avoid dividing by zero.
double progressWidth(qint64 position, qint64 duration, double width)
{
    if (duration < 1)
        return 0;
    const qint64 clamped = std::clamp<qint64>(position, 0, duration);
    return double(clamped) * effectiveWidth(width) / double(duration);
}

double markerOffset(qint64 startMilliseconds, qint64 duration, double width)
{
    if (duration <= 0)
        return 0;
    const qint64 clamped = std::clamp<qint64>(startMilliseconds, 0, duration);
    return double(clamped) * effectiveWidth(width) / double(duration);
}

double thumbOffset(qint64 position, qint64 duration, double width)
{
    const double w = effectiveWidth(width);
    // The shift of 6 puts the middle of the thumb near the position. At width 400 the start gives
    // -6, raised to 0, the middle gives 194, and the end gives 394, lowered to 388. Below width 12
    // the result is 0.
    const double k = duration >= 1 ? progressWidth(position, duration, w) - 6 : -6;
    // 12, not the thumb's 13: the thumb may overhang the end by a point.
    return std::min(std::max(w - 12, 0.0), std::max(k, 0.0));
}

// The reverse of progressWidth, turning a place on the bar into a time: x 100 at width 400 and
// duration 120,000 gives 30,000.
qint64 millisecondsFor(double x, double width, qint64 duration)
{
    if (duration < 1)
        return 0;
    const double w = effectiveWidth(width);
    // NaN is tested separately because std::clamp would pass it through, and llround has no
    // defined result for it.
    const double clampedX = std::isnan(x) ? 0 : std::clamp(x, 0.0, w);
    // Clamped once more after rounding, since a very large duration may grow slightly when
    // converted to double.
    return std::clamp<qint64>(std::llround(clampedX / w * double(duration)), 0, duration);
}

} // namespace Timeline

} // namespace tavik::ReviewPolicy
