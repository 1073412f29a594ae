#pragma once

#include "core/backend/Segment.h"

#include <map>
#include <vector>

// Request and response bodies of the meeting endpoints.
namespace tavik {

// The body type of requests that send none; never encoded.
struct EmptyRequest {
    QJsonObject toJson() const { return {}; }
};

struct CreateMeetingRequest {
    QString source_lang;
    QString target_lang;

    static CreateMeetingRequest fromJson(const JsonObjectReader &reader);
    QJsonObject toJson() const;
};

struct CreateMeetingResponse {
    QString meeting_id;

    static CreateMeetingResponse fromJson(const JsonObjectReader &reader);
    QJsonObject toJson() const;
};

struct FinishMeetingRequest {
    // Source ("mic", "system") → highest acknowledged sequence; an empty object when none.
    std::map<QString, qint64> last_sequences;
    bool generate_summary = false;

    static FinishMeetingRequest fromJson(const JsonObjectReader &reader);
    QJsonObject toJson() const;
};

struct SegmentsResponse {
    std::vector<Segment> segments;

    static SegmentsResponse fromJson(const JsonObjectReader &reader);
    QJsonObject toJson() const;
};

} // namespace tavik
