/*
 * Converts a status message to and from JSON, passing absent fields through as empty optionals
 * instead of judging them.
 */
#include "core/backend/AudioStatusMessage.h"

using namespace Qt::StringLiterals;

namespace tavik {

AudioStatusMessage AudioStatusMessage::fromJson(const JsonObjectReader &reader)
{
    // Filled by position, so this order must match the declaration order of the members; two
    // swapped strings would still compile.
    return AudioStatusMessage{
        reader.optional<QString>(u"type"),       reader.optional<QString>(u"message"),
        reader.optional<QString>(u"meeting_id"), reader.optional<QString>(u"source"),
        reader.optional<qint64>(u"seq"),         reader.optional<qint64>(u"server_receive_to_ack_ms"),
    };
}

QJsonObject AudioStatusMessage::toJson() const
{
    return JsonObjectWriter()
        .set(u"type"_s, type)
        .set(u"message"_s, message)
        .set(u"meeting_id"_s, meeting_id)
        .set(u"source"_s, source)
        .set(u"seq"_s, seq)
        .set(u"server_receive_to_ack_ms"_s, server_receive_to_ack_ms)
        .object();
}

} // namespace tavik
