/*
 * Splits a segment's delay by two subtractions: send time from receipt time, then server time from
 * that round trip. Timing that lacks a value yields nothing, while timing that contradicts itself
 * is thrown as an error carrying the two numbers that clash. Each check comes before the
 * subtraction it guards, so neither unsigned difference can wrap.
 */
#include "core/session/SegmentLatencyCalculator.h"

using namespace Qt::StringLiterals;

namespace tavik {

// What `first` and `second` mean depends on the kind, so the constructor is private and the two
// factories fix the pairing and the message.
SegmentLatencyMeasurementError::SegmentLatencyMeasurementError(Case kind, qint64 first, qint64 second,
                                                               QString description)
    : Error(std::move(description)), m_kind(kind), m_first(first), m_second(second)
{
}

SegmentLatencyMeasurementError SegmentLatencyMeasurementError::clientClockMovedBackward(qint64 sentAtMs,
                                                                                        qint64 receivedAtMs)
{
    return SegmentLatencyMeasurementError(Case::clientClockMovedBackward, sentAtMs, receivedAtMs,
                                          u"client clock moved backward while measuring segment latency: sent="_s
                                              + QString::number(sentAtMs) + u" received="_s
                                              + QString::number(receivedAtMs));
}

SegmentLatencyMeasurementError
SegmentLatencyMeasurementError::serverProcessingExceedsClientRoundTrip(qint64 serverMs, qint64 roundTripMs)
{
    return SegmentLatencyMeasurementError(Case::serverProcessingExceedsClientRoundTrip, serverMs, roundTripMs,
                                          u"server processing exceeded the client-observed round trip: server="_s
                                              + QString::number(serverMs) + u"ms round_trip="_s
                                              + QString::number(roundTripMs) + u"ms"_s);
}

namespace SegmentLatencyCalculator {

std::optional<std::uint64_t> networkMilliseconds(qint64 receivedAtMs, const SegmentTiming &timing)
{
    // Missing timing is an ordinary case here, not an error.
    if (!timing.client_sent_at_ms || !timing.server_receive_to_event_ms)
        return std::nullopt;
    const qint64 sentAtMs = *timing.client_sent_at_ms;
    const qint64 serverMs = *timing.server_receive_to_event_ms;
    // Equal times pass and give a round trip of 0.
    if (receivedAtMs < sentAtMs)
        throw SegmentLatencyMeasurementError::clientClockMovedBackward(sentAtMs, receivedAtMs);
    // Both are wall-clock milliseconds since 1970 and the receipt is not earlier: the difference
    // fits an unsigned 64-bit value even at the extremes of the signed range.
    const std::uint64_t roundTrip = static_cast<std::uint64_t>(receivedAtMs) - static_cast<std::uint64_t>(sentAtMs);
    // Decoding refuses negative times, so the server time converts unchanged.
    const std::uint64_t server = static_cast<std::uint64_t>(serverMs);
    // Sent at 1000 and received at 1850 with 600 ms on the server gives 850 - 600 = 250. With 900
    // ms on the server it throws instead of wrapping to a huge number.
    if (roundTrip < server)
        throw SegmentLatencyMeasurementError::serverProcessingExceedsClientRoundTrip(serverMs,
                                                                                     static_cast<qint64>(roundTrip));
    return roundTrip - server;
}

} // namespace SegmentLatencyCalculator

} // namespace tavik
