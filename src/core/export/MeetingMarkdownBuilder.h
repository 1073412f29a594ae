#pragma once

#include "core/backend/MeetingSummary.h"
#include "core/backend/Segment.h"

#include <QString>

#include <optional>
#include <vector>

namespace tavik {

// The meeting record as Markdown, built on the device when the backend cannot give its own:
// title, duration, summary, a notice, decisions, to-dos, risks and the captions in time order.
// A pure function; any thread.
namespace MeetingMarkdownBuilder {

QString build(const QString &meetingID, const std::vector<Segment> &segments,
              const std::optional<MeetingSummary> &summary, const std::optional<QString> &reviewError);

} // namespace MeetingMarkdownBuilder

} // namespace tavik
