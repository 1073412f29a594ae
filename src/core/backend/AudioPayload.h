#pragma once

#include "core/util/Json.h"

#include <optional>

namespace tavik {

// The JSON header of one binary audio frame.
struct AudioPayload {
    QString meeting_id;
    QString source;
    qint64 sample_rate = 0;
    qint64 seq = 0;
    qint64 start_ms = 0;
    qint64 end_ms = 0;
    qint64 client_captured_at_ms = 0;
    qint64 client_sent_at_ms = 0;
    QString pcm16_encoding;
    qint64 pcm16_uncompressed_bytes = 0;
    std::optional<qint64> opus_leading_frames; // unsigned 32-bit on the wire
    std::optional<qint64> opus_trailing_frames; // unsigned 32-bit on the wire

    bool operator==(const AudioPayload &) const = default;

    static AudioPayload fromJson(const JsonObjectReader &reader);
    QJsonObject toJson() const;
};

} // namespace tavik
