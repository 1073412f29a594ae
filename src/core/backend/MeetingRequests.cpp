/*
 * Converts the meeting request and response bodies to and from JSON, with each fromJson reading
 * the same keys that its toJson writes. Fixed members go straight through the reader and writer,
 * while the open-ended last_sequences object is walked key by key in both directions.
 */
#include "core/backend/MeetingRequests.h"

using namespace Qt::StringLiterals;

namespace tavik {

CreateMeetingRequest CreateMeetingRequest::fromJson(const JsonObjectReader &reader)
{
    return CreateMeetingRequest{reader.required<QString>(u"source_lang"), reader.required<QString>(u"target_lang")};
}

QJsonObject CreateMeetingRequest::toJson() const
{
    return JsonObjectWriter().set(u"source_lang"_s, source_lang).set(u"target_lang"_s, target_lang).object();
}

CreateMeetingResponse CreateMeetingResponse::fromJson(const JsonObjectReader &reader)
{
    return CreateMeetingResponse{reader.required<QString>(u"meeting_id")};
}

QJsonObject CreateMeetingResponse::toJson() const
{
    return JsonObjectWriter().set(u"meeting_id"_s, meeting_id).object();
}

FinishMeetingRequest FinishMeetingRequest::fromJson(const JsonObjectReader &reader)
{
    // The keys are data here, not a fixed set, so the object is taken whole and then iterated:
    // {"mic": 12, "system": 7} becomes two map entries, and {} leaves the map empty.
    const QJsonObject object = reader.required<QJsonObject>(u"last_sequences");
    // The nested reader carries the path of last_sequences, so a bad value is located beneath that
    // member and not at the root.
    const JsonObjectReader members(object, reader.pathOf(u"last_sequences"));
    FinishMeetingRequest request;
    for (auto it = object.begin(); it != object.end(); ++it)
        request.last_sequences.emplace(it.key(), members.required<qint64>(it.key()));
    request.generate_summary = reader.required<bool>(u"generate_summary");
    return request;
}

QJsonObject FinishMeetingRequest::toJson() const
{
    QJsonObject sequences;
    for (const auto &[source, seq] : last_sequences)
        sequences.insert(source, seq);
    return JsonObjectWriter().set(u"last_sequences"_s, sequences).set(u"generate_summary"_s, generate_summary).object();
}

SegmentsResponse SegmentsResponse::fromJson(const JsonObjectReader &reader)
{
    return SegmentsResponse{reader.required<std::vector<Segment>>(u"segments")};
}

QJsonObject SegmentsResponse::toJson() const
{
    return JsonObjectWriter().set(u"segments"_s, segments).object();
}

} // namespace tavik
