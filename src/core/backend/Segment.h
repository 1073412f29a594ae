#pragma once

#include "core/util/Json.h"

#include <optional>

namespace tavik {

// Processing times of one segment. Every present value is zero or more.
struct SegmentTiming {
    qint64 speech_to_text_ms = 0;
    std::optional<qint64> translation_ms;
    std::optional<qint64> client_sent_at_ms;
    std::optional<qint64> server_receive_to_event_ms;

    // Throws JsonDecodingError (dataCorrupted on speech_to_text_ms) for a negative value.
    static SegmentTiming fromJson(const JsonObjectReader &reader);
    QJsonObject toJson() const;
    bool operator==(const SegmentTiming &) const = default;
};

// One final caption; its identity is `id`, and a later value with the same id replaces it.
struct Segment {
    qint64 id = 0;
    QString meeting_id;
    QString source;
    QString speaker;
    QString text;
    QString translation;
    qint64 start_ms = 0;
    qint64 end_ms = 0;
    double confidence = 0;
    std::optional<SegmentTiming> timing;

    static Segment fromJson(const JsonObjectReader &reader);
    QJsonObject toJson() const;
    bool operator==(const Segment &) const = default;
};

} // namespace tavik
