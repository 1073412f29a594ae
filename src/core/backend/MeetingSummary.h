#pragma once

#include "core/util/Json.h"

#include <optional>
#include <vector>

namespace tavik {

// An utterance quoted in support of a summary.
struct SummaryCitation {
    QString speaker;
    QString text;
    QString translation;

    static SummaryCitation fromJson(const JsonObjectReader &reader);
    QJsonObject toJson() const;
    bool operator==(const SummaryCitation &) const = default;
};

// The summary of one meeting; the finish request answers with one even when no summary was asked
// for, so containsGeneratedSummary() tells a real one from an empty one.
struct MeetingSummary {
    QString summary;
    std::vector<QString> decisions;
    std::vector<QString> action_items;
    std::vector<QString> risks;
    std::vector<SummaryCitation> citations;
    std::optional<QString> review_warning;
    std::optional<qint64> duration_ms;

    static MeetingSummary fromJson(const JsonObjectReader &reader);
    QJsonObject toJson() const;
    bool operator==(const MeetingSummary &) const = default;

    bool containsGeneratedSummary() const;
};

} // namespace tavik
