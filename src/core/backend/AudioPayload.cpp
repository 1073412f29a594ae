/*
 * Maps the header struct to and from a JSON object, field by field. The two functions share no
 * table of keys, so a new or renamed field must be changed in both to survive a round trip.
 */
#include "core/backend/AudioPayload.h"

using namespace Qt::StringLiterals;

namespace tavik {

AudioPayload AudioPayload::fromJson(const JsonObjectReader &reader)
{
    AudioPayload payload;
    payload.meeting_id = reader.required<QString>(u"meeting_id");
    payload.source = reader.required<QString>(u"source");
    payload.sample_rate = reader.required<qint64>(u"sample_rate");
    payload.seq = reader.required<qint64>(u"seq");
    payload.start_ms = reader.required<qint64>(u"start_ms");
    payload.end_ms = reader.required<qint64>(u"end_ms");
    payload.client_captured_at_ms = reader.required<qint64>(u"client_captured_at_ms");
    payload.client_sent_at_ms = reader.required<qint64>(u"client_sent_at_ms");
    payload.pcm16_encoding = reader.required<QString>(u"pcm16_encoding");
    payload.pcm16_uncompressed_bytes = reader.required<qint64>(u"pcm16_uncompressed_bytes");
    // These two counts alone may be absent, and the optional members keep that distinct from a
    // count of 0. The signed 64-bit type holds the full unsigned 32-bit range, up to 4294967295.
    payload.opus_leading_frames = reader.optional<qint64>(u"opus_leading_frames");
    payload.opus_trailing_frames = reader.optional<qint64>(u"opus_trailing_frames");
    return payload;
}

QJsonObject AudioPayload::toJson() const
{
    // The optional counts are passed on as they are, so how an absent one is written is left to
    // the writer's set().
    return JsonObjectWriter()
        .set(u"meeting_id"_s, meeting_id)
        .set(u"source"_s, source)
        .set(u"sample_rate"_s, sample_rate)
        .set(u"seq"_s, seq)
        .set(u"start_ms"_s, start_ms)
        .set(u"end_ms"_s, end_ms)
        .set(u"client_captured_at_ms"_s, client_captured_at_ms)
        .set(u"client_sent_at_ms"_s, client_sent_at_ms)
        .set(u"pcm16_encoding"_s, pcm16_encoding)
        .set(u"pcm16_uncompressed_bytes"_s, pcm16_uncompressed_bytes)
        .set(u"opus_leading_frames"_s, opus_leading_frames)
        .set(u"opus_trailing_frames"_s, opus_trailing_frames)
        .object();
}

} // namespace tavik
