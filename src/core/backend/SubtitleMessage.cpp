/*
 * Picks the record for one subtitle-channel message and holds the JSON conversions of the event
 * and preview records. decodeSubtitleMessage parses the bytes once, looks only at the "type"
 * member, and passes the whole parsed document to the codec of the record it chose. Each fromJson
 * uses the same member names as the toJson below it, so a renamed member has to change in both.
 */
#include "core/backend/SubtitleMessage.h"

using namespace Qt::StringLiterals;

namespace tavik {

// The values fill the struct by position, not by name. Four of the five members are QString, so
// two swapped lines would still compile and exchange their contents.
SubtitleEvent SubtitleEvent::fromJson(const JsonObjectReader &reader)
{
    return SubtitleEvent{
        reader.required<QString>(u"type"),      reader.required<QString>(u"meeting_id"),
        reader.required<qint64>(u"segment_id"), reader.required<QString>(u"code"),
        reader.required<QString>(u"message"),
    };
}

QJsonObject SubtitleEvent::toJson() const
{
    return JsonObjectWriter()
        .set(u"type"_s, type)
        .set(u"meeting_id"_s, meeting_id)
        .set(u"segment_id"_s, segment_id)
        .set(u"code"_s, code)
        .set(u"message"_s, message)
        .object();
}

SubtitlePreview SubtitlePreview::fromJson(const JsonObjectReader &reader)
{
    // Follows the declaration order of SubtitlePreview. The three integers seq, revision and
    // provider_revision stand side by side, so the compiler cannot notice a changed order.
    return SubtitlePreview{
        reader.required<QString>(u"type"),
        reader.required<QString>(u"meeting_id"),
        reader.required<QString>(u"source"),
        reader.required<qint64>(u"seq"),
        reader.required<qint64>(u"revision"),
        reader.required<qint64>(u"provider_revision"),
        reader.required<QString>(u"text"),
        reader.required<QString>(u"translation"),
        reader.optional<QString>(u"translation_source_text"),
        reader.required<qint64>(u"start_ms"),
        reader.required<qint64>(u"end_ms"),
        reader.required<bool>(u"final"),
    };
}

QJsonObject SubtitlePreview::toJson() const
{
    return JsonObjectWriter()
        .set(u"type"_s, type)
        .set(u"meeting_id"_s, meeting_id)
        .set(u"source"_s, source)
        .set(u"seq"_s, seq)
        .set(u"revision"_s, revision)
        .set(u"provider_revision"_s, provider_revision)
        .set(u"text"_s, text)
        .set(u"translation"_s, translation)
        .set(u"translation_source_text"_s, translation_source_text)
        .set(u"start_ms"_s, start_ms)
        .set(u"end_ms"_s, end_ms)
        .set(u"final"_s, final)
        .object();
}

SubtitlePreviewEvent SubtitlePreviewEvent::fromJson(const JsonObjectReader &reader)
{
    // Unlike in a preview, seq and revision are optional here: an error need not name the preview
    // it concerns.
    return SubtitlePreviewEvent{
        reader.required<QString>(u"type"),    reader.required<QString>(u"meeting_id"),
        reader.required<QString>(u"source"),  reader.optional<qint64>(u"seq"),
        reader.optional<qint64>(u"revision"), reader.required<QString>(u"code"),
        reader.required<QString>(u"message"),
    };
}

QJsonObject SubtitlePreviewEvent::toJson() const
{
    return JsonObjectWriter()
        .set(u"type"_s, type)
        .set(u"meeting_id"_s, meeting_id)
        .set(u"source"_s, source)
        .set(u"seq"_s, seq)
        .set(u"revision"_s, revision)
        .set(u"code"_s, code)
        .set(u"message"_s, message)
        .object();
}

SubtitleMessage decodeSubtitleMessage(const QByteArray &bytes)
{
    const QJsonValue document = json::parseDocument(bytes);
    // A document that is not an object gets a null type, and an object without the member an
    // undefined one. Neither is a string, so for example `[1]` goes on to the segment decoder,
    // which has to report it.
    const QJsonValue type = document.isObject() ? document.toObject().value(u"type") : QJsonValue();
    if (type.isString()) {
        const QString name = type.toString();
        if (name == u"heartbeat"_s)
            return SubtitleHeartbeat{};
        if (name == u"preview"_s)
            return JsonCodec<SubtitlePreview>::decode(document, QString());
        if (name == u"preview_error"_s)
            return JsonCodec<SubtitlePreviewEvent>::decode(document, QString());
        // This must stay behind the named types, because it takes any other string:
        // "translation_delayed" ends here, and so would a new type without a branch of its own.
        return JsonCodec<SubtitleEvent>::decode(document, QString());
    }
    return JsonCodec<Segment>::decode(document, QString());
}

} // namespace tavik
