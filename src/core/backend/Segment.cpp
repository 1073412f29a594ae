/*
 * Decodes and encodes captions and their optional processing times. A Segment reads its timing
 * member through SegmentTiming, so the range check made there also guards a whole segment; the
 * encoding side writes the values as they stand, without checking them again.
 */
#include "core/backend/Segment.h"

using namespace Qt::StringLiterals;

namespace tavik {

SegmentTiming SegmentTiming::fromJson(const JsonObjectReader &reader)
{
    SegmentTiming timing{
        reader.required<qint64>(u"speech_to_text_ms"),
        reader.optional<qint64>(u"translation_ms"),
        reader.optional<qint64>(u"client_sent_at_ms"),
        reader.optional<qint64>(u"server_receive_to_event_ms"),
    };
    // An absent value passes, and so does zero; only a present value below zero counts as
    // negative.
    const auto negative = [](const std::optional<qint64> &value) { return value && *value < 0; };
    // The four values are checked together under one path, so translation_ms = -5 beside a valid
    // speech_to_text_ms of 120 is still reported at speech_to_text_ms.
    if (timing.speech_to_text_ms < 0 || negative(timing.translation_ms) || negative(timing.client_sent_at_ms)
        || negative(timing.server_receive_to_event_ms))
        throw JsonDecodingError(JsonDecodingError::Case::dataCorrupted, reader.pathOf(u"speech_to_text_ms"),
                                u"segment timing values must not be negative"_s);
    return timing;
}

QJsonObject SegmentTiming::toJson() const
{
    return JsonObjectWriter()
        .set(u"speech_to_text_ms"_s, speech_to_text_ms)
        .set(u"translation_ms"_s, translation_ms)
        .set(u"client_sent_at_ms"_s, client_sent_at_ms)
        .set(u"server_receive_to_event_ms"_s, server_receive_to_event_ms)
        .object();
}

Segment Segment::fromJson(const JsonObjectReader &reader)
{
    // The values fill the struct by position, in its declaration order. Neighbouring members such
    // as text and translation share a type, so swapping two lines would compile and exchange their
    // contents.
    return Segment{
        reader.required<qint64>(u"id"),         reader.required<QString>(u"meeting_id"),
        reader.required<QString>(u"source"),    reader.required<QString>(u"speaker"),
        reader.required<QString>(u"text"),      reader.required<QString>(u"translation"),
        reader.required<qint64>(u"start_ms"),   reader.required<qint64>(u"end_ms"),
        reader.required<double>(u"confidence"), reader.optional<SegmentTiming>(u"timing"),
    };
}

QJsonObject Segment::toJson() const
{
    return JsonObjectWriter()
        .set(u"id"_s, id)
        .set(u"meeting_id"_s, meeting_id)
        .set(u"source"_s, source)
        .set(u"speaker"_s, speaker)
        .set(u"text"_s, text)
        .set(u"translation"_s, translation)
        .set(u"start_ms"_s, start_ms)
        .set(u"end_ms"_s, end_ms)
        .set(u"confidence"_s, confidence)
        .set(u"timing"_s, timing)
        .object();
}

} // namespace tavik
