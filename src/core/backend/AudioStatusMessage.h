#pragma once

#include "core/util/Json.h"

#include <optional>

namespace tavik {

// One message of the audio channel; "archived" with source and seq acknowledges a chunk.
// Every field is optional: the consumer decides whether a message is usable.
struct AudioStatusMessage {
    std::optional<QString> type;
    std::optional<QString> message;
    std::optional<QString> meeting_id;
    std::optional<QString> source;
    std::optional<qint64> seq;
    std::optional<qint64> server_receive_to_ack_ms;

    static AudioStatusMessage fromJson(const JsonObjectReader &reader);
    QJsonObject toJson() const;
    bool operator==(const AudioStatusMessage &) const = default;
};

} // namespace tavik
