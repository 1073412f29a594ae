#pragma once

#include "core/backend/Segment.h"

#include <optional>

namespace tavik::test {

// A segment's fields as a test names them; what it leaves out is a plain caption: "hello" of
// speaker A on the microphone, a second long.
struct SegmentFields {
    qint64 id = 0;
    QString meeting_id;
    QString source = QStringLiteral("mic");
    QString speaker = QStringLiteral("A");
    QString text = QStringLiteral("hello");
    QString translation;
    qint64 start_ms = 0;
    std::optional<qint64> end_ms; // a second after the start unless given
    double confidence = 0.9;
    std::optional<SegmentTiming> timing;
};

// The one way tests make a segment: `test::segment({.id = 2, .speaker = u"B"_s, .start_ms = 1000})`.
inline Segment segment(SegmentFields fields = {})
{
    return Segment{fields.id,
                   std::move(fields.meeting_id),
                   std::move(fields.source),
                   std::move(fields.speaker),
                   std::move(fields.text),
                   std::move(fields.translation),
                   fields.start_ms,
                   fields.end_ms.value_or(fields.start_ms + 1000),
                   fields.confidence,
                   std::move(fields.timing)};
}

} // namespace tavik::test
