/*
 * Lets QML views call the pure ReviewPolicy functions with the value types QML can pass and
 * receive. Apart from two layout constants, a call decodes its arguments with the helpers in the
 * unnamed namespace (phase string to enum, QVariant to optional, double to qint64), runs the
 * matching policy function, and encodes the result as a string, list, map or number. An optional
 * without a value leaves as an empty string. The object keeps no state between calls, so they may
 * come in any order.
 */
#include "app/review/ReviewRules.h"

#include "app/meeting/SegmentListModel.h"
#include "app/review/ReviewPolicy.h"

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

using namespace ReviewPolicy;

// Both QML undefined, which arrives as an invalid QVariant, and null count as absent. An empty
// string or an empty map still counts as present.
bool isPresent(const QVariant &value)
{
    return value.isValid() && !value.isNull();
}

// An unrecognised string falls back to review, which is also the default phase of TabState.
MeetingPhase phaseOf(const QString &raw)
{
    return MeetingPhases::fromRawValue(raw).value_or(MeetingPhase::review);
}

SummaryText summaryTextOf(const QVariant &summary)
{
    if (!isPresent(summary))
        return std::nullopt;
    // A present summary without a "summary" key gives an empty string, not nullopt, so the policy
    // can tell "no summary" from "summary without text".
    return summary.toMap().value(u"summary"_s).toString();
}

// QML hands numbers over as doubles; out-of-range and fractional values saturate and truncate.
qint64 integerOf(double value)
{
    // NaN compares false with both bounds below and would reach the cast, where converting it is
    // undefined behaviour.
    if (std::isnan(value))
        return 0;
    // The bound lies a little under the qint64 maximum of about 9.223e18, so whatever passes both
    // checks fits the cast.
    if (value >= 9.2e18)
        return std::numeric_limits<qint64>::max();
    if (value <= -9.2e18)
        return std::numeric_limits<qint64>::min();
    // The cast drops the fraction towards zero: 1999.9 becomes 1999 and -0.5 becomes 0.
    return static_cast<qint64>(value);
}

// A value that is absent or cannot be read as a number gives nullopt, which keeps "unknown" apart
// from a real 0.
std::optional<qint64> optionalInteger(const QVariant &value)
{
    if (!isPresent(value))
        return std::nullopt;
    bool ok = false;
    const double number = value.toDouble(&ok);
    return ok ? std::optional(integerOf(number)) : std::nullopt;
}

// Missing counts become 0, while a missing rate or latest attempt keeps the default of
// SummaryMetrics.
std::optional<SummaryMetrics> metricsOf(const QVariant &metrics)
{
    if (!isPresent(metrics))
        return std::nullopt;
    const QVariantMap map = metrics.toMap();
    SummaryMetrics result;
    result.window_days = optionalInteger(map.value(u"window_days"_s)).value_or(0);
    result.first_attempt_sample_count = optionalInteger(map.value(u"first_attempt_sample_count"_s)).value_or(0);
    const QVariant rate = map.value(u"first_attempt_success_rate"_s);
    // Converting an absent rate would store 0, which reads as a known rate of zero.
    if (isPresent(rate))
        result.first_attempt_success_rate = rate.toDouble();
    const QVariant latest = map.value(u"latest_meeting"_s);
    if (isPresent(latest)) {
        const QVariantMap attempt = latest.toMap();
        SummaryAttemptMetric metric;
        metric.status = attempt.value(u"status"_s).toString();
        // Stays optional, so an attempt without a duration is not taken for one of 0 ms.
        metric.summary_ms = optionalInteger(attempt.value(u"summary_ms"_s));
        result.latest_meeting = metric;
    }
    return result;
}

QStringList tabNames(const QList<ReviewTab> &tabs)
{
    QStringList names;
    for (ReviewTab tab : tabs)
        names << rawValue(tab);
    return names;
}

QString nameOrEmpty(const std::optional<ReviewTab> &tab)
{
    return tab ? rawValue(*tab) : QString();
}

// A null model acts as an empty one: no speaker blocks and no selected label.
QList<Segment> segmentsOf(const SegmentListModel *segments)
{
    return segments ? segments->segments() : QList<Segment>();
}

} // namespace

ReviewRules::ReviewRules(QObject *parent) : QObject(parent) {}

double ReviewRules::timelineHeight() const
{
    return Timeline::height;
}

double ReviewRules::timelineThumbSize() const
{
    return Timeline::thumbSize;
}

QStringList ReviewRules::availableTabs(const QString &phase, bool finishGeneratesSummary, const QVariant &reviewError,
                                       const QVariant &reviewSummary) const
{
    // The initialiser is positional and must follow the field order of TabState; its two
    // neighbouring bools could be swapped without a compile error.
    return tabNames(ReviewPolicy::availableTabs(
        TabState{phaseOf(phase), finishGeneratesSummary, isPresent(reviewError), summaryTextOf(reviewSummary)}));
}

QString ReviewRules::effectiveTab(const QString &selected, const QString &phase, bool finishGeneratesSummary,
                                  const QVariant &reviewError, const QVariant &reviewSummary) const
{
    const QList<ReviewTab> tabs = ReviewPolicy::availableTabs(
        TabState{phaseOf(phase), finishGeneratesSummary, isPresent(reviewError), summaryTextOf(reviewSummary)});
    // A label that names no tab is taken as the transcript before the choice is checked against
    // the tabs on offer.
    return rawValue(ReviewPolicy::effectiveTab(tabFromRawValue(selected).value_or(ReviewTab::transcript), tabs));
}

