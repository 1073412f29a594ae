#pragma once

#include "core/backend/Segment.h"
#include "core/backend/SummaryMetrics.h"
#include "core/session/MeetingPhase.h"

#include <QList>
#include <QString>

#include <optional>

namespace tavik {

// What the review screen derives from the model's state: its tabs and header, the metadata row's
// texts, the regrouping by speaker, and the playback timeline's geometry. Pure functions.
namespace ReviewPolicy {

enum class ReviewTab { summary, transcript };
// Also the tab's label: "摘要", "逐字稿".
QString rawValue(ReviewTab tab);
std::optional<ReviewTab> tabFromRawValue(const QString &raw);

// The summary as far as the screen's choices depend on it: absent, or its `summary` text.
using SummaryText = std::optional<QString>;

struct TabState {
    MeetingPhase phase = MeetingPhase::review;
    bool finishGeneratesSummary = true;
    bool hasReviewError = false;
    SummaryText summary;
};
QList<ReviewTab> availableTabs(const TabState &state);
ReviewTab effectiveTab(ReviewTab selected, const QList<ReviewTab> &available);
ReviewTab initialTab(MeetingPhase phase, bool hasReviewError);
// The tab chosen for the user when the phase changed to `phase`; none leaves the choice.
std::optional<ReviewTab> tabAfterPhaseChange(MeetingPhase phase, bool reviewReady, bool hasReviewError);
// The same when the review error changed (to none when `hasReviewError` is false).
std::optional<ReviewTab> tabAfterReviewErrorChange(bool hasReviewError, bool hasSummary);

struct HeaderTexts {
    QString eyebrow;
    QString title;
    QString subtitle;
    bool operator==(const HeaderTexts &) const = default;
};
HeaderTexts headerTexts(MeetingPhase phase, bool finishGeneratesSummary, const SummaryText &summary,
                        const QString &finalizationTitle, const QString &finalizationSubtitle);
// A summary was asked for and came with text: its metrics belong to the record.
bool hasGeneratedSummary(bool finishGeneratesSummary, const SummaryText &summary);

// Whole minutes and seconds, "%02d:%02d", minutes not wrapped into hours; negative reads 00:00.
QString mediaTimeText(qint64 milliseconds);
// Rounded to the nearest second (halves up), at least one second: "42 秒", "2 分 5 秒".
QString formatSummaryDuration(qint64 milliseconds);
// The success rate over the window and this summary's duration, when known.
std::optional<QString> performanceText(const std::optional<SummaryMetrics> &metrics);
QString metadataAccessibilityText(qint64 durationMilliseconds, const std::optional<SummaryMetrics> &metrics);

struct SpeakerLine {
    qint64 segmentID = 0;
    QString text;
    bool operator==(const SpeakerLine &) const = default;
};
struct SpeakerBlock {
    QString speaker;
    QList<SpeakerLine> lines;
    bool operator==(const SpeakerBlock &) const = default;
};
// Segments with a speaker, grouped by exact name, the names in code-point order; each line is
// the translation, or the text when there is none.
QList<SpeakerBlock> speakerBlocks(const QList<Segment> &segments);

// A transcript row's main line and its translation line (none when empty or equal to the text).
QString transcriptMainLine(const Segment &segment);
std::optional<QString> transcriptTranslationLine(const Segment &segment);

// The playback bar's speaker label for the selected segment: its speaker, "未知" when it has
// none; no label when nothing or an unknown segment is selected.
std::optional<QString> selectedSpeakerLabel(const QList<Segment> &segments, std::optional<qint64> selectedID);
QString playbackAccessibilityValue(qint64 positionMilliseconds, qint64 durationMilliseconds);

// The timeline's geometry over a bar of `width` points (taken as at least 1).
namespace Timeline {
constexpr double height = 20;
constexpr double thumbSize = 13;
double progressWidth(qint64 position, qint64 duration, double width);
double markerOffset(qint64 startMilliseconds, qint64 duration, double width);
double thumbOffset(qint64 position, qint64 duration, double width);
// The position a click or drag at `x` points asks for, in [0, duration].
qint64 millisecondsFor(double x, double width, qint64 duration);
} // namespace Timeline

} // namespace ReviewPolicy

} // namespace tavik
