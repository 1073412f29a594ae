#pragma once

#include "core/backend/Segment.h"
#include "core/util/Error.h"

#include <cstdint>
#include <optional>

namespace tavik {

class SegmentLatencyMeasurementError : public Error {
public:
    enum class Case { clientClockMovedBackward, serverProcessingExceedsClientRoundTrip };

    static SegmentLatencyMeasurementError clientClockMovedBackward(qint64 sentAtMs, qint64 receivedAtMs);
    static SegmentLatencyMeasurementError serverProcessingExceedsClientRoundTrip(qint64 serverMs, qint64 roundTripMs);

    Case kind() const { return m_kind; }
    // sent and received times, or server time and round trip, in milliseconds.
    qint64 first() const { return m_first; }
    qint64 second() const { return m_second; }

    bool operator==(const SegmentLatencyMeasurementError &other) const
    {
        return m_kind == other.m_kind && m_first == other.m_first && m_second == other.m_second;
    }

private:
    SegmentLatencyMeasurementError(Case kind, qint64 first, qint64 second, QString description);
    Case m_kind;
    qint64 m_first;
    qint64 m_second;
};

// The network share of a segment's delay: the client-observed round trip minus the time the
// backend spent between receiving the audio and sending the segment.
namespace SegmentLatencyCalculator {

// No value without both the send time and the server time; throws SegmentLatencyMeasurementError
// when the client clock went backwards or the server time exceeds the round trip.
std::optional<std::uint64_t> networkMilliseconds(qint64 receivedAtMs, const SegmentTiming &timing);

} // namespace SegmentLatencyCalculator

} // namespace tavik
