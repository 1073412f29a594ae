/*
 * Checks how the network share of a segment's delay is worked out: the receive time minus the
 * client send time, minus the milliseconds the server spent. One table holds results, including
 * measurements that are merely absent and give no value. The other holds measurements that
 * contradict each other, which must throw a SegmentLatencyMeasurementError instead. Both build
 * their input through the same helper, so only the send time and server time vary between rows.
 */
#include "core/session/SegmentLatencyCalculator.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

// Either argument may be std::nullopt, which stands for a measurement that was not taken; the
// speech-to-text figure is constant because no expectation here depends on it.
SegmentTiming timing(std::optional<qint64> sentAtMs, std::optional<qint64> serverMs)
{
    SegmentTiming value;
    value.speech_to_text_ms = 120;
    value.client_sent_at_ms = sentAtMs;
    value.server_receive_to_event_ms = serverMs;
    return value;
}

} // namespace

TEST(SegmentLatencyCalculator, NetworkShareOfTheDelay)
{
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    struct Row {
        qint64 receivedAtMs;
        std::optional<qint64> sentAtMs, serverMs;
        std::optional<std::uint64_t> expected;
    };
    // The third row gives 1250 ms between send and receipt, less 900 ms on the server, so 350. In
    // the second, the server accounts for the full 100 ms and zero is still a valid result.
    const Row rows[] = {
        {1000, 1000, 0, 0u},
        {1100, 1000, 100, 0u},
        {1'700'000'001'250, 1'700'000'000'000, 900, 350u},
        {5000, std::nullopt, 10, std::nullopt}, // without a send time: no value, no failure
        {5000, 1000, std::nullopt, std::nullopt},
        {999, std::nullopt, std::nullopt, std::nullopt},
        {max, 0, 0, static_cast<std::uint64_t>(max)},
    };
    for (const Row &row : rows)
        EXPECT_EQ(SegmentLatencyCalculator::networkMilliseconds(row.receivedAtMs, timing(row.sentAtMs, row.serverMs)),
                  row.expected)
            << row.receivedAtMs;
}

TEST(SegmentLatencyCalculator, ImpossibleMeasurementsFail)
{
    using E = SegmentLatencyMeasurementError;
    struct Row {
        qint64 receivedAtMs;
        qint64 sentAtMs;
        qint64 serverMs;
        E error;
        QString description;
    };
    const Row rows[] = {
        {999, 1000, 0, E::clientClockMovedBackward(1000, 999),
         u"client clock moved backward while measuring segment latency: sent=1000 received=999"_s},
        {1100, 1000, 150, E::serverProcessingExceedsClientRoundTrip(150, 100),
         u"server processing exceeded the client-observed round trip: server=150ms round_trip=100ms"_s},
        {-5, 0, 0, E::clientClockMovedBackward(0, -5),
         u"client clock moved backward while measuring segment latency: sent=0 received=-5"_s},
    };
    for (const Row &row : rows) {
        try {
            // The returned value is dropped because the call has to throw; reaching the next line
            // means the contradiction went unnoticed.
            SegmentLatencyCalculator::networkMilliseconds(row.receivedAtMs, timing(row.sentAtMs, row.serverMs));
            ADD_FAILURE() << "no failure for " << row.description.toStdString();
        } catch (const E &error) {
            EXPECT_EQ(error, row.error);
            EXPECT_EQ(error.description(), row.description);
        }
    }
}
