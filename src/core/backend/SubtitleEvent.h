#pragma once

#include "core/util/Json.h"

namespace tavik {

// A problem or delay concerning one segment ("translation_delayed", "translation_error", …).
struct SubtitleEvent {
    QString type;
    QString meeting_id;
    qint64 segment_id = 0;
    QString code;
    QString message;

    static SubtitleEvent fromJson(const JsonObjectReader &reader);
    QJsonObject toJson() const;
    bool operator==(const SubtitleEvent &) const = default;
};

} // namespace tavik