QString ReviewRules::initialTab(const QString &phase, const QVariant &reviewError) const
{
    return rawValue(ReviewPolicy::initialTab(phaseOf(phase), isPresent(reviewError)));
}

QString ReviewRules::tabAfterPhaseChange(const QString &phase, bool reviewReady, const QVariant &reviewError) const
{
    return nameOrEmpty(ReviewPolicy::tabAfterPhaseChange(phaseOf(phase), reviewReady, isPresent(reviewError)));
}

QString ReviewRules::tabAfterReviewErrorChange(const QVariant &reviewError, const QVariant &reviewSummary) const
{
    // Only the presence of the summary counts here, so one with empty text still passes as a
    // summary.
    return nameOrEmpty(ReviewPolicy::tabAfterReviewErrorChange(isPresent(reviewError), isPresent(reviewSummary)));
}

QVariantMap ReviewRules::headerTexts(const QString &phase, bool finishGeneratesSummary, const QVariant &reviewSummary,
                                     const QString &finalizationTitle, const QString &finalizationSubtitle) const
{
    const HeaderTexts texts = ReviewPolicy::headerTexts(
        phaseOf(phase), finishGeneratesSummary, summaryTextOf(reviewSummary), finalizationTitle, finalizationSubtitle);
    return {{u"eyebrow"_s, texts.eyebrow}, {u"title"_s, texts.title}, {u"subtitle"_s, texts.subtitle}};
}

bool ReviewRules::hasGeneratedSummary(bool finishGeneratesSummary, const QVariant &reviewSummary) const
{
    return ReviewPolicy::hasGeneratedSummary(finishGeneratesSummary, summaryTextOf(reviewSummary));
}

// A NaN duration becomes 0 and reads "00:00"; 65000 reads "01:05".
QString ReviewRules::mediaTimeText(double milliseconds) const
{
    return ReviewPolicy::mediaTimeText(integerOf(milliseconds));
}

QString ReviewRules::performanceText(const QVariant &summaryMetrics) const
{
    return ReviewPolicy::performanceText(metricsOf(summaryMetrics)).value_or(QString());
}

QString ReviewRules::metadataAccessibilityText(double durationMilliseconds, const QVariant &summaryMetrics) const
{
    return ReviewPolicy::metadataAccessibilityText(integerOf(durationMilliseconds), metricsOf(summaryMetrics));
}

// The result is a copy made of plain maps, so later changes to the model show only after another
// call.
QVariantList ReviewRules::speakerBlocks(SegmentListModel *segments) const
{
    QVariantList blocks;
    for (const SpeakerBlock &block : ReviewPolicy::speakerBlocks(segmentsOf(segments))) {
        QVariantList lines;
        for (const SpeakerLine &line : block.lines)
            lines.append(QVariantMap{{u"id"_s, line.segmentID}, {u"text"_s, line.text}});
        blocks.append(QVariantMap{{u"speaker"_s, block.speaker}, {u"lines"_s, lines}});
    }
    return blocks;
}

QString ReviewRules::transcriptMainLine(const QString &text, const QString &translation) const
{
    // The policy takes a whole Segment, but a row passes just its two strings; the other fields
    // keep their defaults.
    Segment segment;
    segment.text = text;
    segment.translation = translation;
    return ReviewPolicy::transcriptMainLine(segment);
}

QString ReviewRules::transcriptTranslationLine(const QString &text, const QString &translation) const
{
    Segment segment;
    segment.text = text;
    segment.translation = translation;
    return ReviewPolicy::transcriptTranslationLine(segment).value_or(QString());
}

QString ReviewRules::selectedSpeakerLabel(SegmentListModel *segments, const QVariant &selectedID) const
{
    // An ID that is undefined, null or not numeric counts as nothing selected and gives an empty
    // label.
    return ReviewPolicy::selectedSpeakerLabel(segmentsOf(segments), optionalInteger(selectedID)).value_or(QString());
}

QString ReviewRules::playbackAccessibilityValue(double positionMilliseconds, double durationMilliseconds) const
{
    return ReviewPolicy::playbackAccessibilityValue(integerOf(positionMilliseconds), integerOf(durationMilliseconds));
}

double ReviewRules::timelineProgressWidth(double position, double duration, double width) const
{
    // Times are truncated to whole milliseconds, while the width keeps its fraction.
    return Timeline::progressWidth(integerOf(position), integerOf(duration), width);
}

double ReviewRules::timelineMarkerOffset(double startMilliseconds, double duration, double width) const
{
    return Timeline::markerOffset(integerOf(startMilliseconds), integerOf(duration), width);
}

double ReviewRules::timelineThumbOffset(double position, double duration, double width) const
{
    return Timeline::thumbOffset(integerOf(position), integerOf(duration), width);
}

// Here the width comes before the duration, unlike in the three functions above. All arguments are
// doubles, so a swapped pair would go unnoticed.
double ReviewRules::timelineMilliseconds(double x, double width, double duration) const
{
    return double(Timeline::millisecondsFor(x, width, integerOf(duration)));
}

} // namespace tavik
