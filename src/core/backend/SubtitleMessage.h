#pragma once

#include "core/backend/Segment.h"
#include "core/backend/SubtitleEvent.h"
#include "core/backend/SubtitlePreview.h"

#include <QByteArray>

#include <variant>

namespace tavik {

// The backend's sign that the subtitle channel is alive.
struct SubtitleHeartbeat {
    bool operator==(const SubtitleHeartbeat &) const = default;
};

// One subtitle-channel message, in the order segment, event, preview, preview event, heartbeat.
using SubtitleMessage = std::variant<Segment, SubtitleEvent, SubtitlePreview, SubtitlePreviewEvent, SubtitleHeartbeat>;

// Chooses the record by the message's string "type" member ("heartbeat", "preview",
// "preview_error", any other string an event); without a string type it is a segment. Throws
// JsonDecodingError; no other record is tried after a failed decode.
SubtitleMessage decodeSubtitleMessage(const QByteArray &bytes);

} // namespace tavik
