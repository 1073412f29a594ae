/*
 * Converts meeting summaries, their citations and the statistics about generating them between
 * JSON objects and plain structs, and decides whether a summary holds any generated content.
 * Nested records, such as the citations of a summary or the latest attempt inside the metrics, are
 * requested by their type from the same reader, so each keeps its own member list. The fromJson
 * functions fill their structs by position while toJson writes by name. A new field therefore
 * needs the same place in the struct and in fromJson, and a matching entry in toJson.
 */
#include "core/backend/MeetingSummary.h"
#include "core/backend/SummaryMetrics.h"

using namespace Qt::StringLiterals;

namespace tavik {

SummaryCitation SummaryCitation::fromJson(const JsonObjectReader &reader)
{
    // All three members are strings, so only the order here keeps speaker, text and translation
    // apart.
    return SummaryCitation{
        reader.required<QString>(u"speaker"),
        reader.required<QString>(u"text"),
        reader.required<QString>(u"translation"),
    };
}

QJsonObject SummaryCitation::toJson() const
{
    return JsonObjectWriter()
        .set(u"speaker"_s, speaker)
        .set(u"text"_s, text)
        .set(u"translation"_s, translation)
        .object();
}

MeetingSummary MeetingSummary::fromJson(const JsonObjectReader &reader)
{
    // decisions, action_items and risks have the same type and must keep the order of the struct.
    // The lists are read as required and only the last two members as optional, so a summary
    // without any risks is expected to carry an empty list.
    return MeetingSummary{
        reader.required<QString>(u"summary"),
        reader.required<std::vector<QString>>(u"decisions"),
        reader.required<std::vector<QString>>(u"action_items"),
        reader.required<std::vector<QString>>(u"risks"),
        reader.required<std::vector<SummaryCitation>>(u"citations"),
        reader.optional<QString>(u"review_warning"),
        reader.optional<qint64>(u"duration_ms"),
    };
}

QJsonObject MeetingSummary::toJson() const
{
    return JsonObjectWriter()
        .set(u"summary"_s, summary)
        .set(u"decisions"_s, decisions)
        .set(u"action_items"_s, action_items)
        .set(u"risks"_s, risks)
        .set(u"citations"_s, citations)
        .set(u"review_warning"_s, review_warning)
        .set(u"duration_ms"_s, duration_ms)
        .object();
}

// Tells a summary with content from an empty shell; finishMeeting logs the result beside the flag
// it sent.
bool MeetingSummary::containsGeneratedSummary() const
{
    // The text is trimmed first, so one made of blanks counts as empty. review_warning and
    // duration_ms do not count: a summary of "  " with a warning and empty lists gives false,
    // while a single risk is enough for true.
    return !summary.trimmed().isEmpty() || !decisions.empty() || !action_items.empty() || !risks.empty()
        || !citations.empty();
}

SummaryAttemptMetric SummaryAttemptMetric::fromJson(const JsonObjectReader &reader)
{
    // The members read as optional are the completion time, the two durations and the failure
    // details, so an attempt can be decoded before it has ended or when it did not fail. Code that
    // uses them must test for a value first.
    return SummaryAttemptMetric{
        reader.required<qint64>(u"id"),
        reader.required<QString>(u"meeting_id"),
        reader.required<qint64>(u"attempt_number"),
        reader.required<QString>(u"status"),
        reader.required<QString>(u"started_at"),
        reader.optional<QString>(u"completed_at"),
        reader.optional<qint64>(u"summary_ms"),
        reader.optional<qint64>(u"finalization_ms"),
        reader.optional<QString>(u"failure_type"),
        reader.optional<QString>(u"failure_reason"),
    };
}

QJsonObject SummaryAttemptMetric::toJson() const
{
    return JsonObjectWriter()
        .set(u"id"_s, id)
        .set(u"meeting_id"_s, meeting_id)
        .set(u"attempt_number"_s, attempt_number)
        .set(u"status"_s, status)
        .set(u"started_at"_s, started_at)
        .set(u"completed_at"_s, completed_at)
        .set(u"summary_ms"_s, summary_ms)
        .set(u"finalization_ms"_s, finalization_ms)
        .set(u"failure_type"_s, failure_type)
        .set(u"failure_reason"_s, failure_reason)
        .object();
}

SummaryMetrics SummaryMetrics::fromJson(const JsonObjectReader &reader)
{
    // Each success rate is optional although its sample count is required, so a count of 0 can
    // arrive without a rate. Readers must not take a missing rate for 0. The counts are all
    // qint64, and swapping two neighbours such as requested_meetings and successful_meetings would
    // compile unnoticed.
    return SummaryMetrics{
        reader.required<qint64>(u"window_days"),
        reader.optional<QString>(u"coverage_started_at"),
        reader.required<qint64>(u"requested_meetings"),
        reader.required<qint64>(u"successful_meetings"),
        reader.required<qint64>(u"first_attempt_sample_count"),
        reader.optional<double>(u"first_attempt_success_rate"),
        reader.required<qint64>(u"attempt_sample_count"),
        reader.optional<double>(u"attempt_success_rate"),
        reader.required<qint64>(u"eventual_sample_count"),
        reader.optional<double>(u"eventual_success_rate"),
        reader.required<qint64>(u"active_attempts"),
        reader.required<qint64>(u"interrupted_attempts"),
        reader.optional<qint64>(u"summary_p50_ms"),
        reader.optional<qint64>(u"summary_p95_ms"),
        reader.optional<qint64>(u"finalization_p50_ms"),
        reader.optional<qint64>(u"finalization_p95_ms"),
        reader.optional<SummaryAttemptMetric>(u"latest_meeting"),
    };
}

QJsonObject SummaryMetrics::toJson() const
{
    // The names must stay equal to those in fromJson, since an object written here is meant to be
    // readable there. latest_meeting is written as a nested record, not as members of this object.
    return JsonObjectWriter()
        .set(u"window_days"_s, window_days)
        .set(u"coverage_started_at"_s, coverage_started_at)
        .set(u"requested_meetings"_s, requested_meetings)
        .set(u"successful_meetings"_s, successful_meetings)
        .set(u"first_attempt_sample_count"_s, first_attempt_sample_count)
        .set(u"first_attempt_success_rate"_s, first_attempt_success_rate)
        .set(u"attempt_sample_count"_s, attempt_sample_count)
        .set(u"attempt_success_rate"_s, attempt_success_rate)
        .set(u"eventual_sample_count"_s, eventual_sample_count)
        .set(u"eventual_success_rate"_s, eventual_success_rate)
        .set(u"active_attempts"_s, active_attempts)
        .set(u"interrupted_attempts"_s, interrupted_attempts)
        .set(u"summary_p50_ms"_s, summary_p50_ms)
        .set(u"summary_p95_ms"_s, summary_p95_ms)
        .set(u"finalization_p50_ms"_s, finalization_p50_ms)
        .set(u"finalization_p95_ms"_s, finalization_p95_ms)
        .set(u"latest_meeting"_s, latest_meeting)
        .object();
}

} // namespace tavik
