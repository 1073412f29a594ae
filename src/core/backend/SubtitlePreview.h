#pragma once

#include "core/util/Json.h"

#include <optional>

namespace tavik {

// A provisional caption from the streaming preview engine; never part of the transcript.
struct SubtitlePreview {
    QString type;
    QString meeting_id;
    QString source;
    qint64 seq = 0;
    qint64 revision = 0;
    qint64 provider_revision = 0;
    QString text;
    QString translation;
    std::optional<QString> translation_source_text;
    qint64 start_ms = 0;
    qint64 end_ms = 0;
    bool final = false;

    static SubtitlePreview fromJson(const JsonObjectReader &reader);
    QJsonObject toJson() const;
    bool operator==(const SubtitlePreview &) const = default;
};

// A failure of the preview engine ("preview_error").
struct SubtitlePreviewEvent {
    QString type;
    QString meeting_id;
    QString source;
    std::optional<qint64> seq;
    std::optional<qint64> revision;
    QString code;
    QString message;

    static SubtitlePreviewEvent fromJson(const JsonObjectReader &reader);
    QJsonObject toJson() const;
    bool operator==(const SubtitlePreviewEvent &) const = default;
};

} // namespace tavik
