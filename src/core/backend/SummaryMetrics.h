#pragma once

#include "core/util/Json.h"

#include <optional>

namespace tavik {

// One attempt at generating the summary of one meeting; times are the backend's text.
struct SummaryAttemptMetric {
    qint64 id = 0;
    QString meeting_id;
    qint64 attempt_number = 0;
    QString status;
    QString started_at;
    std::optional<QString> completed_at;
    std::optional<qint64> summary_ms;
    std::optional<qint64> finalization_ms;
    std::optional<QString> failure_type;
    std::optional<QString> failure_reason;

    static SummaryAttemptMetric fromJson(const JsonObjectReader &reader);
    QJsonObject toJson() const;
    bool operator==(const SummaryAttemptMetric &) const = default;
};

// Summary statistics over the last `window_days` days, with the latest attempt of the meeting asked about.
struct SummaryMetrics {
    qint64 window_days = 0;
    std::optional<QString> coverage_started_at;
    qint64 requested_meetings = 0;
    qint64 successful_meetings = 0;
    qint64 first_attempt_sample_count = 0;
    std::optional<double> first_attempt_success_rate;
    qint64 attempt_sample_count = 0;
    std::optional<double> attempt_success_rate;
    qint64 eventual_sample_count = 0;
    std::optional<double> eventual_success_rate;
    qint64 active_attempts = 0;
    qint64 interrupted_attempts = 0;
    std::optional<qint64> summary_p50_ms;
    std::optional<qint64> summary_p95_ms;
    std::optional<qint64> finalization_p50_ms;
    std::optional<qint64> finalization_p95_ms;
    std::optional<SummaryAttemptMetric> latest_meeting;

    static SummaryMetrics fromJson(const JsonObjectReader &reader);
    QJsonObject toJson() const;
    bool operator==(const SummaryMetrics &) const = default;
};

} // namespace tavik
