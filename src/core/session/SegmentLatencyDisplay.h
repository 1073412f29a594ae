#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// The label of a segment's network latency in the live read-outs.
namespace tavik::SegmentLatencyDisplay {

// "-- ms" without a value; "842 ms" below a second; "2.5 s" below ten seconds; whole seconds,
// halves rounded up, from ten seconds on.
QString text(std::optional<std::uint64_t> milliseconds);
// A negative value has no meaningful latency and reads like no value.
QString text(std::optional<qint64> milliseconds);

} // namespace tavik::SegmentLatencyDisplay
